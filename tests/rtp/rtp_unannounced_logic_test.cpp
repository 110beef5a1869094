// "Show RTP not announced by SDP": what must never become a stream, and what does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtp_fixtures.h"
#include "rtp/rtp_header.h"
#include "rtp/rtp_spy_logic.h"

using namespace AnalyzerProject;
using namespace rtptest;
using testsupport::Bytes;
using testsupport::Ipv4;
using testsupport::udpFrame;

namespace {

// Feeds an RtpSpyLogic that has the show-unannounced option on and no SDP, and checks that RTCP,
// DNS, STUN, DTLS, NTP, traffic on the listed ports, the listed payload types, broken sequences
// and random bytes make no row, while five in-sequence packets make one row that holds them from
// the first. StreamsOf builds UDP frames between the two fixed addresses from a Flow, stores them,
// delivers them in order and returns the row count. The last test calls IsLikelyUnannouncedRtp
// directly on single packets.
const Ipv4 kSrc{192, 168, 7, 1};
const Ipv4 kDst{192, 168, 7, 2};

// One traffic pattern; StreamsOf sends its payloads in order from srcPort to dstPort and repeats
// the whole list for each round.
struct Flow {
    const char* what;
    uint16_t srcPort, dstPort;
    std::vector<Bytes> payloads; // sent in turn, 20 ms apart
};

// A page with the option on and no SDP at all, fed with `flow` repeated `rounds` times.
size_t StreamsOf(const Flow& flow, int rounds = 10, bool option = true)
{
    SdpEndpoints endpoints;
    RtpSpyLogic logic(endpoints);
    logic.SetShowUnannouncedRtp(option);
    std::vector<TimedFrame> frames;
    // Frame times step 20000 µs; t is split into whole seconds counted from 2000 and the
    // remainder, e.g. t = 1020000 gives 2001 and 20000.
    uint32_t t = 0;
    for (int r = 0; r < rounds; ++r)
        for (const Bytes& p : flow.payloads) {
            frames.push_back({udpFrame(kSrc, flow.srcPort, kDst, flow.dstPort, p), 2000 + t / 1000000, t % 1000000});
            t += 20000;
        }
    // The stored packets stay alive in stored while the logic runs, since rows point at them.
    const auto stored = Store(frames);
    for (const auto& p : stored)
        logic.Deliver(*p);
    return logic.RowCount();
}

Bytes Hex(const char* hex)
{
    Bytes b;
    // Two hex digits per byte; a trailing odd digit is dropped because both characters must be
    // present.
    for (const char* p = hex; p[0] && p[1]; p += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    return b;
}

// Sequence numbers run consecutively from 1000 with timestamps 160 apart and one fixed SSRC;
// payload sets the byte count after the header, and 0 gives a bare header.
std::vector<Bytes> Sequence(uint8_t pt, int count, size_t payload = 160)
{
    std::vector<Bytes> v;
    for (int i = 0; i < count; ++i)
        v.push_back(Rtp(pt, static_cast<uint16_t>(1000 + i), 160u * i, 0xABCDEF01, payload));
    return v;
}

} // namespace

TEST(UnannouncedRtp, OtherTrafficNeverBecomesAStream)
{
    Bytes sr = Hex("80c8000c" "abcdef01" "e9a1b2c3d4e5f600" "00001234" "00000010" "00000640");
    // Zero bytes extend the report to 52 bytes.
    sr.resize(52, 0);
    Bytes rr = Hex("81c90007" "abcdef01" "11223344" "00000000" "00000010" "00000000" "00000000" "00000000");
    Bytes feedback = Hex("81cd0003" "abcdef01" "11223344" "00000001"); // RTPFB, second byte 205
    Bytes psfb = Hex("81ce0002" "abcdef01" "11223344");                 // PSFB, 206
    Bytes xr = Hex("80cf0002" "abcdef01" "05000001");                   // XR, 207
    Bytes dns = Hex("8a1b0100000100000000000003777777076578616d706c6503636f6d0000010001");
    Bytes stun = Hex("000100002112a442" "b7e7a701bc34d686fa87dfae");
    Bytes dtls = Hex("16fefd0000000000000000" "00a1010000950000000000000095");
    Bytes ntp = Hex("e30004fa000100000001000000000000000000000000000000000000000000000000e9a1b2c3d4e5f600");
    Bytes ssdp = Rtp(0, 1, 1, 1, 100); // RTP-looking, but to the SSDP port

    std::vector<Flow> flows = {
        {"RTCP sender reports", 40001, 40001, {sr}},
        {"RTCP receiver reports", 40001, 40001, {rr}},
        {"RTCP feedback (205, 206) and XR (207)", 40001, 40001, {feedback, psfb, xr}},
        {"DNS to a high port", 53000, 53001, {dns}},
        {"DNS from port 53", 53, 40000, {dns}},
        {"STUN binding", 40000, 3478, {stun}},
        {"STUN between media ports", 40000, 40002, {stun}},
        {"DTLS", 40000, 40002, {dtls}},
        {"NTP", 123, 40000, {ntp}},
        {"RTP to the SSDP port", 40000, 1900, {ssdp}},
        {"RTP-looking to SIP", 40000, 5060, Sequence(0, 2)},
        {"RTP-looking from a privileged port", 500, 40000, Sequence(0, 2)},
        {"payload type 72 (marker: RTCP range)", 40000, 40002, Sequence(72, 2)},
        {"payload type 90", 40000, 40002, Sequence(90, 2)},
        {"payload type 20 (no name)", 40000, 40002, Sequence(20, 2)},
        {"payload type 50 (unassigned)", 40000, 40002, Sequence(50, 2)},
        {"header without payload", 40000, 40002, Sequence(0, 2, 0)},
        {"same SSRC, sequence never consecutive", 40000, 40002, {Rtp(0, 10, 0, 7, 160), Rtp(0, 20, 0, 7, 160)}},
        {"same SSRC, type changes", 40000, 40002, {Rtp(0, 10, 0, 7, 160), Rtp(8, 11, 0, 7, 160)}},
    };
    // Each flow runs ten rounds with the option on, so any check that needs several packets in
    // sequence gets them, and still no row may appear.
    for (const Flow& flow : flows)
        EXPECT_EQ(StreamsOf(flow), 0u) << flow.what;

    // Random datagrams between two high ports.
    testsupport::Bytes random(172);
    // A fixed seed and a linear congruential step make the same 3000 datagrams on every run; each
    // byte is the top 8 bits of the state.
    uint64_t state = 12345;
    std::vector<Bytes> noise;
    for (int i = 0; i < 3000; ++i) {
        for (auto& b : random) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<uint8_t>(state >> 56);
        }
        noise.push_back(random);
    }
    EXPECT_EQ(StreamsOf({"random datagrams", 41000, 42000, noise}, 1), 0u);
}

