/*
 * Turns captured frames into per-direction TCP byte streams and passes them, in sequence order, to
 * each stream's SipMessageCutter. Feed reads the innermost IP and TCP headers into a Segment, then
 * finds or creates the Stream through index_. Accept delivers the bytes that come next and holds
 * the ones ahead in a map keyed by stream offset; Drain and SkipHole release them later. streams_
 * is reordered by Touch, and every eviction (ExpireIdle, Create at kMaxStreams, LimitTotal) takes
 * from its back. total_ stays the sum of every stream's `accounted`, because Account runs after
 * each change to a stream and Remove subtracts it.
 */
#include "capture/reassembly/sip_tcp_streams.h"

#include <cstring>
#include <iterator>

namespace AnalyzerProject {

namespace {

// Bits of the TCP flags byte, which ReadSegment copies from offset 13 of the TCP header.
constexpr uint8_t kFin = 0x01;
constexpr uint8_t kSyn = 0x02;
constexpr uint8_t kRst = 0x04;

// Stream offsets start here, so that a byte before the first one seen still has an offset.
constexpr uint64_t kOrigin = uint64_t{1} << 40;

// What a held segment costs besides its bytes (its map node and vector), counted with them
// so that many tiny segments cannot hide behind the caps.
constexpr size_t kHeldOverhead = 96;

// Network byte order, most significant byte first: bytes 0x01 0xBB give 443.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

} // namespace

// What Feed reads of a frame.
struct SipTcpStreams::Segment {
    Key key;
    // The segment's own sequence number; for a SYN, Feed moves the data one past it.
    uint32_t seq = 0;
    uint8_t flags = 0;
    const uint8_t* payload = nullptr;
    size_t length = 0;
};

namespace {

// The innermost IP header and the TCP header after it; the payload up to the IP length (an
// Ethernet frame's padding is no payload). A TCP header in an IPv4 fragment that has more
// after it is left alone: its payload is not whole.
template <typename Segment>
bool ReadSegment(const QvrPacket& frame, Segment& s)
{
    // Later nodes overwrite earlier ones, so the last IP, TCP and TCP data nodes in the chain are
    // the ones kept.
    const HeaderNode* ip = nullptr;
    const HeaderNode* tcp = nullptr;
    const HeaderNode* data = nullptr;
    for (const HeaderNode* node = frame.head; node; node = node->next) {
        switch (node->kind) {
        case HN_IPV4:
        case HN_IPV6: ip = node; break;
        case HN_TCP: tcp = node; break;
        case HN_TCP_DATA: data = node; break;
        default: break;
        }
    }
    // The ports, sequence number and flags are read from the fixed 20 bytes of the TCP header, so
    // those bytes must lie inside the frame, after the IP header.
    if (!ip || !tcp || tcp->offset < ip->offset || tcp->length < 20 || uint64_t{tcp->offset} + 20 > frame.length)
        return false;
    const uint8_t* b = frame.data;
    const uint8_t* h = b + ip->offset;
    uint64_t ipEnd = 0;
    if (ip->kind == HN_IPV4) {
        if (ip->length < 20 || uint64_t{ip->offset} + 20 > frame.length)
            return false;
        if (h[6] & 0x20) // more fragments
            return false;
        // The IPv4 total length counts its own header. Example: IP at offset 14 with total length
        // 40 gives ipEnd 54, so in a 60-byte Ethernet frame the last 6 bytes are not payload.
        ipEnd = uint64_t{ip->offset} + Be16(h + 2);
        std::memcpy(s.key.src.data(), h + 12, 4);
        std::memcpy(s.key.dst.data(), h + 16, 4);
        s.key.family = 4;
    } else {
        if (ip->length < 40 || uint64_t{ip->offset} + 40 > frame.length)
            return false;
        // The IPv6 payload length leaves out the 40-byte fixed header, so that header is added
        // back.
        ipEnd = uint64_t{ip->offset} + 40 + Be16(h + 4);
        std::memcpy(s.key.src.data(), h + 8, 16);
        std::memcpy(s.key.dst.data(), h + 24, 16);
        s.key.family = 6;
    }
    const uint8_t* t = b + tcp->offset;
    s.key.srcPort = Be16(t);
    s.key.dstPort = Be16(t + 2);
    s.seq = Be32(t + 4);
    s.flags = t[13];
    // A data node that runs past the frame gives no payload; otherwise the payload is cut at
    // ipEnd.
    if (data && data->offset >= tcp->offset && uint64_t{data->offset} + data->length <= frame.length) {
        uint64_t end = uint64_t{data->offset} + data->length;
        if (ipEnd < end)
            end = ipEnd;
        if (end > data->offset) {
            s.payload = b + data->offset;
            s.length = static_cast<size_t>(end - data->offset);
        }
    }
    return true;
}

} // namespace

size_t SipTcpStreams::KeyHash::operator()(const Key& key) const
{
    uint64_t words[4];
    std::memcpy(words, key.src.data(), 16);
    std::memcpy(words + 2, key.dst.data(), 16);
    // Ports and family seed the hash, and each of the four 64-bit words of the two 16-byte
    // addresses is mixed in. IPv4 addresses leave the upper 12 bytes at their zero initial value.
    uint64_t h = (uint64_t{key.srcPort} << 24 | uint64_t{key.dstPort} << 8 | key.family) * 0x9E3779B97F4A7C15ull;
    for (uint64_t w : words) {
        h ^= w;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
    }
    return static_cast<size_t>(h);
}

void SipTcpStreams::Feed(const QvrPacket& frame, PayloadStore& store, std::vector<ReassembledPayload>& completed)
{
    // The common case first: the innermost node says whether this is TCP at all.
    const HeaderNode* tail = frame.tail;
    if (!tail || (tail->kind != HN_TCP_DATA && tail->kind != HN_TCP && tail->kind != HN_TCP_OPTIONS))
        return;
    Segment s;
    if (!ReadSegment(frame, s))
        return;
    // Bare ACKs stop here, before any stream is looked up or created.
    if (s.length == 0 && !(s.flags & (kSyn | kFin | kRst)))
        return;

    // Capture time in microseconds, the unit of kExpiryMicros, lastProgress and holeSince.
    const int64_t now = int64_t{frame.ts_sec} * 1000000 + frame.ts_usec;
    Output out{store, completed};

    // The reverse key finds the other direction. Close leaves both streams in index_, closed, so
    // their later segments are ignored.
    if (s.flags & kRst) {
        // Both directions end; the bytes of an RST are not part of the stream.
        Key reverse = s.key;
        std::swap(reverse.src, reverse.dst);
        std::swap(reverse.srcPort, reverse.dstPort);
        for (const Key& key : {s.key, reverse}) {
            const auto found = index_.find(key);
            if (found != index_.end()) {
                Close(*found->second);
                Account(*found->second);
            }
        }
        return;
    }

    const auto found = index_.find(s.key);
    StreamRef stream = found == index_.end() ? streams_.end() : found->second;
    // Other streams without progress go; this one first sees whether its hole timed out.
    ExpireIdle(now, stream);
    uint32_t seq = s.seq;
    if (s.flags & kSyn) {
        // A SYN is taken as a retransmission only when it repeats the recorded synSeq.
        if (stream != streams_.end() && stream->synSeen && stream->synSeq == s.seq)
            return; // the same SYN again
        // The stream already holds bytes from where this SYN's data would start, at most
        // kMaxStreamBytes on. Example: SYN seq 1000 with nextSeq 1500 gives 500, so the 500 bytes
        // stay. A closed stream never counts here, so a SYN always restarts it.
        const bool lateSyn = stream != streams_.end() && !stream->closed && !stream->synSeen &&
                             static_cast<int32_t>(stream->nextSeq - (s.seq + 1)) >= 0 &&
                             static_cast<uint32_t>(stream->nextSeq - (s.seq + 1)) <= kMaxStreamBytes;
        if (stream == streams_.end())
            stream = Create(s.key, now);
        if (!lateSyn) // a SYN seen after the first bytes of its connection keeps them
            Restart(*stream, s.seq + 1, now);
        stream->synSeen = true;
        stream->synSeq = s.seq;
        Touch(stream, now);
        seq = s.seq + 1; // the data of a SYN follows it
    } else if (stream == streams_.end()) {
        if (s.length == 0)
            return;
        // A stream first seen mid-connection starts at its first segment's sequence number, and
        // the cutter resynchronises at the next start line.
        stream = Create(s.key, now);
        Restart(*stream, s.seq, now);
    }
    if (stream->closed)
        return;

    if (s.length > 0)
        Accept(stream, seq, s.payload, s.length, now, out);
    if (s.flags & kFin) {
        // The FIN comes after this segment's payload. This runs after Accept has moved nextSeq and
        // nextOffset together. Example: offset O, nextSeq 5000, an in-order segment with seq 5000
        // and 30 bytes leaves nextSeq 5030; delta -30 gives finOffset O+30.
        stream->finOffset = stream->nextOffset + static_cast<uint64_t>(static_cast<int64_t>(
                                                      static_cast<int32_t>(seq - stream->nextSeq))) + s.length;
        stream->finSeen = true;
    }
    if (stream->finSeen && stream->nextOffset >= stream->finOffset)
        Close(*stream);
    Account(*stream);
    // Runs after Account, so total_ includes this stream's latest bytes; LimitTotal never evicts
    // the stream in hand.
    LimitTotal(stream);
}

void SipTcpStreams::Clear()
{
    index_.clear();
    streams_.clear();
    total_ = 0;
}

SipTcpStreams::StreamRef SipTcpStreams::Create(const Key& key, int64_t now)
{
    // At the cap, the back of the list (the least recent progress) goes first. List iterators in
    // index_ stay valid across the other streams' splices and erases.
    if (index_.size() >= kMaxStreams && !streams_.empty())
        Remove(std::prev(streams_.end()));
    streams_.emplace_front();
    const StreamRef stream = streams_.begin();
    stream->key = key;
    stream->lastProgress = now;
    index_.emplace(key, stream);
    return stream;
}

void SipTcpStreams::Remove(StreamRef stream)
{
    // Subtracted before the erase, so that total_ stays the sum over the remaining streams.
    total_ -= stream->accounted;
    index_.erase(stream->key);
    streams_.erase(stream);
}

void SipTcpStreams::Restart(Stream& stream, uint32_t seq, int64_t now)
{
    // Does not touch `accounted` or lastProgress; the caller's Account and Touch correct them.
    stream.cutter.Reset();
    stream.held.clear();
    stream.heldBytes = 0;
    stream.nextOffset = kOrigin;
    stream.nextSeq = seq;
    stream.finOffset = 0;
    stream.holeSince = now;
    stream.synSeen = stream.finSeen = stream.closed = false;
}

void SipTcpStreams::Close(Stream& stream)
{
    stream.cutter.Reset(); // an unfinished message stays unfinished
    stream.held.clear();
    stream.heldBytes = 0;
    stream.closed = true;
}

void SipTcpStreams::Touch(StreamRef stream, int64_t now)
{
    stream->lastProgress = now;
    // The splice moves the node to the front without invalidating the iterator kept in index_.
    streams_.splice(streams_.begin(), streams_, stream);
}

size_t SipTcpStreams::StreamBytes(const Stream& stream)
{
    // Example: ten held 1-byte segments count 10 + 10 × 96 = 970, plus what the cutter buffers.
    return stream.cutter.Buffered() + stream.heldBytes + stream.held.size() * kHeldOverhead;
}

void SipTcpStreams::Account(Stream& stream)
{
    const size_t bytes = StreamBytes(stream);
    total_ = total_ - stream.accounted + bytes;
    stream.accounted = bytes;
}

// Walks from the back and stops at the first stream still within kExpiryMicros. The streams before
// that one in the list are taken as fresher. `keep` is stepped over rather than removed.
void SipTcpStreams::ExpireIdle(int64_t now, StreamRef keep)
{
    auto end = streams_.end();
    while (end != streams_.begin()) {
        const StreamRef last = std::prev(end);
        if (now - last->lastProgress <= kExpiryMicros)
            return;
        if (last == keep)
            end = last;
        else
            Remove(last);
    }
}

void SipTcpStreams::LimitTotal(StreamRef keep)
{
    while (total_ > kMaxTotalBytes && !streams_.empty() && std::prev(streams_.end()) != keep)
        Remove(std::prev(streams_.end()));
}

void SipTcpStreams::Accept(StreamRef ref, uint32_t seq, const uint8_t* bytes, size_t length, int64_t now,
                           Output& out)
{
    Stream& stream = *ref;
    // Serial arithmetic: how far this segment starts from the next byte expected.
    int64_t delta = static_cast<int32_t>(seq - stream.nextSeq);
    if (delta < 0) {
        // Bytes already in (a retransmission, or one overlapping the stream's end).
        if (static_cast<uint64_t>(-delta) >= length)
            return;
        bytes += -delta;
        length -= static_cast<size_t>(-delta);
        delta = 0;
    }
    bool progress = false;
    if (delta == 0) {
        Deliver(stream, bytes, length, out);
        Drain(stream, out);
        // Whatever is still held after the drain is behind a new hole, so its wait starts now.
        if (!stream.held.empty())
            stream.holeSince = now;
        progress = true;
    } else {
        progress = Hold(stream, stream.nextOffset + static_cast<uint64_t>(delta), bytes, length, now);
    }
    // Each SkipHole delivers or drops at least the first held segment, so this loop ends.
    while (MustSkipHole(stream, now))
        SkipHole(stream, now, out);
    // A duplicate held segment is no progress, so the stream does not move to the front.
    if (progress)
        Touch(ref, now);
}

bool SipTcpStreams::Hold(Stream& stream, uint64_t offset, const uint8_t* bytes, size_t length, int64_t now)
{
    if (stream.held.empty())
        stream.holeSince = now;
    const auto [at, added] = stream.held.try_emplace(offset);
    // Only an exact offset match is a duplicate; a longer copy replaces a shorter one. Overlaps at
    // other offsets are both kept and trimmed in Drain.
    if (!added) {
        if (at->second.size() >= length)
            return false; // held already
        stream.heldBytes -= at->second.size();
    }
    at->second.assign(bytes, bytes + length);
    stream.heldBytes += length;
    return true;
}

void SipTcpStreams::Deliver(Stream& stream, const uint8_t* bytes, size_t length, Output& out)
{
    stream.cutter.Push(bytes, length, out.store, out.completed);
    stream.nextSeq += static_cast<uint32_t>(length);
    stream.nextOffset += length;
}

void SipTcpStreams::Drain(Stream& stream, Output& out)
{
    while (!stream.held.empty()) {
        const auto first = stream.held.begin();
        // Stops at a hole; a segment that lies wholly before nextOffset is dropped without
        // delivery.
        if (first->first > stream.nextOffset)
            return;
        const std::vector<uint8_t>& bytes = first->second;
        const uint64_t end = first->first + bytes.size();
        if (end > stream.nextOffset) {
            // Example: nextOffset O+100 and a 50-byte segment at O+80 give already 20, so 30 bytes
            // are delivered.
            const size_t already = static_cast<size_t>(stream.nextOffset - first->first);
            Deliver(stream, bytes.data() + already, bytes.size() - already, out);
        }
        // Subtracted before the erase, because `bytes` refers into the erased node.
        stream.heldBytes -= bytes.size();
        stream.held.erase(first);
    }
}

bool SipTcpStreams::MustSkipHole(const Stream& stream, int64_t now) const
{
    if (stream.held.empty())
        return false;
    const auto& last = *stream.held.rbegin();
    const uint64_t heldEnd = last.first + last.second.size();
    // Held offsets lie past nextOffset after every Drain, so this difference cannot wrap.
    return heldEnd - stream.nextOffset > kMaxStreamBytes || stream.held.size() > kMaxHeldSegments ||
           StreamBytes(stream) > kMaxStreamBytes || now - stream.holeSince > kExpiryMicros;
}

void SipTcpStreams::SkipHole(Stream& stream, int64_t now, Output& out)
{
    // The bytes before the first held segment are taken as lost.
    const uint64_t resume = stream.held.begin()->first;
    // The cutter drops its unfinished message. nextSeq moves by as much as nextOffset, which keeps
    // the pair in step.
    stream.cutter.Gap();
    stream.nextSeq += static_cast<uint32_t>(resume - stream.nextOffset);
    stream.nextOffset = resume;
    Drain(stream, out);
    // Segments behind a further hole get a fresh timeout.
    stream.holeSince = now;
}

} // namespace AnalyzerProject
