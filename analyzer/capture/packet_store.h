// The records of a capture session's stored packets, kept compactly: records in large
// blocks (no allocation per packet), header chains interned (packets with the same chain,
// such as every frame of an RTP stream of one packet size, share one copy of its nodes),
// and frame bytes either where the caller says they already live (a mapped capture file)
// or copied into large blocks. A stored record is a plain QvrPacket whose chain any reader
// walks as usual; nodes are never written after they are made, so sharing them is
// invisible to readers that only read.
//
// One writer at a time makes records (Make), and makes them visible with Publish; readers
// read records below the published count. The count itself is guarded by the session's
// store lock, as the session's other store fields are; a record below it never moves or
// changes until Clear. Clear runs only while no one makes or reads records.
#pragma once

#include <quarvel.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace AnalyzerProject {

class PacketStore {
public:
    PacketStore();
    ~PacketStore();
    PacketStore(const PacketStore&) = delete;
    PacketStore& operator=(const PacketStore&) = delete;

    // A record for `packet` after the last one made, not yet visible to readers: its
    // frame at `frame` (bytes that outlive the store, such as a mapped file's) or, with
    // a null `frame`, a copy of the packet's own bytes. Null when memory ran out, or the
    // store is full (4G records).
    const QvrPacket* Make(const QvrPacket& packet, const uint8_t* frame);
    // Makes the first `n` records made but not yet published visible (call under the lock).
    void Publish(uint32_t n);
    // Forgets the records made but not yet published (their space is reused).
    void Unmake();
    uint32_t Made() const { return made_; }

    uint32_t size() const { return count_; }
    const QvrPacket* operator[](uint32_t i) const { return &blocks_[i >> kBlockBits][i & kBlockMask]; }
    // Records first .. first+n-1 (all below size()) into `out`.
    void CopyOut(uint32_t first, uint32_t n, const QvrPacket** out) const;

    void Clear();

    // Heap the store holds now: record blocks, copied frames, interned chains and the
    // interning table. Frames in a mapping are not counted here.
    uint64_t HeapBytes() const;
    // How many distinct chains are kept (for measurements).
    size_t ChainCount() const { return chains_.size(); }

    // Tests: the next `count` records of any store fail to be made, as when memory runs out.
    static void FailNextMakes(int count) { failures_.store(count, std::memory_order_relaxed); }

private:
    static constexpr uint32_t kBlockBits = 16;
    static constexpr uint32_t kBlockSize = 1u << kBlockBits;
    static constexpr uint32_t kBlockMask = kBlockSize - 1;
    static constexpr uint32_t kMaxBlocks = 1u << 16;
    static constexpr size_t kByteBlock = size_t{1} << 20;
    static constexpr size_t kNodeBlock = 4096; // nodes per node block

    static inline std::atomic<int> failures_{0};
    HeaderNode* Intern(const HeaderNode* head, HeaderNode** tail);
    uint8_t* CopyBytes(const uint8_t* bytes, uint32_t length);

    struct ChainHash {
        size_t operator()(const HeaderNode* head) const;
    };
    struct ChainEqual {
        bool operator()(const HeaderNode* a, const HeaderNode* b) const;
    };

    // Block pointers, allocated once (untouched entries cost no memory): a block's
    // address is written before any record in it is published, and never moves.
    std::unique_ptr<QvrPacket*[]> blocks_;
    uint32_t blockCount_ = 0;
    uint32_t made_ = 0;
    uint32_t count_ = 0;

    std::vector<std::unique_ptr<uint8_t[]>> byteBlocks_;
    size_t byteUsed_ = kByteBlock; // in the last byte block
    uint64_t byteBytes_ = 0;       // allocated for copies

    std::vector<std::unique_ptr<HeaderNode[]>> nodeBlocks_;
    size_t nodeUsed_ = kNodeBlock;
    // Kept chains by content; a lookup compares the incoming (borrowed) chain with them.
    std::unordered_set<const HeaderNode*, ChainHash, ChainEqual> chains_;
};

} // namespace AnalyzerProject
