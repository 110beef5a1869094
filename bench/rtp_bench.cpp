// The RTP Spy page logic alone over a capture: the stored copies are read first, the SDP
// endpoints of the capture's SIP messages are put in front by a small SDP scan (the SIP
// page's part in the window), and then every packet is delivered to the page, as the
// dispatcher does, five times over with a reset in between. Prints the best run, the
// streams found, and the memory the page holds per stored RTP packet beyond the frames.
// Last line: "rtp: <ns per packet>".
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "quarvel.h"
#include "capture/quarvel_handles.h"
#include "rtp/rtp_spy_logic.h"
#include "pages/sdp_endpoints.h"
#include "sdp_scan.h"
#include "stored_capture.h"

using namespace AnalyzerProject;
using namespace benchsupport;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: rtp_bench CAPTURE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    std::vector<PacketCopy> stored;
    if (!ReadStoredPackets(argv[1], stored)) {
        std::fprintf(stderr, "rtp_bench: cannot open %s\n", argv[1]);
        return 1;
    }
    SdpEndpoints endpoints;
    for (const PacketCopy& p : stored)
        for (const std::string& e : testsupport::SdpMediaEndpoints(FirstPayload(*p)))
            endpoints.Add(e);

    // The floor: walking each stored packet's header chain to its payload and reading the
    // RTP header's SSRC, which any per-packet page work has to do.
    double floor = 1e300;
    uint64_t sink = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        for (const PacketCopy& p : stored) {
            const std::string_view payload = FirstPayload(*p);
            if (payload.size() >= 12)
                sink += static_cast<uint8_t>(payload[8]) + static_cast<uint8_t>(payload[11]);
        }
        floor = std::min(floor, std::chrono::duration<double>(Clock::now() - start).count());
    }

    RtpSpyLogic logic(endpoints);
    double best = 1e300;
    size_t heldBytes = 0;
    for (int run = 0; run < runs; ++run) {
        logic.Reset();
        const size_t before = mallinfo2().uordblks;
        const auto start = Clock::now();
        for (const PacketCopy& p : stored)
            logic.Deliver(*p);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        heldBytes = mallinfo2().uordblks - before;
        best = std::min(best, seconds);
    }
    size_t rtpPackets = 0;
    for (size_t row = 0; row < logic.RowCount(); ++row)
        rtpPackets += logic.RowStream(row).packets.Size();
    const double ns = best * 1e9 / static_cast<double>(stored.size());
    std::printf("packets %zu, SDP endpoints %zu, streams %zu, RTP packets %zu\n", stored.size(), endpoints.Size(),
                logic.RowCount(), rtpPackets);
    std::printf("page memory: %.1f bytes per stored RTP packet beyond the frames\n",
                rtpPackets ? static_cast<double>(heldBytes) / static_cast<double>(rtpPackets) : 0.0);
    std::printf("best of %d runs: %.3f s; floor (chain walk and RTP header read): %.1f ns per packet (%llu)\n", runs,
                best, floor * 1e9 / static_cast<double>(stored.size()), static_cast<unsigned long long>(sink % 10));
    std::printf("rtp: %.1f\n", ns);
    return 0;
}
