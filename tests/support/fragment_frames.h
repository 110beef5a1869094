// Frames of IP fragments for tests: a UDP datagram (header, payload and checksum as the
// frame builder makes them) cut into IPv4 or IPv6 fragments on Ethernet, each piece on its
// own or all at once.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_builder.h"

namespace testsupport {

// The UDP header and payload of a datagram between two addresses, with its checksum.
inline Bytes udpSegment(Ipv4 src, uint16_t srcPort, Ipv4 dst, uint16_t dstPort, const Bytes& payload)
{
    const Bytes frame = udpFrame(src, srcPort, dst, dstPort, payload);
    return Bytes(frame.begin() + 14 + 20, frame.end());
}
inline Bytes udpSegment6(Ipv6 src, uint16_t srcPort, Ipv6 dst, uint16_t dstPort, const Bytes& payload)
{
    const Bytes frame = udpFrame6(src, srcPort, dst, dstPort, payload);
    return Bytes(frame.begin() + 14 + 40, frame.end());
}

// An Ethernet frame with one IPv4 fragment: `piece` at byte `offset` (a multiple of 8) of
// the datagram's data, "more fragments" as given.
inline Bytes ipv4FragmentFrame(const Bytes& piece, uint32_t offset, bool more, uint16_t id, Ipv4 src = {10, 0, 0, 1},
                               Ipv4 dst = {10, 0, 0, 2}, uint8_t protocol = 17)
{
    Bytes ip = ipv4(protocol, piece, src, dst);
    const auto field = static_cast<uint16_t>((more ? 0x2000 : 0) | (offset / 8));
    ip[4] = static_cast<uint8_t>(id >> 8);
    ip[5] = static_cast<uint8_t>(id);
    ip[6] = static_cast<uint8_t>(field >> 8);
    ip[7] = static_cast<uint8_t>(field);
    ip[10] = ip[11] = 0;
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2)
        sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    const auto checksum = static_cast<uint16_t>(~sum);
    ip[10] = static_cast<uint8_t>(checksum >> 8);
    ip[11] = static_cast<uint8_t>(checksum);
    return ethernet(kEtherIpv4, ip);
}

// An Ethernet frame with one IPv6 fragment (fragment header with `id`, then `piece`).
inline Bytes ipv6FragmentFrame(const Bytes& piece, uint32_t offset, bool more, uint32_t id,
                               Ipv6 src = ipv6FromText("2001:db8::1"), Ipv6 dst = ipv6FromText("2001:db8::2"),
                               uint8_t nextHeader = 17)
{
    Bytes fragment(8);
    fragment[0] = nextHeader;
    const auto field = static_cast<uint16_t>((offset & 0xFFF8) | (more ? 1 : 0));
    fragment[2] = static_cast<uint8_t>(field >> 8);
    fragment[3] = static_cast<uint8_t>(field);
    for (int i = 0; i < 4; ++i)
        fragment[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (24 - 8 * i));
    return ethernet(kEtherIpv6, ipv6(44, fragment + piece, src, dst));
}

// The pieces of `data` cut at `cuts` (increasing offsets, multiples of 8, inside the data).
inline std::vector<Bytes> cutPieces(const Bytes& data, const std::vector<uint32_t>& cuts,
                                    std::vector<uint32_t>* offsets = nullptr)
{
    std::vector<Bytes> pieces;
    uint32_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const uint32_t to = i < cuts.size() ? cuts[i] : static_cast<uint32_t>(data.size());
        pieces.emplace_back(data.begin() + from, data.begin() + to);
        if (offsets)
            offsets->push_back(from);
        from = to;
    }
    return pieces;
}

// Every fragment frame of `data` (a UDP segment) cut at `cuts`, in order.
inline std::vector<Bytes> ipv4Fragments(const Bytes& data, const std::vector<uint32_t>& cuts, uint16_t id,
                                        Ipv4 src = {10, 0, 0, 1}, Ipv4 dst = {10, 0, 0, 2})
{
    std::vector<uint32_t> offsets;
    const std::vector<Bytes> pieces = cutPieces(data, cuts, &offsets);
    std::vector<Bytes> frames;
    for (size_t i = 0; i < pieces.size(); ++i)
        frames.push_back(ipv4FragmentFrame(pieces[i], offsets[i], i + 1 < pieces.size(), id, src, dst));
    return frames;
}
inline std::vector<Bytes> ipv6Fragments(const Bytes& data, const std::vector<uint32_t>& cuts, uint32_t id,
                                        Ipv6 src = ipv6FromText("2001:db8::1"),
                                        Ipv6 dst = ipv6FromText("2001:db8::2"))
{
    std::vector<uint32_t> offsets;
    const std::vector<Bytes> pieces = cutPieces(data, cuts, &offsets);
    std::vector<Bytes> frames;
    for (size_t i = 0; i < pieces.size(); ++i)
        frames.push_back(ipv6FragmentFrame(pieces[i], offsets[i], i + 1 < pieces.size(), id, src, dst));
    return frames;
}

} // namespace testsupport
