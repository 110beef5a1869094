// Writing a file without ever leaving a partial one under its name: the data goes to a new
// file beside it (same folder, so the final rename is atomic), which is renamed over the
// name only when the writer says all went well, and removed otherwise.
#pragma once

#include <string>

namespace AnalyzerProject {

class SaveBeside {
public:
    explicit SaveBeside(const std::string& finalName);
    ~SaveBeside(); // removes the temporary file unless committed
    SaveBeside(const SaveBeside&) = delete;
    SaveBeside& operator=(const SaveBeside&) = delete;

    // False when the temporary file could not be made (folder missing or not writable).
    bool Ready() const { return !temporary_.empty(); }
    const char* TemporaryName() const { return temporary_.c_str(); }
    // Puts the written file in place; false (and the temporary file removed) on failure.
    bool Commit();

private:
    std::string final_;
    std::string temporary_;
    bool committed_ = false;
};

} // namespace AnalyzerProject
