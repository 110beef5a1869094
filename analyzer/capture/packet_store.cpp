/*
 * Stores packet records compactly. Make fills the next slot of a 65536-record block, interns the
 * packet's header chain so that equal chains share one run of nodes, and either points at frame
 * bytes the caller owns or copies them into 1 MiB byte blocks. Publish then raises the count
 * readers see, Unmake drops records not yet published, and Clear frees every block so the next
 * call allocates afresh.
 */
#include "capture/packet_store.h"

#include <cstring>
#include <new>

namespace AnalyzerProject {

PacketStore::PacketStore() = default;
PacketStore::~PacketStore() { Clear(); }

// Hashes exactly what ChainEqual compares (each node's kind, length and offset, in order), so a
// borrowed chain and its kept copy hash alike even though their next pointers differ; the final
// shift folds high bits into the low ones.
size_t PacketStore::ChainHash::operator()(const HeaderNode* head) const
{
    uint64_t h = 1469598103934665603ull;
    for (const HeaderNode* n = head; n; n = n->next) {
        h = (h ^ static_cast<uint32_t>(n->kind)) * 1099511628211ull;
        h = (h ^ n->length) * 1099511628211ull;
        h = (h ^ n->offset) * 1099511628211ull;
    }
    return static_cast<size_t>(h ^ (h >> 29));
}

bool PacketStore::ChainEqual::operator()(const HeaderNode* a, const HeaderNode* b) const
{
    for (; a && b; a = a->next, b = b->next)
        if (a->kind != b->kind || a->length != b->length || a->offset != b->offset)
            return false;
    // Equal only when both chains ended together, so a chain that is a prefix of the other does
    // not match.
    return !a && !b;
}

// Null with a non-null head means failure (a chain longer than a node block, or no memory); Make
// tells that apart from an empty chain by testing packet.head.
HeaderNode* PacketStore::Intern(const HeaderNode* head, HeaderNode** tail)
{
    if (!head) {
        *tail = nullptr;
        return nullptr;
    }
    HeaderNode* kept = nullptr;
    if (const auto found = chains_.find(head); found != chains_.end()) {
        kept = const_cast<HeaderNode*>(*found);
    } else {
        size_t length = 0;
        for (const HeaderNode* n = head; n; n = n->next)
            ++length;
        // A chain's nodes lie side by side in one node block.
        if (length > kNodeBlock)
            return nullptr;
        // nodeUsed_ starts at kNodeBlock, so the first chain allocates a block; a chain that does
        // not fit in what is left starts a new block, e.g. 4090 used plus 8 nodes, and the old
        // block's tail stays unused.
        if (nodeUsed_ + length > kNodeBlock) {
            nodeBlocks_.emplace_back(new (std::nothrow) HeaderNode[kNodeBlock]);
            if (!nodeBlocks_.back()) {
                // Drops the null entry so that back() is always a real block.
                nodeBlocks_.pop_back();
                return nullptr;
            }
            nodeUsed_ = 0;
        }
        HeaderNode* nodes = nodeBlocks_.back().get() + nodeUsed_;
        size_t i = 0;
        for (const HeaderNode* n = head; n; n = n->next, ++i)
            nodes[i] = {n->kind, n->length, n->offset, i + 1 < length ? &nodes[i + 1] : nullptr};
        nodeUsed_ += length;
        chains_.insert(nodes);
        kept = nodes;
    }
    HeaderNode* last = kept;
    while (last->next)
        last = last->next;
    *tail = last;
    return kept;
}

uint8_t* PacketStore::CopyBytes(const uint8_t* bytes, uint32_t length)
{
    uint8_t* to = nullptr;
    if (length > kByteBlock / 4) {
        // A large frame gets a block of its own, placed before the block being filled.
        std::unique_ptr<uint8_t[]> own(new (std::nothrow) uint8_t[length]);
        if (!own)
            return nullptr;
        to = own.get();
        // Inserting before the last block keeps back() as the block being filled, so small copies
        // carry on there.
        byteBlocks_.insert(byteBlocks_.empty() ? byteBlocks_.end() : byteBlocks_.end() - 1, std::move(own));
        byteBytes_ += length;
    } else {
        if (byteUsed_ + length > kByteBlock) {
            std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kByteBlock]);
            if (!block)
                return nullptr;
            byteBlocks_.push_back(std::move(block));
            byteBytes_ += kByteBlock;
            byteUsed_ = 0;
        }
        to = byteBlocks_.back().get() + byteUsed_;
        // Advances by a multiple of 8 so each copy starts 8-aligned, e.g. a 61-byte frame takes
        // 64.
        byteUsed_ += (length + 7) & ~size_t{7};
    }
    std::memcpy(to, bytes, length);
    return to;
}

