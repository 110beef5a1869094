// Command line of corvane-gencap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gencap {

struct Options {
    std::string output;
    uint64_t calls = 0;   // 0: decided by `packets`, or the default count
    uint64_t packets = 0; // 0: no packet budget
    uint64_t seed = 1;
    double mediaSeconds = 6.0;
    bool allIpv6 = false;
    // Audio streams carry real coded signal (a tone or a two-tone pattern).
    bool realAudio = false;
    // Media trouble (percent of RTP packets; extra delay in ms); all 0 by default.
    double lossPercent = 0;
    double duplicatePercent = 0;
    double reorderPercent = 0;
    double jitterMs = 0;
    // Video calls with real H.263 pictures; their elementary streams written here too.
    bool realVideo = false;
    std::string videoElementaryDir;
    // Some calls reach their callee through one or two proxies (proxied_call.h).
    bool proxies = false;
    // Calls that are cancelled, never answered, time out, or end with a Reason in the BYE.
    bool endings = false;
    // Answered calls carry digits: telephone events in the caller's audio or SIP INFO.
    bool dtmf = false;
    // Answered calls send RTCP (sender reports with a report block, and a CNAME).
    bool rtcp = false;
    bool help = false;
};

constexpr uint64_t kDefaultCalls = 4;

// The options, or nothing with `error` set.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);
const char* usageText();

} // namespace gencap
