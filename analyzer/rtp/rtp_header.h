// The RTP header tests and tables of the RTP Spy page: the acceptance test on a TCP or UDP
// payload, the stricter test for media that no SDP body announced, payload type names,
// clock rates and the playing-time estimate. No state; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "pages/analysis_context.h"
#include "pages/sdp_endpoints.h"

namespace AnalyzerProject {

// Texts of the 128 payload types; null where a type has no text (19 to 24, 27, 29, 30).
extern const char* const RtpPayloadTypeNames[128];

// The acceptance test: version 2, second byte not an RTCP packet type (200 to 204), the
// header (CSRC list and extension included) within `length`, and a padding count that
// fits behind the header.
bool IsRtpPacket(const uint8_t* bytes, int32_t length);

// The header as the page reads it; only for payloads that IsRtpPacket accepted.
struct RtpHeaderFields {
    uint32_t headerLength;  // 12 + 4 x CC (+ 4 + 4 x extension words)
    uint32_t paddingCount;  // last byte when the P bit is set, else 0
    uint8_t payloadType;    // second byte & 0x7F
    bool marker;
    uint16_t sequence;
    uint32_t timestamp;
    uint32_t ssrc;
};
RtpHeaderFields ReadRtpHeader(const uint8_t* bytes, uint32_t length);

// The stricter test for a UDP payload whose destination no SDP body announced: RTP by
// IsRtpPacket, both ports unprivileged and none a well-known port of other UDP traffic
// (DNS, DHCP, NTP, SIP, STUN and the like), a payload type that has a name or is dynamic
// (never 72 to 95, where RTCP packet types fall with or without the marker bit), at least
// one payload byte, and a padding count that is not 0 when the P bit is set. RTCP, DNS,
// STUN, DTLS and most random datagrams fail on the first byte already; what passes still
// has to show two packets in sequence before it becomes a stream (RtpSpyLogic).
bool IsLikelyUnannouncedRtp(const uint8_t* bytes, int32_t length, uint16_t srcPort, uint16_t dstPort);

// The RTP test that other pages borrow (the Statistic page's application count): a UDP
// payload is RTP when IsRtpPacket accepts it and either its destination ("address:port",
// as the session key) is an endpoint that an SDP body announced, or it passes
// IsLikelyUnannouncedRtp on its ports. IsRtpPacket alone takes a quarter of all small UDP
// payloads (DNS, NBNS, ...) for RTP. A datagram without known ports or address is not RTP.
bool IsRtpDatagram(const SdpEndpoints& announced, const UdpDatagramEnds& ends, const uint8_t* bytes,
                   int32_t length);
// The session key text of a destination: "%u.%u.%u.%u:%u", or IPv6ToText, a colon, the port.
std::string EndpointKeyText(const uint8_t* address, bool ipv6, uint16_t port);

// RTP clock rate of a static payload type in Hz; 0 for dynamic and unknown types.
uint32_t RtpClockRate(uint8_t payloadType);

// Playing time in whole seconds of `bytes` payload bytes: PCMU, PCMA (8000 bytes a
// second), G.729 (1000 bytes a second: 8 kbit/s), GSM (1625) and H.263 (9000, an
// estimate); 0 for any other type.
uint32_t RtpPayloadSeconds(uint32_t payloadType, uint32_t bytes);

} // namespace AnalyzerProject
