// SIP messages cut from TCP connections: each connection's byte stream in sequence order
// (retransmitted and reordered segments, CR LF keep-alives), cut by the start line, the
// blank line and Content-Length (compact "l:" too); each message completes at the frame
// that brings its last byte. A gap (a segment never captured) resynchronises at the next
// start line. Bounded: a cap per connection buffer and on connections pending at once;
// pending bytes expire by capture time.
//
// A stream is one direction of a connection, keyed by the innermost IP header's addresses
// and the TCP ports (IPv4 and IPv6, tunnels included). Its bytes reach the cutter exactly
// once, in sequence order (serial arithmetic, so the sequence number may wrap): a segment
// ahead of the next expected byte is held until the hole before it fills. The hole is given
// up (a gap: the unfinished message is dropped, the cutter resynchronises and the held bytes
// follow) when the held bytes reach beyond kMaxStreamBytes, when more than kMaxHeldSegments
// wait, or when it stays open kExpiryMicros of capture time.
//
// A SYN (a new initial sequence number) restarts a stream; a FIN ends it once the bytes
// before it are in, an RST ends both directions. An ended stream ignores its late
// retransmissions until it expires or a SYN restarts it. Streams without progress for
// kExpiryMicros of capture time go, as does the oldest when kMaxStreams are kept or when
// all streams together hold more than kMaxTotalBytes.
//
// Frames that are not TCP, and TCP segments without payload, SYN, FIN or RST, return after
// a look at the innermost header node.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <unordered_map>
#include <vector>

#include "capture/reassembly/payload_store.h"
#include "capture/reassembly/reassembled_payload.h"
#include "capture/reassembly/sip_message_cutter.h"
#include "quarvel.h"

namespace AnalyzerProject {

class SipTcpStreams {
public:
    static constexpr size_t kMaxStreamBytes = SipMessageCutter::kMaxMessage; // held + unfinished
    static constexpr size_t kMaxHeldSegments = 1024;
    static constexpr size_t kMaxStreams = 4096;
    static constexpr size_t kMaxTotalBytes = 64 * 1024 * 1024;
    static constexpr int64_t kExpiryMicros = 30 * 1000000LL;

    // When `frame` is a TCP segment with payload, adds every SIP message it completes (kept
    // in `store`) to `completed`, in stream order.
    void Feed(const QvrPacket& frame, PayloadStore& store, std::vector<ReassembledPayload>& completed);
    void Clear();

    // Streams kept (ended ones included), and the bytes they hold (with the upkeep of held
    // segments).
    size_t StreamCount() const { return index_.size(); }
    size_t BufferedBytes() const { return total_; }

private:
    struct Key {
        std::array<uint8_t, 16> src{};
        std::array<uint8_t, 16> dst{};
        uint16_t srcPort = 0;
        uint16_t dstPort = 0;
        uint8_t family = 0; // 4 or 6
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    struct Segment;

    struct Stream {
        Key key;
        SipMessageCutter cutter;
        std::map<uint64_t, std::vector<uint8_t>> held; // segments ahead, by stream offset
        size_t heldBytes = 0;
        uint64_t nextOffset = 0; // stream offset of the next byte in order
        uint32_t nextSeq = 0;    // and its sequence number
        uint32_t synSeq = 0;
        uint64_t finOffset = 0;  // where the FIN is, once seen
        int64_t lastProgress = 0; // capture time (µs) of the last new byte or SYN
        int64_t holeSince = 0;    // since when the first held segment waits
        size_t accounted = 0;     // bytes of this stream counted in total_
        bool synSeen = false;
        bool finSeen = false;
        bool closed = false;
    };
    using StreamList = std::list<Stream>; // the most recent progress first
    using StreamRef = StreamList::iterator;

    struct Output {
        PayloadStore& store;
        std::vector<ReassembledPayload>& completed;
    };

    StreamRef Create(const Key& key, int64_t now);
    void Remove(StreamRef stream);
    void Restart(Stream& stream, uint32_t seq, int64_t now);
    void Close(Stream& stream);
    void Touch(StreamRef stream, int64_t now);
    static size_t StreamBytes(const Stream& stream); // held, unfinished and held segments' upkeep
    void Account(Stream& stream);
    void ExpireIdle(int64_t now, StreamRef keep);
    void LimitTotal(StreamRef keep);

    // The payload bytes of a segment into `stream`, in order.
    void Accept(StreamRef stream, uint32_t seq, const uint8_t* bytes, size_t length, int64_t now, Output& out);
    bool Hold(Stream& stream, uint64_t offset, const uint8_t* bytes, size_t length, int64_t now);
    void Deliver(Stream& stream, const uint8_t* bytes, size_t length, Output& out);
    void Drain(Stream& stream, Output& out);
    void SkipHole(Stream& stream, int64_t now, Output& out);
    bool MustSkipHole(const Stream& stream, int64_t now) const;

    StreamList streams_;
    std::unordered_map<Key, StreamRef, KeyHash> index_;
    size_t total_ = 0;
};

} // namespace AnalyzerProject
