// The media endpoints ("address:port") that SDP bodies of an analysis announced. The SIP
// viewer fills it; the RTP spy, which sees each packet right after it, reads it. It lives
// as long as the analysis: page resets leave it alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace AnalyzerProject {

// The endpoints in the order they were first added, each with the packet index the adding
// thread was filing, for a copy kept by pages that follow on another thread (the second
// group of the two-thread replay). One thread appends, one other thread reads.
class SdpEndpointJournal {
public:
    struct Entry {
        uint64_t packet;
        std::string endpoint;
    };

    // Adding side: the packet index the following additions belong to.
    void SetPacket(uint64_t packet) { packet_ = packet; }
    void Append(std::string_view endpoint)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back({packet_, std::string(endpoint)});
        count_.store(entries_.size(), std::memory_order_release);
    }

    // Reading side: entries from `from` on, once there are any; endpoints are rare, so the
    // lock is taken only when the count has moved.
    size_t Count() const { return count_.load(std::memory_order_acquire); }
    void CopyFrom(size_t from, std::vector<Entry>& out) const
    {
        std::lock_guard lock(mutex_);
        out.insert(out.end(), entries_.begin() + static_cast<std::ptrdiff_t>(from), entries_.end());
    }

private:
    uint64_t packet_ = 0;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::atomic<size_t> count_{0};
};

class SdpEndpoints {
public:
    // Adding a text already there changes nothing.
    void Add(std::string_view endpoint)
    {
        if (set_.emplace(endpoint).second && journal_)
            journal_->Append(endpoint);
    }
    bool Contains(const std::string& endpoint) const { return set_.count(endpoint) != 0; }
    size_t Size() const { return set_.size(); }
    const std::unordered_set<std::string>& All() const { return set_; }

    // Every endpoint added from now on is also appended there (null: no longer); set while
    // nothing adds.
    void SetJournal(SdpEndpointJournal* journal) { journal_ = journal; }

private:
    std::unordered_set<std::string> set_;
    SdpEndpointJournal* journal_ = nullptr;
};

} // namespace AnalyzerProject
