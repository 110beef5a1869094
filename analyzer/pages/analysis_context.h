// What the pages of one analysis share, so that no page reads another page's logic: the SDP
// media endpoints the SIP page learns and the RTP page reads, the application tests the
// statistics borrow from the SIP and RTP pages, and the jitter buffer of the late-packet
// rule. The pages object owns one per analysis; it outlives the page resets. Everything here
// is read and written on the thread that owns the analysis.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>

#include "pages/sdp_endpoints.h"
#include "quarvel.h"

namespace AnalyzerProject {

// A UDP payload of `length` bytes as another page reads it; null where no page lends one.
struct ApplicationTests {
    bool (*isSip)(const uint8_t* bytes, uint32_t length) = nullptr;
    bool (*isRtp)(const uint8_t* bytes, int32_t length) = nullptr;
};

// Milliseconds as the operator enters them, in microseconds, held to the 32-bit range.
inline int32_t JitterBufferUsFromMs(int64_t ms)
{
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    if (ms > kMax / 1000)
        return static_cast<int32_t>(kMax);
    if (ms < kMin / 1000)
        return static_cast<int32_t>(kMin);
    return static_cast<int32_t>(ms * 1000);
}
// Refused while a live capture runs.
inline constexpr const char* kJitterDuringCaptureText = "Cannot change jitter buffer during capture.";

struct AnalysisContext {
    // Filled by the SIP page; page resets leave it alone.
    SdpEndpoints sdpEndpoints;
    // Lent by the pages that own these tests before any page's logic is made.
    ApplicationTests applicationTests;
    // The jitter buffer in microseconds (100000 at first); the window's jitter dialog and
    // "--jitter" set it, and the stored packets are analysed again.
    int32_t jitterBufferUs = 100000;
    // The UDP port to read a delivered packet's datagram as RTP by, when the packet belongs
    // to a stream the RTP page lists; 0 otherwise. Set by the RTP page when its logic is
    // made; empty without that page.
    std::function<uint16_t(const QvrPacket&)> rtpStreamPort;
};

} // namespace AnalyzerProject
