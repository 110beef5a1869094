// IP fragments put back together below the pages: frames built in code, written to a capture
// file and read back through the real decoder, then fed one by one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/reassembly/ip_fragments.h"
#include "capture_file.h"
#include "fragment_frames.h"
#include "stored_packets.h"

namespace {

using namespace testsupport;
using AnalyzerProject::IpFragments;
using AnalyzerProject::PayloadStore;
using AnalyzerProject::ReassembledKind;
using AnalyzerProject::ReassembledPayload;

struct Timed {
    Bytes frame;
    uint32_t sec = 0;
};

// What each frame completes, in frame order.
struct Fed {
    std::vector<std::vector<std::string>> completed;
    size_t pending = 0;
    // The index of the only frame that completes anything, if exactly one does.
    std::optional<size_t> Completing() const
    {
        std::optional<size_t> at;
        for (size_t i = 0; i < completed.size(); ++i) {
            if (completed[i].empty())
                continue;
            if (at)
                return std::nullopt;
            at = i;
        }
        return at;
    }
};

Fed Feed(const std::vector<Timed>& frames)
{
    TempPath path;
    {
        CaptureFileWriter writer(path.str());
        for (const Timed& t : frames)
            writer.add(t.frame, t.sec, 0);
    }
    const auto stored = ReadStored(path.str());
    EXPECT_EQ(stored.size(), frames.size());
    IpFragments fragments;
    PayloadStore store;
    std::vector<ReassembledPayload> completed;
    Fed fed;
    for (const auto& packet : stored) {
        completed.clear();
        fragments.Feed(*packet, store, completed);
        std::vector<std::string> texts;
        for (const ReassembledPayload& p : completed) {
            EXPECT_EQ(p.kind, ReassembledKind::UdpDatagram);
            texts.emplace_back(reinterpret_cast<const char*>(p.bytes), p.length);
        }
        fed.completed.push_back(std::move(texts));
    }
    fed.pending = fragments.Pending();
    return fed;
}

std::string Payload(size_t size)
{
    std::string text = "INVITE sip:bob@192.0.2.2 SIP/2.0\r\n";
    while (text.size() < size)
        text += static_cast<char>('a' + text.size() % 26);
    return text;
}

struct Case {
    const char* name;
    int version;
    std::vector<uint32_t> cuts;  // where the UDP segment is cut
    std::vector<size_t> order;   // pieces in the order they travel (repeats are duplicates)
    std::optional<size_t> completing; // which frame completes the datagram
};

class Reassembles : public ::testing::TestWithParam<Case> {};

TEST_P(Reassembles, CompletesAtTheFrameBringingTheLastMissingPiece)
{
    const Case& c = GetParam();
    const std::string payload = Payload(300);
    const Bytes data = c.version == 4
                           ? udpSegment({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(payload))
                           : udpSegment6(ipv6FromText("2001:db8::1"), 5060, ipv6FromText("2001:db8::2"), 5060,
                                         textBytes(payload));
    const std::vector<Bytes> pieces = c.version == 4 ? ipv4Fragments(data, c.cuts, 0x4242)
                                                     : ipv6Fragments(data, c.cuts, 0x42424242);
    std::vector<Timed> frames;
    for (size_t i : c.order)
        frames.push_back({pieces[i], 1});
    const Fed fed = Feed(frames);
    EXPECT_EQ(fed.Completing(), c.completing);
    if (c.completing) {
        ASSERT_EQ(fed.completed[*c.completing].size(), 1u);
        EXPECT_EQ(fed.completed[*c.completing][0], payload);
        EXPECT_EQ(fed.pending, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reassembles,
    ::testing::Values(Case{"v4_two_in_order", 4, {200}, {0, 1}, 1}, Case{"v4_three_in_order", 4, {96, 200}, {0, 1, 2}, 2},
                      Case{"v4_two_reversed", 4, {200}, {1, 0}, 1}, Case{"v4_three_reversed", 4, {96, 200}, {2, 1, 0}, 2},
                      Case{"v4_three_duplicate", 4, {96, 200}, {0, 1, 1, 2}, 3},
                      Case{"v4_duplicate_first", 4, {96, 200}, {0, 0, 2, 1}, 3},
                      Case{"v4_missing_piece", 4, {96, 200}, {0, 2}, std::nullopt},
                      Case{"v6_two_in_order", 6, {200}, {0, 1}, 1}, Case{"v6_three_in_order", 6, {96, 200}, {0, 1, 2}, 2},
                      Case{"v6_two_reversed", 6, {200}, {1, 0}, 1}, Case{"v6_three_reversed", 6, {96, 200}, {2, 1, 0}, 2},
                      Case{"v6_three_duplicate", 6, {96, 200}, {2, 0, 2, 1}, 3}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(IpFragments, AnOverlapWithTheSameBytesIsAccepted)
{
    const std::string payload = Payload(300);
    const Bytes data = udpSegment({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(payload));
    const Bytes a(data.begin(), data.begin() + 160), b(data.begin() + 96, data.end());
    const Fed fed = Feed({{ipv4FragmentFrame(a, 0, true, 7)}, {ipv4FragmentFrame(b, 96, false, 7)}});
    EXPECT_EQ(fed.Completing(), 1u);
}

TEST(IpFragments, AnOverlapWithDifferentBytesRefusesTheDatagram)
{
    const std::string payload = Payload(300);
    const Bytes data = udpSegment({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(payload));
    Bytes rewrite(data.begin() + 96, data.begin() + 200);
    rewrite[3] ^= 0xFF;
    const std::vector<Bytes> pieces = ipv4Fragments(data, {96, 200}, 9);
    // The rewrite comes after the first two pieces, and again with the last: neither the
    // rewritten datagram nor the original one is handed out.
    const Fed fed = Feed({{pieces[0]}, {pieces[1]}, {ipv4FragmentFrame(rewrite, 96, true, 9)}, {pieces[2]}});
    EXPECT_EQ(fed.Completing(), std::nullopt);
    EXPECT_EQ(fed.pending, 1u); // kept as refused until it expires
    const Fed before = Feed({{ipv4FragmentFrame(rewrite, 96, true, 9)}, {pieces[1]}, {pieces[0]}, {pieces[2]}});
    EXPECT_EQ(before.Completing(), std::nullopt);
}

TEST(IpFragments, ADatagramBeyond64KiBIsRefused)
{
    // Two pieces that cover 65544 bytes: each fits an IPv4 frame, the whole does not.
    const Bytes first = udpSegment({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, filler(40000 - 8, 'x'));
    const Bytes last = filler(65544 - 40000, 'y');
    const Fed fed = Feed({{ipv4FragmentFrame(first, 0, true, 11)}, {ipv4FragmentFrame(last, 40000, false, 11)}});
    EXPECT_EQ(fed.Completing(), std::nullopt);
    // The largest datagram that fits completes.
    const Bytes fits = filler(65535 - 40000, 'y');
    const Fed whole = Feed({{ipv4FragmentFrame(first, 0, true, 12)}, {ipv4FragmentFrame(fits, 40000, false, 12)}});
    EXPECT_EQ(whole.Completing(), 1u);
}

TEST(IpFragments, PendingPiecesExpireAfterThirtySecondsOfCaptureTime)
{
    const Bytes data = udpSegment({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(Payload(300)));
    const std::vector<Bytes> pieces = ipv4Fragments(data, {200}, 5);
    EXPECT_EQ(Feed({{pieces[0], 100}, {pieces[1], 130}}).Completing(), 1u);
    const Fed late = Feed({{pieces[0], 100}, {pieces[1], 131}});
    EXPECT_EQ(late.Completing(), std::nullopt);
    EXPECT_EQ(late.pending, 1u); // the late piece waits for its own partners
    // Any frame moves the clock: an unfragmented one ends what waited too long.
    const Bytes other = udpFrame({10, 0, 0, 3}, 1, {10, 0, 0, 4}, 2, filler(20));
    EXPECT_EQ(Feed({{pieces[0], 100}, {other, 131}}).pending, 0u);
    EXPECT_EQ(Feed({{pieces[0], 100}, {other, 130}}).pending, 1u);
}

TEST(IpFragments, TheOldestPendingDatagramMakesRoomForANewOne)
{
    const Bytes data = udpSegment({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(Payload(300)));
    std::vector<Timed> frames;
    for (uint16_t id = 1; id <= IpFragments::kMaxPending + 1; ++id)
        frames.push_back({ipv4FragmentFrame(Bytes(data.begin(), data.begin() + 200), 0, true, id)});
    const Bytes rest(data.begin() + 200, data.end());
    frames.push_back({ipv4FragmentFrame(rest, 200, false, 2)}); // the next: still there
    frames.push_back({ipv4FragmentFrame(rest, 200, false, 1)}); // the oldest: dropped
    const Fed fed = Feed(frames);
    EXPECT_EQ(fed.Completing(), frames.size() - 2);
    EXPECT_LE(fed.pending, IpFragments::kMaxPending);
}

TEST(IpFragments, AFragmentInsideATunnelIsReadAtTheInnerHeader)
{
    const std::string payload = Payload(300);
    const Bytes data = udpSegment({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(payload));
    std::vector<Timed> frames;
    for (const Bytes& inner : ipv4Fragments(data, {96}, 77)) {
        const Bytes innerIp(inner.begin() + 14, inner.end());
        frames.push_back({ethernet(kEtherIpv4, ipv4(4, innerIp, {172, 16, 0, 1}, {172, 16, 0, 2}))});
    }
    const Fed fed = Feed(frames);
    ASSERT_EQ(fed.Completing(), 1u);
    EXPECT_EQ(fed.completed[1][0], payload);
}

TEST(IpFragments, UnfragmentedFramesPassAndTheUdpLengthBoundsThePayload)
{
    const Bytes whole = udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(Payload(300)));
    const Fed fed = Feed({{whole}, {whole}});
    EXPECT_EQ(fed.Completing(), std::nullopt);
    EXPECT_EQ(fed.pending, 0u);

    // Bytes after the UDP length (a sender's padding) are not part of the payload.
    Bytes data = udpSegment({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes("OPTIONS"));
    data.resize(32, 0);
    const Fed padded = Feed({{ipv4FragmentFrame(Bytes(data.begin(), data.begin() + 16), 0, true, 3)},
                             {ipv4FragmentFrame(Bytes(data.begin() + 16, data.end()), 16, false, 3)}});
    ASSERT_EQ(padded.Completing(), 1u);
    EXPECT_EQ(padded.completed[1][0], "OPTIONS");
}

} // namespace