const QvrPacket* PacketStore::Make(const QvrPacket& packet, const uint8_t* frame)
{
    if (!packet.data || packet.length == 0)
        return nullptr;
    // The first load keeps normal runs from writing the shared counter; only a positive count is
    // decremented and fails this Make.
    if (failures_.load(std::memory_order_relaxed) > 0 && failures_.fetch_sub(1, std::memory_order_relaxed) > 0)
        return nullptr;
    if (!blocks_) {
        blocks_.reset(new (std::nothrow) QvrPacket*[kMaxBlocks]());
        if (!blocks_)
            return nullptr;
    }
    // The upper 16 bits of made_ pick the block and the lower 16 the slot: made_ 70000 is block 1,
    // slot 4464.
    const uint32_t block = made_ >> kBlockBits;
    if (block >= kMaxBlocks)
        return nullptr;
    if (block >= blockCount_) {
        blocks_[block] = new (std::nothrow) QvrPacket[kBlockSize];
        if (!blocks_[block])
            return nullptr;
        blockCount_ = block + 1;
    }
    QvrPacket& record = blocks_[block][made_ & kBlockMask];
    record.ts_sec = packet.ts_sec;
    record.ts_usec = packet.ts_usec;
    record.length = packet.length;
    record.head = Intern(packet.head, &record.tail);
    if (packet.head && !record.head)
        return nullptr;
    record.data = frame ? const_cast<uint8_t*>(frame) : CopyBytes(packet.data, packet.length);
    if (!record.data)
        return nullptr;
    // made_ rises only once every step succeeded, so a failed Make leaves its slot to be
    // overwritten by the next one.
    ++made_;
    return &record;
}

void PacketStore::Publish(uint32_t n)
{
    // Clamped to made_, so publishing more than was made shows only what exists.
    count_ = std::min(made_, count_ + n);
}

void PacketStore::Unmake()
{
    // Only record slots are reused; bytes and nodes already taken stay until Clear.
    made_ = count_;
}

void PacketStore::CopyOut(uint32_t first, uint32_t n, const QvrPacket** out) const
{
    for (uint32_t i = 0; i < n; ++i)
        out[i] = (*this)[first + i];
}

void PacketStore::Clear()
{
    for (uint32_t b = 0; b < blockCount_; ++b) {
        delete[] blocks_[b];
        blocks_[b] = nullptr;
    }
    blockCount_ = 0;
    made_ = count_ = 0;
    byteBlocks_.clear();
    // shrink_to_fit and rehash(0) give the memory back, and the full fill marks make the next copy
    // or chain allocate a new block.
    byteBlocks_.shrink_to_fit();
    byteUsed_ = kByteBlock;
    byteBytes_ = 0;
    chains_.clear();
    chains_.rehash(0);
    nodeBlocks_.clear();
    nodeBlocks_.shrink_to_fit();
    nodeUsed_ = kNodeBlock;
}

uint64_t PacketStore::HeapBytes() const
{
    // A table entry: the key, the link and the cached hash, plus its bucket slot.
    constexpr uint64_t kTableEntry = 3 * sizeof(void*) + sizeof(void*);
    // Counts whole record and node blocks, not only used slots, and every byte allocated for
    // copies.
    return uint64_t{blockCount_} * kBlockSize * sizeof(QvrPacket) + byteBytes_ +
           uint64_t{nodeBlocks_.size()} * kNodeBlock * sizeof(HeaderNode) + chains_.size() * kTableEntry;
}

} // namespace AnalyzerProject
