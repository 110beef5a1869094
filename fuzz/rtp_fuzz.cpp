// The RTP Spy page on any UDP payload: the acceptance tests, then the page logic with the
// destination announced and unannounced flows allowed. The input's first bytes choose the
// capture-time steps, the jitter buffer and the source port of each packet; the rest is
// cut into payloads by a length byte each, sent to one destination over IPv4 and IPv6.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "quarvel.h"
#include "rtp/rtp_header.h"
#include "rtp/rtp_spy_logic.h"
#include "pages/sdp_endpoints.h"

using namespace AnalyzerProject;

namespace {

// A stored packet made by hand: Ethernet, IPv4 or IPv6, UDP and the payload.
struct Frame {
    std::vector<uint8_t> bytes;
    HeaderNode nodes[4];
    QvrPacket packet;
};

void Build(Frame& f, bool ipv6, const uint8_t* payload, size_t size, uint16_t srcPort, uint32_t sec, uint32_t usec)
{
    const size_t ip = ipv6 ? 40 : 20;
    f.bytes.assign(14 + ip + 8 + size, 0);
    uint8_t* b = f.bytes.data();
    b[12] = ipv6 ? 0x86 : 0x08;
    b[13] = ipv6 ? 0xDD : 0x00;
    uint8_t* h = b + 14;
    if (ipv6) {
        h[0] = 0x60;
        h[6] = 17;
        h[24] = 0x20;
        h[25] = 0x01;
        h[39] = 2;
    } else {
        h[0] = 0x45;
        h[9] = 17;
        h[16] = 10;
        h[19] = 2;
    }
    uint8_t* u = h + ip;
    u[0] = static_cast<uint8_t>(srcPort >> 8);
    u[1] = static_cast<uint8_t>(srcPort);
    u[2] = 0x9C; // 40000
    u[3] = 0x40;
    if (size)
        std::memcpy(u + 8, payload, size);
    const uint32_t len = static_cast<uint32_t>(f.bytes.size());
    f.nodes[0] = {HN_ETHERNET, len, 0, &f.nodes[1]};
    f.nodes[1] = {ipv6 ? HN_IPV6 : HN_IPV4, len - 14, 14, &f.nodes[2]};
    f.nodes[2] = {HN_UDP, static_cast<uint32_t>(8 + size), static_cast<uint32_t>(14 + ip), &f.nodes[3]};
    f.nodes[3] = {HN_UDP_DATA, static_cast<uint32_t>(size), static_cast<uint32_t>(14 + ip + 8), nullptr};
    f.packet = {static_cast<int32_t>(sec), static_cast<int32_t>(usec), b, len, &f.nodes[0], &f.nodes[3]};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IsRtpPacket(data, static_cast<int32_t>(size));
    IsLikelyUnannouncedRtp(data, static_cast<int32_t>(size), 40000, 40002);
    if (size < 4)
        return 0;

    SdpEndpoints endpoints;
    endpoints.Add("10.0.0.2:40000");
    RtpSpyLogic logic(endpoints);
    logic.SetJitterBufferUs(static_cast<int32_t>(data[0]) * 1000 - 1000);
    logic.SetShowUnannouncedRtp(data[1] & 1);
    const uint32_t step = static_cast<uint32_t>(data[2]) * 997;
    const bool bothFamilies = data[3] & 1;
    size_t at = 4;

    std::vector<Frame> frames; // stored packets stay valid until the page is emptied
    frames.reserve(size);
    uint64_t t = 4000000000ull * 1000000; // beyond 2038
    while (at < size) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        const uint8_t* payload = data + at + 1;
        at += 1 + length;
        t += step;
        frames.emplace_back();
        Build(frames.back(), bothFamilies && (frames.size() & 1), payload, length,
              static_cast<uint16_t>(30000 + (length & 3)), static_cast<uint32_t>(t / 1000000),
              static_cast<uint32_t>(t % 1000000));
        logic.Deliver(frames.back().packet);
    }
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null) {
        logic.WriteReport(null);
        std::fclose(null);
    }
    for (size_t row = 0; row < logic.RowCount(); ++row)
        for (int column = 0; column < RTP_COLUMN_COUNT; ++column)
            logic.CellText(row, column);
    logic.Reset();
    return 0;
}
