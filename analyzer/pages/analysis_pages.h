// The pages of one analysis, made from a pages table in its order, as the dispatcher's
// target. The analysis window and the headless report each own one of these: the window's
// page views observe these very objects, and the report prints their sections, so the
// report is what the window shows.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "pages/analysis_context.h"
#include "pages/analysis_target.h"
#include "pages/page_module.h"

namespace AnalyzerProject {

// Whether the pages are fed on one thread (the window, every mode but the report), or in
// two groups on two threads by the two-thread replay (pages/two_group_replay.h).
enum class PageThreads { One, Two };

class AnalysisPages : public AnalysisTarget {
public:
    explicit AnalysisPages(std::span<const PageModule> modules, PageThreads threads = PageThreads::One);
    ~AnalysisPages() override;

    // Lives as long as the analysis: page resets leave it alone.
    AnalysisContext context;

    // With two threads: the pages whose modules say so (the Packet Viewer and the Statistic
    // page) form the second group.
    // They read nothing another page publishes for the packet in hand but the SDP
    // endpoints (the RTP test the statistics borrow), so they are made over a context of
    // their own whose endpoints follow the first context's journal packet by packet; every
    // other page (SIP, RTP and the Calls page that reads their facts) is in the first group.
    bool InSecondGroup(int page) const { return second_.empty() ? false : second_[static_cast<size_t>(page)]; }
    bool TwoGroups() const { return secondContext_ != nullptr; }
    // The second group's context; null with one thread.
    AnalysisContext* SecondContext() const { return secondContext_.get(); }
    // What the first context's endpoints added, in order, for the second context.
    SdpEndpointJournal& EndpointJournal() { return journal_; }
    // How many journal entries the second context has taken (the second group's thread
    // moves it while it replays).
    size_t journalTaken = 0;

    std::span<const PageModule> Modules() const { return modules_; }
    const PageModule& Module(int index) const { return modules_[static_cast<size_t>(index)]; }

    // The page whose logic is a `Logic`, the first in page order; null when there is none.
    template <class Logic>
    Logic* Find() const
    {
        for (const auto& page : logic_)
            if (auto* found = dynamic_cast<Logic*>(page.get()))
                return found;
        return nullptr;
    }
    // The same, for a page the table is known to have.
    template <class Logic>
    Logic& Get() const
    {
        return *Find<Logic>();
    }

    // Sets the session that feeds the pages (its store is what row numbers index).
    void SetSession(const CPacketCapture* session);

    // Every page's section in page order from `firstPage` on: a blank line, "[Title]", then
    // the page's lines.
    void WriteReport(std::FILE* out, int firstPage = 0) const;

private:
    std::span<const PageModule> modules_;
    SdpEndpointJournal journal_;
    std::unique_ptr<AnalysisContext> secondContext_;
    std::vector<bool> second_;
    std::vector<std::unique_ptr<PageLogic>> logic_;
};

} // namespace AnalyzerProject
