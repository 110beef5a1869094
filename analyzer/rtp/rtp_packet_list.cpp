#include "rtp/rtp_packet_list.h"

#include <new>

namespace AnalyzerProject {

// A chunk header followed by its entries. The first chunk is small (a stream may have a
// few packets only), later ones hold a fixed number, so the unused tail is small against
// the stream.
struct RtpPacketList::Chunk {
    std::atomic<Chunk*> next{nullptr};
    size_t capacity;
    RTP_Packet* Entries() { return reinterpret_cast<RTP_Packet*>(this + 1); }
    const RTP_Packet* Entries() const { return reinterpret_cast<const RTP_Packet*>(this + 1); }
};

namespace {
constexpr size_t kFirstChunk = 16;
constexpr size_t kChunk = 128;
} // namespace

size_t RtpPacketList::ChunkCapacity(size_t chunkNumber) { return chunkNumber == 0 ? kFirstChunk : kChunk; }

RtpPacketList::~RtpPacketList()
{
    for (Chunk* c : chunks_) {
        c->~Chunk();
        ::operator delete(c);
    }
}

void RtpPacketList::Grow()
{
    const size_t capacity = ChunkCapacity(chunks_.size());
    void* raw = ::operator new(sizeof(Chunk) + capacity * sizeof(RTP_Packet));
    Chunk* chunk = new (raw) Chunk;
    chunk->capacity = capacity;
    chunks_.reserve(chunks_.size() + 1);
    // Linked before its first entry becomes visible through the count.
    if (chunks_.empty())
        head_.store(chunk, std::memory_order_release);
    else
        chunks_.back()->next.store(chunk, std::memory_order_release);
    chunks_.push_back(chunk);
    tail_ = chunk->Entries();
    tailCapacity_ = static_cast<uint32_t>(capacity);
    lastFill_ = 0;
}

const RTP_Packet& RtpPacketList::At(size_t index) const
{
    if (index < kFirstChunk)
        return chunks_[0]->Entries()[index];
    const size_t rest = index - kFirstChunk;
    return chunks_[1 + rest / kChunk]->Entries()[rest % kChunk];
}

RtpPacketList::Cursor::Cursor(const RtpPacketList& list) : list_(&list), chunk_(nullptr) {}

const RTP_Packet* RtpPacketList::Cursor::Next(size_t limit)
{
    if (index_ >= limit || index_ >= list_->Size())
        return nullptr;
    auto* chunk = static_cast<const Chunk*>(chunk_);
    if (!chunk) {
        chunk = list_->head_.load(std::memory_order_acquire);
        inChunk_ = 0;
    } else if (inChunk_ == chunk->capacity) {
        chunk = chunk->next.load(std::memory_order_acquire);
        inChunk_ = 0;
    }
    if (!chunk)
        return nullptr;
    chunk_ = chunk;
    ++index_;
    return &chunk->Entries()[inChunk_++];
}

} // namespace AnalyzerProject
