// A transport payload made whole below the pages: a UDP datagram's payload put back together
// from IPv4 or IPv6 fragments, or one SIP message cut from a TCP connection's byte stream.
// It is handed to the pages with the frame that completes it and is numbered as that frame.
#pragma once

#include <cstdint>

namespace AnalyzerProject {

enum class ReassembledKind : uint8_t {
    UdpDatagram, // the whole UDP payload of a fragmented datagram
    TcpMessage,  // one SIP message of a TCP connection
};

struct ReassembledPayload {
    const uint8_t* bytes; // owned by the reassembler; valid until its Reset
    uint32_t length;
    ReassembledKind kind;
};

} // namespace AnalyzerProject
