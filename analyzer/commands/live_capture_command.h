// A live capture without a window: the sources (local interfaces, "rpcap://" sources of
// capture servers) are captured for a given time, or until SIGINT or SIGTERM, while a
// dispatcher hands the stored packets to the pages as a live window would. Then the sources
// stop, the rest is delivered, the packets are written with the session's checked save when
// asked, and every page's section is printed when asked (the report of --report FILE, with a
// [Capture] section naming the sources).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "commands/headless_commands.h"

namespace AnalyzerProject {

struct LiveCaptureOptions {
    std::vector<std::string> sources;
    std::string filter;     // capture filter for every source; empty for none
    int seconds = 0;        // how long to capture
    std::string writeFile;  // where the packets go; empty for nowhere
    bool report = false;
    // Credentials for the "rpcap://" sources; both empty is null authentication.
    std::string user;
    std::string password;
    uint64_t storeLimit = 0; // bytes; 0 for none
};

// Recognises the arguments of this mode: true when `argv` holds "--capture". Then `options`
// is filled, or `problem` says what makes no sense.
bool ParseLiveCaptureArguments(int argc, char** argv, LiveCaptureOptions& options, std::string& problem);

// The usage and option lines of this mode, for the program's help text.
extern const char* const kLiveCaptureUsage;
extern const char* const kLiveCaptureHelp;

// Answers the exit code: 0; 1 with the reason on `err` when a source cannot be opened or
// started, the filter does not compile, a source dies during the capture (what was captured
// is still written and reported) or the file cannot be written. Once every source captures,
// "capturing on SOURCE..." goes to `err`, for whoever starts the traffic. The calling thread
// needs a QCoreApplication.
int RunLiveCapture(const LiveCaptureOptions& options, std::span<const PageModule> modules, const PagesSetup& setup,
                   std::FILE* out, std::FILE* err);

} // namespace AnalyzerProject
