#include "tcp_frames.h"

namespace testsupport {

namespace {

// The TCP checksum over the pseudo header (addresses, protocol 6, segment length).
void fillTcpChecksum(Bytes& segment, const uint8_t* src, const uint8_t* dst, size_t addressLength)
{
    segment[16] = segment[17] = 0;
    uint32_t sum = 0;
    auto add = [&sum](const uint8_t* p, size_t n) {
        for (size_t i = 0; i + 1 < n; i += 2)
            sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
        if (n % 2)
            sum += static_cast<uint32_t>(p[n - 1] << 8);
    };
    add(src, addressLength);
    add(dst, addressLength);
    sum += 6;
    sum += static_cast<uint32_t>(segment.size() >> 16) + static_cast<uint32_t>(segment.size() & 0xFFFF);
    add(segment.data(), segment.size());
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t checksum = static_cast<uint16_t>(~sum);
    segment[16] = static_cast<uint8_t>(checksum >> 8);
    segment[17] = static_cast<uint8_t>(checksum);
}

} // namespace

Bytes tcpFrame6(Ipv6 src, uint16_t srcPort, Ipv6 dst, uint16_t dstPort, const Bytes& payload, uint8_t flags,
                uint32_t seq, uint32_t ack)
{
    Bytes segment = tcp(srcPort, dstPort, payload, 5, flags, seq, ack);
    fillTcpChecksum(segment, src.data(), dst.data(), 16);
    return ethernet(kEtherIpv6, ipv6(6, segment, src, dst));
}

Bytes tcpFrameInIpv4Tunnel(Ipv4 outerSrc, Ipv4 outerDst, Ipv4 src, uint16_t srcPort, Ipv4 dst, uint16_t dstPort,
                           const Bytes& payload, uint8_t flags, uint32_t seq, uint32_t ack)
{
    Bytes segment = tcp(srcPort, dstPort, payload, 5, flags, seq, ack);
    fillTcpChecksum(segment, src.data(), dst.data(), 4);
    return ethernet(kEtherIpv4, ipv4(4, ipv4(6, segment, src, dst), outerSrc, outerDst));
}

} // namespace testsupport
