// A target of four pages that only count: what each page received since the start, its
// resets, and packets that did not reach the pages in the page order. The replay tool,
// dispatcher tests and the pipeline benchmark use it to watch the delivery itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "pages/analysis_target.h"

namespace AnalyzerProject {

class CountingTarget : public AnalysisTarget {
public:
    enum Page { PacketViewer, SipViewer, RtpSpy, Statistic, PageCount };
    static constexpr const char* kPageNames[PageCount] = {"Packet Viewer", "SIP Viewer", "RTP Spy", "Statistic"};

    CountingTarget() : AnalysisTarget({&pages_[0], &pages_[1], &pages_[2], &pages_[3]})
    {
        for (int p = 0; p < PageCount; ++p) {
            pages_[p].owner = this;
            pages_[p].page = static_cast<Page>(p);
        }
    }

    uint64_t Packets(Page page) const { return pages_[page].packets; }
    uint64_t Resets(Page page) const { return pages_[page].resets; }
    uint64_t OutOfOrder() const { return outOfOrder_; }
    // Runs after the last page has counted a packet.
    std::function<void()> afterPacket;

private:
    struct CountingPage : PageLogic {
        CountingTarget* owner = nullptr;
        Page page = PacketViewer;
        uint64_t packets = 0;
        uint64_t resets = 0;

        const char* Title() const override { return kPageNames[page]; }
        void WriteReport(std::FILE* out) const override
        {
            std::fprintf(out, "packets\t%llu\n", static_cast<unsigned long long>(packets));
        }
        void AddPacket(const QvrPacket&) override { owner->Count(page); }
        void Clear() override { ++resets; }
    };

    void Count(Page page)
    {
        if (page != expected_)
            ++outOfOrder_;
        ++pages_[page].packets;
        expected_ = static_cast<Page>((page + 1) % PageCount);
        if (page == Statistic && afterPacket)
            afterPacket();
    }

    std::array<CountingPage, PageCount> pages_;
    uint64_t outOfOrder_ = 0;
    Page expected_ = PacketViewer;
};

} // namespace AnalyzerProject
