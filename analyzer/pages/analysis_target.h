// The page logic objects of one analysis as the dispatcher's target: every delivered packet
// goes to all of them, always in page order, and a reset clears them in that order.
// Whoever builds the pages (the pages object from the pages table, tools, tests) passes
// them in.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "capture/packet_target.h"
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
        for (PageLogic* page : pages_)
            page->Deliver(packet);
        if (afterDelivery)
            afterDelivery(packet);
    }
    void ResetPages() override
    {
        for (PageLogic* page : pages_)
            page->Reset();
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
};

} // namespace AnalyzerProject
