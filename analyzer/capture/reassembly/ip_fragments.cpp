#include "capture/reassembly/ip_fragments.h"

#include <algorithm>
#include <cstring>

namespace AnalyzerProject {

namespace {

constexpr uint8_t kUdp = 17;

int64_t CaptureMicros(const QvrPacket& frame)
{
    return static_cast<int64_t>(static_cast<uint32_t>(frame.ts_sec)) * 1'000'000 + frame.ts_usec;
}

} // namespace

size_t IpFragments::KeyHash::operator()(const Key& key) const
{
    uint64_t words[4];
    std::memcpy(words, key.source.data(), 16);
    std::memcpy(words + 2, key.destination.data(), 16);
    uint64_t h = (static_cast<uint64_t>(key.identification) << 16 | key.protocol << 8 | key.version) *
                 0x9E3779B97F4A7C15ull;
    for (uint64_t w : words)
        h = (h ^ w) * 0xC2B2AE3D27D4EB4Full + (h >> 31);
    return static_cast<size_t>(h ^ (h >> 29));
}

bool IpFragments::ReadPiece(const QvrPacket& frame, Piece& piece)
{
    const HeaderNode* fragmentHeader = nullptr;
    const HeaderNode* ip = InnermostIpFragment(frame, fragmentHeader);
    if (!ip)
        return false;
    const uint8_t* h = frame.data + ip->offset;
    const uint32_t available = frame.length - ip->offset;
    piece.key = Key{};
    if (ip->kind == HN_IPV4) {
        const uint32_t headerLength = 4u * (h[0] & 0x0F);
        const uint32_t total = FragmentRead16(h + 2);
        if (headerLength < 20 || total < headerLength || total > available || h[9] != kUdp)
            return false;
        const uint16_t field = FragmentRead16(h + 6);
        piece.key.version = 4;
        piece.key.protocol = h[9];
        piece.key.identification = FragmentRead16(h + 4);
        std::memcpy(piece.key.source.data(), h + 12, 4);
        std::memcpy(piece.key.destination.data(), h + 16, 4);
        piece.offset = 8u * (field & 0x1FFF);
        piece.more = (field & 0x2000) != 0;
        piece.bytes = h + headerLength;
        piece.length = total - headerLength;
        return true;
    }
    // IPv6: the fragmentable part runs from behind the fragment header to the end of the
    // payload that the fixed header announces.
    const uint32_t end = 40 + FragmentRead16(h + 4);
    if (!fragmentHeader || end > available || fragmentHeader->offset < ip->offset)
        return false;
    const uint32_t at = fragmentHeader->offset - ip->offset; // the fragment header, from h
    if (at + 8 > end || h[at] != kUdp)
        return false;
    const uint16_t field = FragmentRead16(h + at + 2);
    piece.key.version = 6;
    piece.key.protocol = h[at];
    piece.key.identification = static_cast<uint32_t>(FragmentRead16(h + at + 4)) << 16 | FragmentRead16(h + at + 6);
    std::memcpy(piece.key.source.data(), h + 8, 16);
    std::memcpy(piece.key.destination.data(), h + 24, 16);
    piece.offset = field & 0xFFF8u;
    piece.more = (field & 1) != 0;
    piece.bytes = h + at + 8;
    piece.length = end - at - 8;
    return true;
}

bool IpFragments::Add(Datagram& d, const Piece& piece)
{
    const uint32_t begin = piece.offset;
    const uint32_t end = piece.offset + piece.length;
    if (end > kMaxDatagram)
        return false;
    if (d.total && end > d.total)
        return false;
    if (!piece.more) {
        if (end == 0 || (d.total && d.total != end))
            return false;
        if (!d.received.empty() && d.received.back().end > end)
            return false;
        d.total = end;
    }
    if (piece.length == 0)
        return true;
    // Bytes already received must agree: a rewrite of received data refuses the datagram.
    for (const Range& r : d.received) {
        const uint32_t from = std::max(r.begin, begin);
        const uint32_t to = std::min(r.end, end);
        if (from < to && std::memcmp(d.bytes.data() + from, piece.bytes + (from - begin), to - from) != 0)
            return false;
    }
    if (d.bytes.size() < end)
        d.bytes.resize(end);
    std::memcpy(d.bytes.data() + begin, piece.bytes, piece.length);
    // Merge the range with those it overlaps or touches.
    Range merged{begin, end};
    auto first = std::find_if(d.received.begin(), d.received.end(), [&](const Range& r) { return r.end >= begin; });
    auto last = first;
    while (last != d.received.end() && last->begin <= end) {
        merged.begin = std::min(merged.begin, last->begin);
        merged.end = std::max(merged.end, last->end);
        ++last;
    }
    d.received.insert(d.received.erase(first, last), merged);
    return true;
}

bool IpFragments::Whole(const Datagram& d)
{
    return d.total && d.received.size() == 1 && d.received[0].begin == 0 && d.received[0].end == d.total;
}

void IpFragments::Drop(std::unordered_map<Key, Datagram, KeyHash>::iterator it)
{
    ages_.erase(it->second.age);
    pending_.erase(it);
}

void IpFragments::Expire(int64_t now)
{
    while (!ages_.empty()) {
        if (now - ages_.front().firstSeen <= kExpiryMicros)
            break;
        Drop(pending_.find(ages_.front().key));
    }
}

void IpFragments::Feed(const QvrPacket& frame, PayloadStore& store, std::vector<ReassembledPayload>& completed)
{
    Piece piece;
    if (!ReadPiece(frame, piece)) {
        if (!ages_.empty() && CaptureMicros(frame) - ages_.front().firstSeen > kExpiryMicros)
            Expire(CaptureMicros(frame));
        return;
    }
    const int64_t now = CaptureMicros(frame);
    Expire(now);
    auto it = pending_.find(piece.key);
    if (it == pending_.end()) {
        if (pending_.size() >= kMaxPending)
            Drop(pending_.find(ages_.front().key));
        it = pending_.emplace(piece.key, Datagram{}).first;
        it->second.age = ages_.insert(ages_.end(), Age{piece.key, now});
    }
    Datagram& d = it->second;
    if (d.refused)
        return;
    if (!Add(d, piece)) {
        // Kept as refused until it expires, so that its further pieces start nothing.
        d.refused = true;
        std::vector<uint8_t>().swap(d.bytes);
        std::vector<Range>().swap(d.received);
        return;
    }
    if (!Whole(d))
        return;
    // The UDP payload, as long as the UDP header says.
    if (d.total >= 8) {
        const uint32_t udpLength = FragmentRead16(d.bytes.data() + 4);
        if (udpLength > 8 && udpLength <= d.total)
            completed.push_back({store.Keep(d.bytes.data() + 8, udpLength - 8), udpLength - 8,
                                 ReassembledKind::UdpDatagram});
    }
    Drop(it);
}

void IpFragments::Clear()
{
    pending_.clear();
    ages_.clear();
}

} // namespace AnalyzerProject
