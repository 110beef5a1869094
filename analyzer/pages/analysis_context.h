// What the pages of one analysis share, so that no page reads another page's logic: the SDP
// media endpoints the SIP page learns and the RTP page reads, the application tests the
// statistics borrow from the SIP and RTP pages, and the jitter buffer of the late-packet
// rule. The pages object owns one per analysis; it outlives the page resets. Everything here
// is read and written on the thread that owns the analysis.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "pages/call_facts.h"
#include "pages/sdp_endpoints.h"
#include "quarvel.h"

namespace AnalyzerProject {

// Where a UDP datagram went: the addresses of the innermost IP header in front of it (4 or
// 16 bytes each, as in that header; null when there is none) and its UDP ports (0 where
// they are not known).
struct UdpDatagramEnds {
    const uint8_t* source = nullptr;
    const uint8_t* destination = nullptr;
    bool ipv6 = false;
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
};

// A UDP payload of `length` bytes as another page reads it; empty where no page lends one.
// The RTP test also reads where the payload went: whether RTP is expected there depends on
// what the analysis's SDP bodies announced, which the lending page reads from its context.
struct ApplicationTests {
    bool (*isSip)(const uint8_t* bytes, uint32_t length) = nullptr;
    std::function<bool(const UdpDatagramEnds& ends, const uint8_t* bytes, int32_t length)> isRtp;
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
    // What the SIP and RTP pages learned from the packet they just filed, for the Calls
    // page after them (pages/call_facts.h).
    CallFacts callFacts;
    // The figures of a stream the RTP page published (RtpPacketFact::stream), as of now.
    // Set by the RTP page when its logic is made; empty without that page.
    std::function<RtpStreamFacts(const void* stream)> rtpStreamFacts;
    // Lent by the SIP page's view when it is made, for the other views: bring that page to
    // the front with the dialog of a Call-ID selected, or with its flowchart drawn. False
    // when the page has no such dialog; empty without that view (the report, tests).
    std::function<bool(const std::string& callId)> showSipDialog;
    std::function<bool(const std::string& callId)> drawSipFlowchart;
    // Lent by the Packet Viewer's view: select the packet of this row number (the NO. the
    // SIP page gives a message) in its list and bring that page up; false when not listed.
    std::function<bool(int64_t number)> selectPacket;
    // What the page modules lend the call flow window (calls/callflow: CallFlowHubOf), made on
    // first use; it goes with the analysis.
    mutable std::shared_ptr<void> callFlowHub;
};

} // namespace AnalyzerProject
