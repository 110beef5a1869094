// Writing a file without ever leaving a partial one under its name: the data goes to a new
// file beside it (same folder, so the final rename is atomic), which is synced to the disk
// and renamed over the name only when the writer says all went well, and removed otherwise.
// A file that was under the name before stays untouched until the rename replaces it.
//
// Writers that work on a file name use TemporaryName(); writers that work on a QIODevice
// (Qt's image, drawing and document writers) use a BesideDevice over it. Either way the
// failing step's system error number is kept, for messages that say why.
#pragma once

#include <QIODevice>

#include <string>

namespace AnalyzerProject {

class SaveBeside {
public:
    explicit SaveBeside(const std::string& finalName);
    ~SaveBeside(); // removes the temporary file unless committed
    SaveBeside(const SaveBeside&) = delete;
    SaveBeside& operator=(const SaveBeside&) = delete;

    // False when the temporary file could not be made (folder missing or not writable);
    // Error() says why.
    bool Ready() const { return !temporary_.empty(); }
    const char* TemporaryName() const { return temporary_.c_str(); }
    // Syncs the written (and closed) file to the disk and puts it in place; false (and the
    // temporary file removed) on failure, with Error() set.
    bool Commit();
    // The system error number of the step that failed (making, syncing or renaming the
    // temporary file), 0 while none did.
    int Error() const { return error_; }
    // strerror of Error().
    std::string ErrorText() const;

private:
    std::string final_;
    std::string temporary_;
    bool committed_ = false;
    int error_ = 0;
};

// The temporary file of a SaveBeside, opened for writing, as a device without a buffer of
// its own: every write goes to the system at once and is checked. The first failure stays:
// later writes fail too, Error() keeps its error number and errorString() its text.
// Finish() syncs and closes the file and answers whether every write, the sync and the close
// went well; only then may the SaveBeside be committed. close() (which Qt's writers may
// call) leaves the file open for Finish().
class BesideDevice : public QIODevice {
public:
    explicit BesideDevice(const SaveBeside& target); // open for writing unless Error()
    ~BesideDevice() override;                        // closes the file if Finish() did not
    BesideDevice(const BesideDevice&) = delete;
    BesideDevice& operator=(const BesideDevice&) = delete;

    bool isSequential() const override { return true; }
    int Error() const { return error_; }
    bool Finish();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    void Fail(int error);

    int fd_ = -1;
    int error_ = 0;
};

} // namespace AnalyzerProject
