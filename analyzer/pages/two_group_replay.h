// Replays a capture file without any window through pages made for two threads
// (AnalysisPages with PageThreads::Two): the session's reader decodes and stores ahead, the
// calling thread feeds the first group of pages and a thread of its own feeds the second,
// every page still seeing every stored packet in store order. The second group never
// passes the first: before it takes packet i, the first group has filed packet i, and the
// SDP endpoints that filing added are in the second group's context. What the pages hold
// at the end is what the one-thread replay (capture/headless_replay.h) leaves, so the report
// reads the same. No event loop and no interval: each thread waits only for the packets it
// needs next. The session and both groups' reassemblers stay as long as this object, since
// what the pages hold refers to them.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "capture/headless_replay.h"
#include "capture/packet_process.h"
#include "pages/analysis_pages.h"

namespace AnalyzerProject {

class TwoGroupReplay {
public:
    TwoGroupReplay() { session_.SetLock(&storeLock_); }

    // `pages` must be made with PageThreads::Two and outlive this object's use of it.
    ReplayOutcome Run(const std::string& fileName, AnalysisPages& pages);

    // Called once, on a thread of its own, as soon as the session's reader has stored the
    // whole file (the store's count, the misses and the damage are final then), while the
    // groups may still be at work: what depends on the store alone can be done meanwhile.
    // It must not touch the pages' state. Run waits for its end before returning.
    std::function<void()> storeComplete;
    const CPacketCapture& Session() const { return session_; }

private:
    std::mutex storeLock_;
    CPacketCapture session_;
    std::unique_ptr<AnalysisTarget> first_, second_;
};

} // namespace AnalyzerProject
