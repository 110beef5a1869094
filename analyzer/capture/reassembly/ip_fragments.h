// IPv4 and IPv6 datagrams put back together from their fragments, by source, destination,
// protocol and identification: fragments in any order, duplicates, the datagram complete at
// the frame that brings its last missing piece. Bounded: a datagram is at most 64 KiB, only
// so many are pending at once, pending pieces expire by capture time, and an overlap with
// different bytes refuses the datagram.
//
// The fragment is read at the innermost IP header that the decoder built from real header
// bytes: the chain's last IPv4 or IPv6 node, but never one behind a later fragment (the
// decoder reads a later IPv4 fragment's data as if it began with a header). Only UDP
// datagrams are kept; an unfragmented frame costs one walk of its chain.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "capture/reassembly/payload_store.h"
#include "capture/reassembly/reassembled_payload.h"
#include "quarvel.h"

namespace AnalyzerProject {

inline uint16_t FragmentRead16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The innermost IP header of the chain when it is a fragment (IPv4 with "more fragments" or
// a non-zero offset; IPv6 with a fragment header, given in `fragmentHeader`); null
// otherwise. Stops at a later IPv4 fragment: the nodes after it were decoded from fragment
// data. Inline: it runs for every frame.
inline const HeaderNode* InnermostIpFragment(const QvrPacket& frame, const HeaderNode*& fragmentHeader)
{
    const HeaderNode* ip = nullptr;
    const HeaderNode* ipv6Fragment = nullptr;
    bool fragment = false;
    fragmentHeader = nullptr;
    if (!frame.data)
        return nullptr;
    auto inside = [&frame](const HeaderNode& node, uint32_t size) {
        return node.offset <= frame.length && frame.length - node.offset >= size;
    };
    for (const HeaderNode* node = frame.head; node; node = node->next) {
        if (node->kind == HN_IPV4) {
            if (!inside(*node, 20))
                break;
            const uint16_t field = FragmentRead16(frame.data + node->offset + 6) & 0x3FFF; // MF and offset
            ip = node;
            ipv6Fragment = nullptr;
            fragment = field != 0;
            if (field & 0x1FFF)
                break;
        } else if (node->kind == HN_IPV6) {
            if (!inside(*node, 40))
                break;
            ip = node;
            ipv6Fragment = nullptr;
            fragment = false;
        } else if (node->kind == HN_IPV6_FRAGMENT && ip && ip->kind == HN_IPV6 && !ipv6Fragment) {
            if (!inside(*node, 8))
                break;
            ipv6Fragment = node;
            fragment = true;
        }
    }
    if (!fragment)
        return nullptr;
    fragmentHeader = ipv6Fragment;
    return ip;
}

// Whether the frame's innermost IP header is a fragment: a first fragment's UDP payload in
// the chain is then only the datagram's beginning, and the datagram comes whole (if ever)
// with the frame that completes it.
inline bool CarriesIpFragment(const QvrPacket& frame)
{
    const HeaderNode* fragmentHeader = nullptr;
    return InnermostIpFragment(frame, fragmentHeader) != nullptr;
}

class IpFragments {
public:
    static constexpr uint32_t kMaxDatagram = 65535;      // bytes after the IP header(s)
    static constexpr size_t kMaxPending = 1024;          // datagrams pending at once
    static constexpr int64_t kExpiryMicros = 30'000'000; // pending pieces live 30 s

    // When `frame` is a fragment that completes a UDP datagram, adds the datagram's whole
    // UDP payload (kept in `store`) to `completed`.
    void Feed(const QvrPacket& frame, PayloadStore& store, std::vector<ReassembledPayload>& completed);
    void Clear();

    // Datagrams pending now (refused ones included, until they expire).
    size_t Pending() const { return pending_.size(); }

private:
    struct Key {
        std::array<uint8_t, 16> source;
        std::array<uint8_t, 16> destination;
        uint32_t identification;
        uint8_t protocol;
        uint8_t version; // 4 or 6
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    struct Age {
        Key key;
        int64_t firstSeen; // capture time of the datagram's first fragment (µs)
    };
    struct Range {
        uint32_t begin, end;
    };
    struct Datagram {
        std::vector<uint8_t> bytes;  // the fragmentable part as far as received
        std::vector<Range> received; // sorted, disjoint, not touching
        uint32_t total = 0;          // known once the last fragment came; 0 before
        bool refused = false;        // an overlap with different bytes, or oversize
        std::list<Age>::iterator age;
    };
    // One fragment as read from its frame.
    struct Piece {
        Key key;
        uint32_t offset;
        bool more;
        const uint8_t* bytes;
        uint32_t length;
    };

    static bool ReadPiece(const QvrPacket& frame, Piece& piece);
    // Adds the piece; false when it refuses the datagram.
    static bool Add(Datagram& datagram, const Piece& piece);
    static bool Whole(const Datagram& datagram);
    void Expire(int64_t now);
    void Drop(std::unordered_map<Key, Datagram, KeyHash>::iterator it);

    std::unordered_map<Key, Datagram, KeyHash> pending_;
    std::list<Age> ages_; // in order of arrival: oldest first
};

} // namespace AnalyzerProject
