// A target of pages that only count, one per page of a pages table and titled like it: what
// each page received since the start, its resets, and packets that did not reach the pages
// in the page order. The replay tool, dispatcher tests and the pipeline benchmark use it to
// watch the delivery itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "pages/analysis_target.h"
#include "pages/page_module.h"

namespace AnalyzerProject {

class CountingTarget : public AnalysisTarget {
public:
    explicit CountingTarget(std::span<const PageModule> modules)
    {
        for (const PageModule& module : modules) {
            pages_.push_back(std::make_unique<CountingPage>(*this, module.title, static_cast<int>(pages_.size())));
            AddPage(pages_.back().get());
        }
    }

    const char* Title(int page) const { return pages_[static_cast<size_t>(page)]->title; }
    uint64_t Packets(int page) const { return pages_[static_cast<size_t>(page)]->packets; }
    uint64_t Resets(int page) const { return pages_[static_cast<size_t>(page)]->resets; }
    uint64_t OutOfOrder() const { return outOfOrder_; }
    // Runs after the last page has counted a packet.
    std::function<void()> afterPacket;

private:
    struct CountingPage : PageLogic {
        CountingPage(CountingTarget& owner, const char* title, int index) : owner(owner), title(title), index(index)
        {
        }
        CountingTarget& owner;
        const char* title;
        int index;
        uint64_t packets = 0;
        uint64_t resets = 0;

        const char* Title() const override { return title; }
        void WriteReport(std::FILE* out) const override
        {
            std::fprintf(out, "packets\t%llu\n", static_cast<unsigned long long>(packets));
        }
        void AddPacket(const QvrPacket&) override { owner.Count(index); }
        void Clear() override { ++resets; }
    };

    void Count(int page)
    {
        if (page != expected_)
            ++outOfOrder_;
        ++pages_[static_cast<size_t>(page)]->packets;
        const int last = static_cast<int>(pages_.size()) - 1;
        expected_ = page == last ? 0 : page + 1;
        if (page == last && afterPacket)
            afterPacket();
    }

    std::vector<std::unique_ptr<CountingPage>> pages_;
    uint64_t outOfOrder_ = 0;
    int expected_ = 0;
};

} // namespace AnalyzerProject
