// The SIP viewer's page logic alone over a capture: every packet of the file is decoded and
// stored first (as the capture session keeps them), then delivered to a fresh page, timed,
// with the pre-filter in front of the SIP parser and without it. Prints the nanoseconds per
// delivered packet of both, what the page found, and last "sip: <ns per packet>" (with the
// pre-filter, best of the rounds). Times are CPU times of the measuring thread.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "quarvel.h"
#include "capture/quarvel_handles.h"
#include "stored_capture.h"
#include "pages/sdp_endpoints.h"
#include "sip/sip_prefilter.h"
#include "sip/sip_viewer_logic.h"

using namespace AnalyzerProject;

namespace {

// CPU time of this thread: the figure does not depend on what else the machine runs.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Run {
    double nsPerPacket;
    int32_t dialogs;
    size_t messages;
    size_t endpoints;
};

Run Deliver(const std::vector<PacketCopy>& store, bool prefilter)
{
    SdpEndpoints endpoints;
    SipViewerLogic page(endpoints);
    page.SetPrefilter(prefilter);
    const double start = ThreadSeconds();
    for (const PacketCopy& p : store)
        page.Deliver(*p);
    const double seconds = ThreadSeconds() - start;
    return {seconds * 1e9 / static_cast<double>(store.size()), page.RowCount(), page.MessageCount(),
            endpoints.Size()};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sip_bench CAPTURE.pcap [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<PacketCopy> store;
    store.reserve(1 << 20);
    if (!benchsupport::ReadStoredPackets(argv[1], store) || store.empty()) {
        std::fprintf(stderr, "sip_bench: cannot read %s\n", argv[1]);
        return 1;
    }

    // The payloads alone, and the pre-filter alone over them.
    std::vector<const HeaderNode*> payloadNodes(store.size(), nullptr);
    size_t payloads = 0, passing = 0;
    for (size_t i = 0; i < store.size(); ++i) {
        for (const HeaderNode* n = store[i]->head; n; n = n->next) {
            if (n->kind == HN_TCP_DATA || n->kind == HN_UDP_DATA) {
                payloadNodes[i] = n;
                ++payloads;
                break;
            }
        }
    }
    // The floor: finding each payload and reading its first byte.
    double touchOnly = 1e18;
    for (int round = 0; round < rounds; ++round) {
        unsigned sum = 0;
        const double start = ThreadSeconds();
        for (const PacketCopy& p : store)
            for (const HeaderNode* n = p->head; n; n = n->next)
                if (n->kind == HN_TCP_DATA || n->kind == HN_UDP_DATA) {
                    sum += p->data[n->offset];
                    break;
                }
        touchOnly = std::min(touchOnly, (ThreadSeconds() - start) * 1e9 / static_cast<double>(store.size()));
        if (sum == 1)
            std::printf(" ");
    }
    double filterOnly = 1e18;
    for (int round = 0; round < rounds; ++round) {
        size_t passed = 0;
        const double start = ThreadSeconds();
        for (size_t i = 0; i < store.size(); ++i)
            if (const HeaderNode* n = payloadNodes[i])
                passed += SipPrefilterPasses(store[i]->data + n->offset, n->length);
        filterOnly = std::min(filterOnly, (ThreadSeconds() - start) * 1e9 / static_cast<double>(store.size()));
        passing = passed;
    }

    Run with{1e18, 0, 0, 0}, without{1e18, 0, 0, 0};
    for (int i = 0; i < rounds; ++i) {
        const Run w = Deliver(store, true);
        const Run wo = Deliver(store, false);
        if (w.nsPerPacket < with.nsPerPacket)
            with = w;
        if (wo.nsPerPacket < without.nsPerPacket)
            without = wo;
    }
    if (with.dialogs != without.dialogs || with.messages != without.messages || with.endpoints != without.endpoints) {
        std::fprintf(stderr, "sip_bench: the pre-filter changed what the page found\n");
        return 1;
    }
    std::printf("packets:                %zu stored, %zu with a TCP/UDP payload, %zu passing the pre-filter\n",
                store.size(), payloads, passing);
    std::printf("found:                  %zu SIP messages in %d dialogs, %zu SDP endpoints\n", with.messages,
                with.dialogs, with.endpoints);
    std::printf("kept per SIP message:   %zu bytes (one record; no copy of the text)\n", sizeof(SIP_Packet));
    std::printf("reaching each payload:  %.1f ns per packet (the floor: chain walk, first byte)\n", touchOnly);
    std::printf("the pre-filter alone:   %.1f ns per packet (payload nodes found beforehand)\n", filterOnly);
    std::printf("without the pre-filter: %.1f ns per packet (best of %d)\n", without.nsPerPacket, rounds);
    std::printf("with the pre-filter:    %.1f ns per packet (best of %d)\n", with.nsPerPacket, rounds);
    std::printf("sip: %.1f\n", with.nsPerPacket);
    return 0;
}
