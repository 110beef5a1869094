// Decoding speed of the RTP Spy page's audio: the capture's packets are stored and handed
// to the page (SDP endpoints put in front by a small SDP scan, as in rtp_bench), then
// every audio stream (PCMU, GSM, PCMA, G.729) is decoded whole to 16-bit PCM as the
// player and the WAV writer do, several times over. Prints each codec's figure and the
// best run over all; last line: "audio: <seconds of audio decoded per second>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "rtp/audio/audio_decoder.h"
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
        std::fprintf(stderr, "usage: audio_bench CAPTURE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    std::vector<PacketCopy> stored;
    if (!ReadStoredPackets(argv[1], stored)) {
        std::fprintf(stderr, "audio_bench: cannot open %s\n", argv[1]);
        return 1;
    }
    SdpEndpoints endpoints;
    RtpSpyLogic page(endpoints);
    for (const PacketCopy& p : stored) {
        for (const std::string& e : testsupport::SdpMediaEndpoints(FirstPayload(*p)))
            endpoints.Add(e);
        page.Deliver(*p);
    }

    std::vector<const RTP_SSRC_Instance*> streams;
    for (size_t row = 0; row < page.RowCount(); ++row)
        if (IsPlayableAudioType(page.RowStream(row).payloadType))
            streams.push_back(&page.RowStream(row));
    if (streams.empty()) {
        std::fprintf(stderr, "audio_bench: no audio streams in %s\n", argv[1]);
        return 1;
    }

    // Per codec: samples and the best time over the runs.
    std::map<int, std::pair<double, double>> codecs;
    double best = 1e300, samples = 0;
    std::vector<int16_t> pcm;
    for (int run = 0; run < runs; ++run) {
        std::map<int, double> codecSeconds;
        double total = 0;
        size_t runSamples = 0;
        for (const RTP_SSRC_Instance* s : streams) {
            const auto start = Clock::now();
            pcm = DecodeStream(static_cast<uint8_t>(s->payloadType), s->packets, s->packets.Size());
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            codecSeconds[s->payloadType] += seconds;
            total += seconds;
            runSamples += pcm.size();
            if (run == 0)
                codecs[s->payloadType].first += static_cast<double>(pcm.size());
        }
        for (const auto& [type, seconds] : codecSeconds) {
            auto& c = codecs[type];
            c.second = run == 0 ? seconds : std::min(c.second, seconds);
        }
        best = std::min(best, total);
        samples = static_cast<double>(runSamples);
    }
    const char* names[19] = {};
    names[0] = "PCMU";
    names[3] = "GSM";
    names[8] = "PCMA";
    names[18] = "G.729";
    std::printf("packets %zu, audio streams %zu, %.0f s of audio\n", stored.size(), streams.size(), samples / 8000);
    for (const auto& [type, c] : codecs)
        std::printf("%-6s %10.0f s of audio, %8.0f s decoded per second\n", names[type], c.first / 8000,
                    c.first / 8000 / c.second);
    std::printf("best of %d runs: %.3f s\n", runs, best);
    std::printf("audio: %.0f\n", samples / 8000 / best);
    return 0;
}
