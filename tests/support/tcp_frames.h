// TCP frames over IPv6, and TCP inside an IPv4 tunnel, with valid checksums (the IPv4 maker
// is in frame_builder.h).
#pragma once

#include "frame_builder.h"

namespace testsupport {

Bytes tcpFrame6(Ipv6 src, uint16_t srcPort, Ipv6 dst, uint16_t dstPort, const Bytes& payload,
                uint8_t flags = 0x18, uint32_t seq = 1, uint32_t ack = 1);

// An IPv4 TCP segment carried in an outer IPv4 header (IP in IP, protocol 4).
Bytes tcpFrameInIpv4Tunnel(Ipv4 outerSrc, Ipv4 outerDst, Ipv4 src, uint16_t srcPort, Ipv4 dst, uint16_t dstPort,
                           const Bytes& payload, uint8_t flags = 0x18, uint32_t seq = 1, uint32_t ack = 1);

} // namespace testsupport
