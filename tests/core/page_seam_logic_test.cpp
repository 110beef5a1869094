// The page seam: a page's logic hears every packet and reset, its observer hears of each
// right when it happens, and a reset lets the observer stop its readers before the page's
// data goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/analysis_target.h"

using namespace AnalyzerProject;

namespace {

// Shared log that the pages and the observer all append to, so one vector shows how their calls
// interleave.
struct Journal {
    std::vector<std::string> events;
};

class JournalPage : public PageLogic {
public:
    JournalPage(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
    const char* Title() const override { return name_.c_str(); }
    void WriteReport(std::FILE* out) const override { std::fprintf(out, "held\t%d\n", held_); }
    int held_ = 0;

protected:
    // Each call raises held_ and logs the packet's ts_sec, so "sv add 7" marks the moment sv
    // received the packet.
    void AddPacket(const QvrPacket& p) override
    {
        ++held_;
        journal_.events.push_back(name_ + " add " + std::to_string(p.ts_sec));
    }
    // Logs held_ before zeroing it, so the journal shows how much the page held when the reset
    // reached it.
    void Clear() override
    {
        journal_.events.push_back(name_ + " clear (held " + std::to_string(held_) + ")");
        held_ = 0;
    }

private:
    Journal& journal_;
    std::string name_;
};

// Reads the watched page's held_ at each notification. "lets go of 1" shows PageAboutToClear
// arrives before that page's Clear, and "sees 0" shows PageCleared arrives after it.
class JournalObserver : public PageObserver {
public:
    JournalObserver(Journal& journal, const JournalPage& page) : journal_(journal), page_(page) {}
    void PageChanged() override { journal_.events.push_back("view sees " + std::to_string(page_.held_)); }
    void PageAboutToClear() override { journal_.events.push_back("view lets go of " + std::to_string(page_.held_)); }
    void PageCleared() override { journal_.events.push_back("view sees " + std::to_string(page_.held_)); }

private:
    Journal& journal_;
    const JournalPage& page_;
};

TEST(PageSeam, PacketsAndResetsReachThePagesInPageOrderAndTheirViewsRightAway)
{
    Journal journal;
    JournalPage pv(journal, "pv"), sv(journal, "sv"), rs(journal, "rs"), st(journal, "st");
    // The order of this list is the delivery and reset order: pv, sv, rs, st.
    AnalysisTarget target({&pv, &sv, &rs, &st});
    JournalObserver view(journal, sv);
    sv.SetObserver(&view);
    int delivered = 0;
    // Runs once per DeliverPacket, after the last page; the counter numbers the deliveries.
    target.afterDelivery = [&](const QvrPacket&) { journal.events.push_back("delivered " + std::to_string(++delivered)); };

    // ts_sec is 7, hence "add 7" in the journal; the remaining fields are zero or null.
    const QvrPacket packet{7, 0, nullptr, 0, nullptr, nullptr};
    target.DeliverPacket(packet);
    target.ResetPages();
    EXPECT_EQ(journal.events, (std::vector<std::string>{
                                  "pv add 7", "sv add 7", "view sees 1", "rs add 7", "st add 7", "delivered 1",
                                  "pv clear (held 1)", "view lets go of 1", "sv clear (held 1)", "view sees 0",
                                  "rs clear (held 1)", "st clear (held 1)",
                              }));
    EXPECT_EQ(&target.Page(1), &sv);

    sv.SetObserver(nullptr);
    journal.events.clear();
    target.DeliverPacket(packet);
    // Four adds and one "delivered" entry; a detached observer adds nothing.
    EXPECT_EQ(journal.events.size(), 5u); // no view any more
}

TEST(PageSeam, APageCountsThePacketsDeliveredSinceItsReset)
{
    Journal journal;
    JournalPage page(journal, "st");
    const QvrPacket packet{};
    // Delivered() is PageLogic's own count, kept apart from the subclass's held_, and Reset sets
    // it back to zero.
    page.Deliver(packet);
    page.Deliver(packet);
    EXPECT_EQ(page.Delivered(), 2u);
    page.Reset();
    EXPECT_EQ(page.Delivered(), 0u);
    page.Deliver(packet);
    EXPECT_EQ(page.Delivered(), 1u);
}

} // namespace
