// What the SIP and RTP pages learned from the packet they just filed, for the Calls page
// that runs after them in the pages table: so that no SIP message is parsed and no stream
// is looked up twice. Each publisher empties its part when a packet reaches it and fills it
// as it files the packet; the reader takes what it needs before the next packet. The SIP
// page fills its part only while `wanted` is set (a page that reads it is in the table), so
// that the SIP page alone pays nothing for it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quarvel.h"

namespace AnalyzerProject {

// One m= line of an SDP body.
struct SdpMediaFact {
    std::string media;   // "audio", "video"
    std::string address; // its connection address as the SDP writes it (media c=, else session c=)
    uint16_t port = 0;
    int32_t rtcpPort = -1; // a=rtcp; -1 without one (RTP port + 1 then)
    std::vector<uint8_t> payloadTypes;                      // of the m= line, in order
    std::vector<std::pair<uint8_t, std::string>> encodings; // a=rtpmap: type -> "PCMU/8000"
    int16_t telephoneEventPt = -1;                          // the type mapped to telephone-event
    uint32_t telephoneEventClock = 8000;
    // "address:port", the text the SDP endpoint set and the RTP page's session keys use.
    std::string EndpointText() const { return address + ":" + std::to_string(port); }
};

// One SIP message of a dialog.
struct SipMessageFact {
    const QvrPacket* frame = nullptr; // the stored frame that brought or completed it
    std::string callId;               // the dialog key, as the SIP page groups by
    int32_t statusCode = 0;           // 0 for a request
    std::string method;               // a request's method; empty for a response
    std::string cseqMethod;           // the CSeq header's method
    std::string from, to;             // "Display <user@host>" or "user@host"
    std::string reason;               // the Reason headers' values, joined by ", "
    std::string contentType;          // "type/subtype" in lower case; empty without a body
    std::string body;                 // the first body (INFO only)
    std::vector<SdpMediaFact> media;  // what its SDP bodies announced
};

// The datagram a packet carries when it has a UDP or TCP payload behind an IP header: where
// it went (4 or 16 address bytes) and its payload.
struct UdpDatagramFact {
    bool present = false;
    bool udp = false;
    bool ipv6 = false;
    const uint8_t* source = nullptr;
    uint16_t sourcePort = 0;
    const uint8_t* destination = nullptr;
    uint16_t destinationPort = 0;
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
};

// The stream an RTP packet joined.
struct RtpPacketFact {
    bool present = false;
    uint32_t streamId = 0;                   // 0, 1, 2... in the order streams appear; stable until the reset
    const void* stream = nullptr;            // the RTP page's stream, for RtpStreamFacts
    const std::string* destination = nullptr; // its session key ("address:port")
    const std::string* source = nullptr;       // its first packet's source as the list shows it
    uint32_t ssrc = 0;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    bool marker = false;
    bool late = false; // later than the jitter buffer allows (played as filler)
    const uint8_t* payload = nullptr;
    uint32_t payloadLength = 0;
    int64_t timeUs = 0; // capture time
};

// A stream's figures as the RTP page computes them (see rtp/rtp_stream_stats.h).
struct RtpStreamFacts {
    uint64_t packets = 0;
    int32_t lost = 0;
    double maxDeltaMs = 0, maxJitterMs = 0, meanJitterMs = 0;
};

struct CallFacts {
    bool wanted = false; // set by a reader's share step, before any page's logic is made
    // The SIP page's messages of this packet: the first `sipCount` entries (the rest is
    // storage kept for reuse).
    std::vector<SipMessageFact> sip;
    size_t sipCount = 0;
    UdpDatagramFact datagram;
    RtpPacketFact rtp;
};

} // namespace AnalyzerProject
