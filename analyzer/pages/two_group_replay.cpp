#include "pages/two_group_replay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace AnalyzerProject {

namespace {

// How long a group waits before it looks again for packets it may take: short against
// the time a batch of page work takes, long enough not to spin a shared core.
constexpr auto kPoll = std::chrono::microseconds(100);
// Packets fetched under one hold of the store lock, and published to the second group at once.
constexpr uint32_t kBatch = 256;

std::vector<PageLogic*> GroupPages(const AnalysisPages& pages, bool second)
{
    std::vector<PageLogic*> group;
    for (int p = 0; p < pages.PageCount(); ++p)
        if (pages.InSecondGroup(p) == second)
            group.push_back(&pages.Page(p));
    return group;
}

} // namespace

ReplayOutcome TwoGroupReplay::Run(const std::string& fileName, AnalysisPages& pages)
{
    ReplayOutcome outcome;
    if (!pages.TwoGroups() || !session_.Open(fileName.c_str(), nullptr))
        return outcome;
    outcome.opened = true;

    pages.ResetPages();
    first_ = std::make_unique<AnalysisTarget>(GroupPages(pages, false));
    second_ = std::make_unique<AnalysisTarget>(GroupPages(pages, true));
    SdpEndpointJournal& journal = pages.EndpointJournal();
    AnalysisContext& secondContext = *pages.SecondContext();
    // What earlier replays announced stays announced, as in the first context.
    {
        std::vector<SdpEndpointJournal::Entry> earlier;
        journal.CopyFrom(pages.journalTaken, earlier);
        for (const auto& e : earlier)
            secondContext.sdpEndpoints.Add(e.endpoint);
        pages.journalTaken += earlier.size();
    }
    journal.SetPacket(0);

    // Packet indexes the first group has filed (all below it), and whether it has ended.
    std::atomic<uint32_t> firstFiled{0};
    std::atomic<bool> firstEnded{false};

    std::thread secondThread([&] {
        std::vector<SdpEndpointJournal::Entry> pending;
        size_t applied = 0;
        const QvrPacket* batch[kBatch];
        uint32_t next = 0;
        for (;;) {
            // Read in this order: once the first group has ended, its count is final.
            const bool ended = firstEnded.load(std::memory_order_acquire);
            const uint32_t limit = firstFiled.load(std::memory_order_acquire);
            if (limit <= next) {
                if (ended)
                    break;
                std::this_thread::sleep_for(kPoll);
                continue;
            }
            // Every endpoint the first group added up to `limit` is in the journal by now.
            const size_t journalCount = journal.Count();
            if (journalCount > pages.journalTaken) {
                if (applied == pending.size()) {
                    pending.clear();
                    applied = 0;
                }
                journal.CopyFrom(pages.journalTaken, pending);
                pages.journalTaken = journalCount;
            }
            while (next < limit) {
                const uint32_t got = session_.GetPackets(next, std::min(kBatch, limit - next), batch);
                if (got == 0)
                    break;
                for (uint32_t k = 0; k < got; ++k) {
                    // The endpoints this packet's filing added come before the packet, as
                    // the second group's pages stand after the SIP page in page order.
                    while (applied < pending.size() && pending[applied].packet <= next + k)
                        secondContext.sdpEndpoints.Add(pending[applied++].endpoint);
                    second_->DeliverPacket(*batch[k]);
                }
                next += got;
            }
        }
        // Whatever the first group added after its last packet belongs to no packet.
        for (; applied < pending.size(); ++applied)
            secondContext.sdpEndpoints.Add(pending[applied].endpoint);
    });

    std::thread storedThread;
    if (storeComplete)
        storedThread = std::thread([this] {
            while (session_.IsReading())
                std::this_thread::sleep_for(kPoll);
            storeComplete();
        });

    const QvrPacket* batch[kBatch];
    uint32_t next = 0;
    for (;;) {
        // Read in this order: a reader done by then has stored everything this count shows.
        const bool reading = session_.IsReading();
        const uint32_t count = session_.PacketCount();
        if (count <= next) {
            if (!reading)
                break;
            std::this_thread::sleep_for(kPoll);
            continue;
        }
        const uint32_t got = session_.GetPackets(next, std::min(kBatch, count - next), batch);
        if (got == 0)
            break;
        for (uint32_t k = 0; k < got; ++k) {
            journal.SetPacket(next + k);
            first_->DeliverPacket(*batch[k]);
        }
        next += got;
        firstFiled.store(next, std::memory_order_release);
    }
    firstEnded.store(true, std::memory_order_release);
    secondThread.join();
    if (storedThread.joinable())
        storedThread.join();

    outcome.delivered = next;
    outcome.stored = session_.PacketCount();
    outcome.missCount = session_.MissCount();
    outcome.damaged = !session_.IsReading() && session_.FileDamaged();
    return outcome;
}

} // namespace AnalyzerProject
