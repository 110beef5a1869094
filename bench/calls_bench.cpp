// The Calls page logic alone over a capture, behind the SIP and RTP page logic that publish
// what each packet meant: the stored copies are read first, the SIP and RTP pages are fed
// every packet once and what they publish for it is kept, and then the Calls page gets
// every packet with its facts put back in place, as the pages table runs them, five times
// over with a reset in between; the time to put the facts back (measured alone) is taken
// off. Also prints what publishing costs the SIP and RTP pages
// (both fed with and without a reader of the facts). Last line: "calls: <ns per packet>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "calls/calls_logic.h"
#include "capture/quarvel_handles.h"
#include "pages/analysis_context.h"
#include "quarvel.h"
#include "rtp/rtp_spy_logic.h"
#include "sip/sip_viewer_logic.h"
#include "stored_capture.h"

using namespace AnalyzerProject;
using namespace benchsupport;
using Clock = std::chrono::steady_clock;

namespace {

// What one packet left in the facts.
struct Published {
    UdpDatagramFact datagram;
    RtpPacketFact rtp;
    uint32_t firstSip = 0, sipCount = 0; // into the kept SIP messages
};

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// SIP and RTP pages over every packet; with `facts` they publish.
double FeedSipAndRtp(const std::vector<PacketCopy>& stored, CallFacts* facts)
{
    AnalysisContext context;
    if (facts)
        context.callFacts.wanted = true;
    SipViewerLogic sip(context.sdpEndpoints, facts ? &context.callFacts : nullptr);
    RtpSpyLogic rtp(context.sdpEndpoints, &context.jitterBufferUs, facts ? &context.callFacts : nullptr);
    const auto start = Clock::now();
    for (const PacketCopy& p : stored) {
        sip.Deliver(*p);
        rtp.Deliver(*p);
    }
    return Seconds(start);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: calls_bench CAPTURE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    std::vector<PacketCopy> stored;
    if (!ReadStoredPackets(argv[1], stored) || stored.empty()) {
        std::fprintf(stderr, "calls_bench: cannot open %s\n", argv[1]);
        return 1;
    }

    // The pages in front, once; what they publish for each packet is kept.
    AnalysisContext context;
    context.callFacts.wanted = true;
    SipViewerLogic sip(context.sdpEndpoints, &context.callFacts);
    RtpSpyLogic rtp(context.sdpEndpoints, &context.jitterBufferUs, &context.callFacts);
    context.rtpStreamFacts = &RtpSpyLogic::StreamFacts;
    std::vector<Published> published(stored.size());
    std::vector<SipMessageFact> messages;
    for (size_t i = 0; i < stored.size(); ++i) {
        sip.Deliver(*stored[i]);
        rtp.Deliver(*stored[i]);
        Published& p = published[i];
        p.datagram = context.callFacts.datagram;
        p.rtp = context.callFacts.rtp;
        p.firstSip = static_cast<uint32_t>(messages.size());
        p.sipCount = static_cast<uint32_t>(context.callFacts.sipCount);
        for (size_t m = 0; m < context.callFacts.sipCount; ++m)
            messages.push_back(context.callFacts.sip[m]);
    }

    CallsLogic calls(context);
    CallFacts& facts = context.callFacts;
    // Puts a packet's facts back where the pages in front leave them.
    const auto restore = [&](size_t i) {
        const Published& p = published[i];
        facts.datagram = p.datagram;
        facts.rtp = p.rtp;
        facts.sipCount = p.sipCount;
        if (p.sipCount) {
            if (facts.sip.size() < p.sipCount)
                facts.sip.resize(p.sipCount);
            for (uint32_t m = 0; m < p.sipCount; ++m)
                facts.sip[m] = messages[p.firstSip + m];
        }
    };
    // The floor: putting the facts back alone (the pages in front write them anyway).
    double floor = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        for (size_t i = 0; i < stored.size(); ++i) {
            restore(i);
            asm volatile("" : : "r"(&facts) : "memory");
        }
        floor = std::min(floor, Seconds(start));
    }
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        calls.Reset();
        const auto start = Clock::now();
        for (size_t i = 0; i < stored.size(); ++i) {
            restore(i);
            calls.Deliver(*stored[i]);
        }
        best = std::min(best, Seconds(start));
    }
    calls.SetCaptureEnded(true);
    size_t streams = 0, digits = 0, rtcp = 0;
    for (size_t row = 0; row < calls.RowCount(); ++row) {
        const Call& call = calls.RowCall(row);
        streams += call.streams.size();
        digits += call.dtmf.size();
        rtcp += call.rtcpFrames.size();
    }

    // What publishing costs the pages in front.
    double quiet = 1e300, publishing = 1e300;
    CallFacts scratch;
    for (int run = 0; run < std::min(runs, 3); ++run) {
        quiet = std::min(quiet, FeedSipAndRtp(stored, nullptr));
        publishing = std::min(publishing, FeedSipAndRtp(stored, &scratch));
    }

    const double perPacket = 1e9 / static_cast<double>(stored.size());
    std::printf("packets %zu, SIP messages published %zu, calls %zu, streams %zu, digits %zu, RTCP packets %zu\n",
                stored.size(), messages.size(), calls.RowCount(), streams, digits, rtcp);
    std::printf("SIP + RTP pages: %.1f ns per packet without a reader of the facts, %.1f ns publishing them\n",
                quiet * perPacket, publishing * perPacket);
    std::printf("best of %d runs: %.3f s (%.1f ns per packet), of which putting the facts back %.1f ns\n", runs, best,
                best * perPacket, floor * perPacket);
    std::printf("calls: %.1f\n", (best - floor) * perPacket);
    return 0;
}
