#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace gencap {

namespace {

bool parseCount(const char* text, uint64_t lo, uint64_t hi, uint64_t& out)
{
    if (!*text || std::strspn(text, "0123456789") != std::strlen(text))
        return false;
    errno = 0;
    const unsigned long long v = std::strtoull(text, nullptr, 10);
    if (errno || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool parseSeconds(const char* text, double& out)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno || end == text || *end || !std::isfinite(v) || v < 0.1 || v > 3600)
        return false;
    out = v;
    return true;
}

bool parseRange(const char* text, double lo, double hi, double& out)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno || end == text || *end || !std::isfinite(v) || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

} // namespace

const char* usageText()
{
    return "usage: corvane-gencap OUTPUT.pcap [--calls N | --packets N] [--seed S] [--duration SECONDS] [--ipv6]\n"
           "                      [--real-audio]\n"
           "                      [--loss P] [--duplicate P] [--reorder P] [--jitter MS]\n"
           "                      [--real-video [--video-es DIR]] [--proxies] [--endings] [--dtmf] [--rtcp]\n"
           "Writes a capture file (Ethernet) of SIP calls with their RTP media and a little other traffic.\n"
           "  --calls N           number of calls (default 4)\n"
           "  --packets N         about N packets in all: as many calls as that takes\n"
           "  --seed S            seed of every choice (default 1); same arguments give the same bytes\n"
           "  --duration SECONDS  average media length of an answered call (default 6)\n"
           "  --ipv6              every call over IPv6 (default: one call in five)\n"
           "  --real-audio        audio streams carry real coded signal: the caller's a 1 kHz tone, the\n"
           "                      callee's 600 Hz and 1400 Hz taking turns every 250 ms (FFmpeg's\n"
           "                      pcm_mulaw, pcm_alaw and libgsm encoders, bcg729 for G.729)\n"
           "  --loss PERCENT      RTP packets lost on the way (default 0)\n"
           "  --duplicate PERCENT RTP packets that arrive twice (default 0)\n"
           "  --reorder PERCENT   RTP packets sent after their successor (default 0)\n"
           "  --jitter MS         extra delay of each RTP packet, 0 to MS milliseconds (default 0)\n"
           "  --real-video        video calls carry real H.263 (a moving test pattern, QCIF and CIF in\n"
           "                      turn, 25/15/30/10 pictures a second, RFC 2190) instead of filler data\n"
           "  --video-es DIR      with --real-video: also write each video stream as DIR/<ssrc>-<port>.h263\n"
           "  --proxies           every fourth call (from the 2nd) passes one proxy, every fourth (from the\n"
           "                      4th) two: Via headers and Record-Route, seen on the callee's side\n"
           "  --endings           besides answered and busy calls, some are cancelled while ringing (CANCEL,\n"
           "                      200, 487, ACK), some ring until the capture ends, some get 408 Request\n"
           "                      Timeout, some end with a BYE carrying a Q.850 Reason (chosen per call)\n"
           "  --dtmf              answered calls carry 2 to 4 digits: most as RFC 4733 telephone events in\n"
           "                      the caller's audio (payload type 101; the audio pauses meanwhile), the\n"
           "                      others as SIP INFO (application/dtmf-relay, or application/dtmf)\n"
           "  --rtcp              answered calls send RTCP from both sides every 5 s and at the end: a\n"
           "                      sender report with a report block about the received stream (loss,\n"
           "                      jitter, LSR/DLSR) and an SDES CNAME; every eighth call (from the 2nd)\n"
           "                      names other RTCP ports with a=rtcp\n";
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& error)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto needValue = [&]() {
            if (!value)
                error = arg + " needs a value";
            return value != nullptr;
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            return o;
        } else if (arg == "--ipv6") {
            o.allIpv6 = true;
        } else if (arg == "--real-audio") {
            o.realAudio = true;
        } else if (arg == "--calls") {
            if (!needValue())
                return std::nullopt;
            if (!parseCount(value, 1, 10'000'000, o.calls)) {
                error = "--calls wants a number from 1 to 10000000";
                return std::nullopt;
            }
            ++i;
        } else if (arg == "--packets") {
            if (!needValue())
                return std::nullopt;
            if (!parseCount(value, 1, 4'000'000'000ull, o.packets)) {
                error = "--packets wants a number from 1 to 4000000000";
                return std::nullopt;
            }
            ++i;
        } else if (arg == "--seed") {
            if (!needValue())
                return std::nullopt;
            if (!parseCount(value, 0, UINT64_MAX, o.seed)) {
                error = "--seed wants a whole number";
                return std::nullopt;
            }
            ++i;
        } else if (arg == "--duration") {
            if (!needValue())
                return std::nullopt;
            if (!parseSeconds(value, o.mediaSeconds)) {
                error = "--duration wants seconds from 0.1 to 3600";
                return std::nullopt;
            }
            ++i;
        } else if (arg == "--loss" || arg == "--duplicate" || arg == "--reorder" || arg == "--jitter") {
            if (!needValue())
                return std::nullopt;
            const bool jitter = arg == "--jitter";
            double& target = jitter ? o.jitterMs
                             : arg == "--loss" ? o.lossPercent
                             : arg == "--duplicate" ? o.duplicatePercent
                                                    : o.reorderPercent;
            if (!parseRange(value, 0, jitter ? 10000 : 100, target)) {
                error = arg + (jitter ? " wants milliseconds from 0 to 10000" : " wants a percentage from 0 to 100");
                return std::nullopt;
            }
            ++i;
        } else if (arg == "--real-video") {
            o.realVideo = true;
        } else if (arg == "--proxies") {
            o.proxies = true;
        } else if (arg == "--endings") {
            o.endings = true;
        } else if (arg == "--dtmf") {
            o.dtmf = true;
        } else if (arg == "--rtcp") {
            o.rtcp = true;
        } else if (arg == "--video-es") {
            if (!needValue())
                return std::nullopt;
            o.videoElementaryDir = value;
            ++i;
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg;
            return std::nullopt;
        } else if (o.output.empty()) {
            o.output = arg;
        } else {
            error = "more than one output file";
            return std::nullopt;
        }
    }
    if (o.output.empty()) {
        error = "no output file";
        return std::nullopt;
    }
    if (o.calls && o.packets) {
        error = "--calls and --packets exclude each other";
        return std::nullopt;
    }
    if (!o.calls && !o.packets)
        o.calls = kDefaultCalls;
    return o;
}

} // namespace gencap
