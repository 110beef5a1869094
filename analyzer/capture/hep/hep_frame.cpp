#include "capture/hep/hep_frame.h"

#include <cstring>

namespace AnalyzerProject {

namespace {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr size_t kIpv4Header = 20;
constexpr size_t kIpv6Header = 40;
constexpr size_t kUdpHeader = 8;
constexpr size_t kTcpHeader = 20;

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v >> 16);
    Put16(p + 2, v);
}

uint32_t Sum(const uint8_t* p, size_t n, uint32_t sum = 0)
{
    for (; n > 1; p += 2, n -= 2)
        sum += static_cast<uint32_t>(p[0] << 8 | p[1]);
    if (n)
        sum += static_cast<uint32_t>(p[0] << 8);
    return sum;
}

uint16_t Fold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

} // namespace

uint32_t HepFrameMaker::NextSequence(const HepRecord& r, uint32_t length)
{
    const size_t addressSize = r.family == kHepFamilyIpv6 ? 16 : 4;
    flowKey_.assign(reinterpret_cast<const char*>(r.source.data()), addressSize);
    flowKey_.append(reinterpret_cast<const char*>(r.destination.data()), addressSize);
    flowKey_.push_back(static_cast<char>(r.sourcePort >> 8));
    flowKey_.push_back(static_cast<char>(r.sourcePort));
    flowKey_.push_back(static_cast<char>(r.destinationPort >> 8));
    flowKey_.push_back(static_cast<char>(r.destinationPort));
    auto found = sequences_.find(flowKey_);
    if (found == sequences_.end()) {
        if (sequences_.size() >= kMaxFlows)
            sequences_.clear();
        found = sequences_.emplace(flowKey_, 1u).first;
    }
    const uint32_t sequence = found->second;
    found->second += length;
    return sequence;
}

bool HepFrameMaker::Make(const HepRecord& r, int32_t receivedSec, int32_t receivedUsec)
{
    const bool v6 = r.family == kHepFamilyIpv6;
    const bool tcp = r.ipProtocol == kTcp;
    const size_t ipHeader = v6 ? kIpv6Header : kIpv4Header;
    const size_t transport = tcp ? kTcpHeader : kUdpHeader;
    const size_t length = ipHeader + transport + r.payload.size();
    // IPv4 counts the whole datagram in 16 bits, IPv6 what follows its header, and a UDP
    // header its own length and the payload.
    if ((v6 ? length - ipHeader : length) > 0xFFFF || transport + r.payload.size() > 0xFFFF)
        return false;
    bytes_.assign(length, 0);
    uint8_t* b = bytes_.data();
    const uint8_t protocol = tcp ? kTcp : kUdp;
    const size_t addressSize = v6 ? 16 : 4;
    if (v6) {
        b[0] = 0x60;
        Put16(b + 4, static_cast<uint32_t>(length - kIpv6Header));
        b[6] = protocol;
        b[7] = 64;
        std::memcpy(b + 8, r.source.data(), 16);
        std::memcpy(b + 24, r.destination.data(), 16);
    } else {
        b[0] = 0x45;
        Put16(b + 2, static_cast<uint32_t>(length));
        Put16(b + 6, 0x4000); // don't fragment: one datagram, whole
        b[8] = 64;
        b[9] = protocol;
        std::memcpy(b + 12, r.source.data(), 4);
        std::memcpy(b + 16, r.destination.data(), 4);
        Put16(b + 10, Fold(Sum(b, kIpv4Header)));
    }
    uint8_t* t = b + ipHeader;
    Put16(t, r.sourcePort);
    Put16(t + 2, r.destinationPort);
    const size_t segment = transport + r.payload.size();
    if (tcp) {
        Put32(t + 4, NextSequence(r, static_cast<uint32_t>(r.payload.size())));
        t[12] = 0x50;        // five words, no options
        t[13] = 0x18;        // PSH, ACK
        Put16(t + 14, 0xFFFF);
    } else {
        Put16(t + 4, static_cast<uint32_t>(segment));
    }
    if (!r.payload.empty())
        std::memcpy(t + transport, r.payload.data(), r.payload.size());
    // The checksum over the pseudo header, so that a dissector that checks it finds it right.
    uint32_t sum = Sum(b + (v6 ? 8 : 12), 2 * addressSize);
    sum += protocol + static_cast<uint32_t>(segment >> 16) + static_cast<uint32_t>(segment & 0xFFFF);
    uint16_t check = Fold(Sum(t, segment, sum));
    if (!tcp && check == 0)
        check = 0xFFFF;
    Put16(t + (tcp ? 16 : 6), check);

    // The chain the decoder gives this frame: the network header and the transport header
    // reach to the end of the frame, the payload (when there is one) has its own size.
    const uint32_t total = static_cast<uint32_t>(length);
    const uint32_t at = static_cast<uint32_t>(ipHeader);
    size_t n = 0;
    nodes_[n++] = {v6 ? HN_IPV6 : HN_IPV4, total, 0, nullptr};
    nodes_[n++] = {tcp ? HN_TCP : HN_UDP, total - at, at, nullptr};
    if (!r.payload.empty())
        nodes_[n++] = {tcp ? HN_TCP_DATA : HN_UDP_DATA, static_cast<uint32_t>(r.payload.size()),
                       static_cast<uint32_t>(at + transport), nullptr};
    for (size_t k = 0; k + 1 < n; ++k)
        nodes_[k].next = &nodes_[k + 1];
    packet_.ts_sec = r.hasTime ? static_cast<int32_t>(r.seconds) : receivedSec;
    packet_.ts_usec = r.hasTime ? static_cast<int32_t>(r.microseconds) : receivedUsec;
    packet_.data = b;
    packet_.length = total;
    packet_.head = &nodes_[0];
    packet_.tail = &nodes_[n - 1];
    return true;
}

} // namespace AnalyzerProject