TEST(UnannouncedRtp, MediaInSequenceBecomesAStreamWithItsFirstPacket)
{
    const Flow media{"PCMU", 40000, 40002, Sequence(0, 5)};
    // With the option off even a clean sequence makes no row, and with it on a lone packet is not
    // enough.
    EXPECT_EQ(StreamsOf(media, 1, false), 0u) << "option off";
    EXPECT_EQ(StreamsOf({"one packet", 40000, 40002, Sequence(0, 1)}, 1), 0u);

    SdpEndpoints endpoints;
    RtpSpyLogic logic(endpoints);
    logic.SetShowUnannouncedRtp(true);
    std::vector<TimedFrame> frames;
    for (int i = 0; i < 5; ++i)
        frames.push_back({udpFrame(kSrc, 40000, kDst, 40002, media.payloads[static_cast<size_t>(i)]), 3000,
                          static_cast<uint32_t>(i) * 20000});
    const auto stored = Store(frames);
    for (const auto& p : stored)
        logic.Deliver(*p);
    ASSERT_EQ(logic.RowCount(), 1u);
    EXPECT_EQ(logic.CellText(0, RTP_COLUMN_SESSION), "192.168.7.2:40002");
    EXPECT_EQ(logic.CellText(0, RTP_COLUMN_PACKET_COUNT), "5");
    // The row's first entry is the first stored packet, so the stream holds the packet that began
    // it.
    EXPECT_EQ(logic.RowStream(0).packets.At(0).packet, stored[0].get());
    EXPECT_EQ(logic.Figures(0).lost, 0);
    EXPECT_FALSE(logic.Figures(0).problem);
}

TEST(UnannouncedRtp, StricterTestTable)
{
    const Bytes media = Rtp(0, 1, 1, 1, 160);
    EXPECT_TRUE(IsLikelyUnannouncedRtp(media.data(), static_cast<int32_t>(media.size()), 40000, 40002));
    // The same packet sent to port 3478 or from port 1023 is rejected; only the ports differ.
    EXPECT_FALSE(IsLikelyUnannouncedRtp(media.data(), static_cast<int32_t>(media.size()), 40000, 3478));
    EXPECT_FALSE(IsLikelyUnannouncedRtp(media.data(), static_cast<int32_t>(media.size()), 1023, 40002));
    const Bytes h263 = Rtp(34, 1, 1, 1, 500);
    EXPECT_TRUE(IsLikelyUnannouncedRtp(h263.data(), static_cast<int32_t>(h263.size()), 40000, 40002));
    const Bytes dynamic = Rtp(111, 1, 1, 1, 60);
    EXPECT_TRUE(IsLikelyUnannouncedRtp(dynamic.data(), static_cast<int32_t>(dynamic.size()), 40000, 40002));
    Bytes zeroPadding = Rtp(0, 1, 1, 1, 160);
    // Sets the RTP padding bit, which makes the last byte the padding count; a count of 0 is
    // rejected.
    zeroPadding[0] |= 0x20;
    zeroPadding.back() = 0;
    EXPECT_FALSE(IsLikelyUnannouncedRtp(zeroPadding.data(), static_cast<int32_t>(zeroPadding.size()), 40000, 40002));
    Bytes allPadding = Rtp(0, 1, 1, 1, 4);
    allPadding[0] |= 0x20;
    // A count of 4 on a 4-byte payload would pad away the whole payload, and that is rejected too.
    allPadding.back() = 4;
    EXPECT_FALSE(IsLikelyUnannouncedRtp(allPadding.data(), static_cast<int32_t>(allPadding.size()), 40000, 40002));
}
