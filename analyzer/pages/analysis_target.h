// The page logic objects of one analysis as the dispatcher's target: every delivered packet
// goes through the reassembler, then to all of them with what it completes, always in page
// order; a reset clears them in that order, then the reassembler.
// Whoever builds the pages (the pages object from the pages table, tools, tests) passes
// them in.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "capture/packet_target.h"
#include "capture/reassembly/reassembler.h"
#include "pages/page_logic.h"

namespace AnalyzerProject {

class AnalysisTarget : public PacketTarget {
public:
    // The pages must outlive the target; they may be constructed after it (only their
    // addresses are kept here).
    explicit AnalysisTarget(std::vector<PageLogic*> pages) : pages_(std::move(pages)) {}
    AnalysisTarget(const AnalysisTarget&) = delete;
    AnalysisTarget& operator=(const AnalysisTarget&) = delete;

    // Runs on the thread that owns the target (the user-interface thread).
    void DeliverPacket(const QvrPacket& packet) override
    {
        const std::span<const ReassembledPayload> completed = reassembler_.Feed(packet);
        for (PageLogic* page : pages_)
            page->Deliver(packet, completed);
        if (afterDelivery)
            afterDelivery(packet);
    }
    void ResetPages() override
    {
        for (PageLogic* page : pages_)
            page->Reset();
        // The pages let go of every completed payload first.
        reassembler_.Reset();
    }

    // Tells every page whether the delivered packets are all there will be.
    void SetDeliveryEnded(bool ended)
    {
        for (PageLogic* page : pages_)
            page->SetDeliveryEnded(ended);
    }
    int PageCount() const { return static_cast<int>(pages_.size()); }
    PageLogic& Page(int index) const { return *pages_[static_cast<size_t>(index)]; }

    // Runs once a packet has reached every page (measurements and tests watch the
    // delivery with it).
    std::function<void(const QvrPacket&)> afterDelivery;

protected:
    AnalysisTarget() = default;
    void AddPage(PageLogic* page) { pages_.push_back(page); }

private:
    std::vector<PageLogic*> pages_;
    Reassembler reassembler_;
};

} // namespace AnalyzerProject
