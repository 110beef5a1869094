// Command line of corvane-video: "-x width", "-y height", "-f fmt" and the input name
// ("-" for standard input), plus "--check" for the headless picture listing.
#pragma once

#include <string>

namespace videoengine {

struct EngineOptions {
    std::string program;       // argv[0]: the name the messages begin with
    std::string input;         // "pipe:" for standard input
    std::string forcedFormat;  // -f
    int width = 320;           // -x: initial window width
    int height = 240;          // -y: initial window height
    bool check = false;        // --check: no window, one line per picture
};

// Parses the arguments; on a bad option writes its message to standard error and returns
// false (the caller exits with code 1).
bool parseEngineOptions(int argc, char** argv, EngineOptions& out);

// The open-error file "xx_dbg1.txt" in the current folder, written anew, and the same text
// on standard error.
void reportOpenError(const char* format, const std::string& input);

} // namespace videoengine
