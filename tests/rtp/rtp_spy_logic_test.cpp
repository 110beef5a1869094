// The RTP Spy page's logic: the acceptance test, the tables, streams announced by SDP,
// late packets and fillers, row texts, sorting and the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rtp_fixtures.h"
#include "rtp/rtp_header.h"
#include "rtp/rtp_spy_logic.h"
#include "viewkit/sort_search.h"

using namespace AnalyzerProject;
using namespace rtptest;
using testsupport::Bytes;
using testsupport::Ipv4;
using testsupport::udpFrame;

namespace {

const Ipv4 kSrc{10, 0, 0, 1};
const Ipv4 kDst{10, 0, 0, 2};
constexpr uint16_t kPort = 40000;
const char* const kKey = "10.0.0.2:40000";

// A page with its own endpoint set.
struct Page {
    // The logic is built on this set and sees entries added after it was made, as
    // EndpointAnnouncedLaterIsPickedUp shows. Members are constructed in declaration order, so the
    // set must be declared before the logic.
    SdpEndpoints endpoints;
    RtpSpyLogic logic{endpoints};
    std::vector<PacketCopy> stored;

    // Each frame goes through a capture file and back, so the logic receives stored copies, as in
    // the window. The ASSERT_EQ only returns from Feed on failure, so the calling test keeps
    // running with whatever was stored.
    void Feed(const std::vector<TimedFrame>& frames)
    {
        stored = Store(frames);
        ASSERT_EQ(stored.size(), frames.size());
        for (const auto& p : stored)
            logic.Deliver(*p);
    }
    std::string Cell(size_t row, int column) const { return logic.CellText(row, column); }
};

// The RTP timestamp advances 160 per sequence number, and the source is always kSrc port 30000.
// The payload argument is the number of bytes after the 12-byte header:
// PacketRecordPointsIntoTheStoredFrame's 40 bytes plus 12 give its 52.
TimedFrame RtpFrame(uint8_t pt, uint16_t seq, uint32_t ssrc, uint32_t sec, uint32_t usec, size_t payload = 160,
                    uint16_t port = kPort)
{
    return {udpFrame(kSrc, 30000, kDst, port, Rtp(pt, seq, seq * 160u, ssrc, payload)), sec, usec};
}

// A stream of `count` packets `gapUs` apart from (sec, usec).
std::vector<TimedFrame> Stream(uint8_t pt, uint32_t ssrc, int count, uint32_t gapUs, uint32_t sec = 1000,
                               uint32_t usec = 0, size_t payload = 160)
{
    std::vector<TimedFrame> frames;
    // Time is kept in 64-bit microseconds so sec * 1000000 cannot overflow, then split back for
    // each frame. For example, sec 1000 with a 20000 µs gap puts frame 49 at 1000 s 980000 µs.
    // Sequence numbers are the loop index cast to 16 bits.
    uint64_t t = static_cast<uint64_t>(sec) * 1000000 + usec;
    for (int i = 0; i < count; ++i, t += gapUs)
        frames.push_back(RtpFrame(pt, static_cast<uint16_t>(i), ssrc, static_cast<uint32_t>(t / 1000000),
                                  static_cast<uint32_t>(t % 1000000), payload));
    return frames;
}

} // namespace

TEST(RtpHeader, AcceptanceTest)
{
    struct Case {
        const char* what;
        Bytes bytes;
        bool rtp;
    };
    // Setting 0x02 in the first byte makes the CSRC count 2, which needs 8 bytes after the fixed
    // header. Seven payload bytes are refused and eight fit.
    Bytes csrcPastEnd = Rtp(0, 1, 1, 1, 7);
    csrcPastEnd[0] |= 0x02; // two CSRCs need 8 bytes
    Bytes csrcFits = Rtp(0, 1, 1, 1, 8);
    csrcFits[0] |= 0x02;
    // Setting 0x10 sets the extension bit. Bytes 14 and 15 are the extension's length in 32-bit
    // words, so a value of 2 asks for 4 + 8 = 12 bytes: 8 payload bytes fall short and 12 fit.
    Bytes extensionCut = Rtp(0, 1, 1, 1, 3);
    extensionCut[0] |= 0x10; // the extension header itself needs 4 bytes
    Bytes extensionPastEnd = Rtp(0, 1, 1, 1, 8);
    extensionPastEnd[0] |= 0x10;
    extensionPastEnd[14] = 0;
    extensionPastEnd[15] = 2; // 4 + 8 bytes
    Bytes extensionFits = Rtp(0, 1, 1, 1, 12);
    extensionFits[0] |= 0x10;
    extensionFits[14] = 0;
    extensionFits[15] = 2;
    // Setting 0x20 sets the padding bit, and the last byte is the padding count. A count of 11
    // over 10 bytes is refused, while 200 over exactly 200 bytes passes, so the count may equal
    // the bytes after the header but not exceed them.
    Bytes paddingTooLarge = Rtp(0, 1, 1, 1, 10);
    paddingTooLarge[0] |= 0x20;
    paddingTooLarge.back() = 11;
    Bytes padding200 = Rtp(0, 1, 1, 1, 200);
    padding200[0] |= 0x20;
    padding200.back() = 200;
    // A first byte of 0x40 puts 1 in the two version bits, which is refused.
    Bytes version1 = Rtp(0, 1, 1, 1, 20);
    version1[0] = 0x40;

    // One byte short of the 12-byte fixed header.
    Bytes eleven = Rtp(0, 1, 1, 1, 0);
    eleven.resize(11);
    std::vector<Case> cases = {
        {"11 bytes", eleven, false},
        {"12-byte header alone", Rtp(0, 1, 1, 1, 0), true},
        {"version 1", version1, false},
        {"CSRC list past the end", csrcPastEnd, false},
        {"CSRC list that fits", csrcFits, true},
        {"extension header cut", extensionCut, false},
        {"extension past the end", extensionPastEnd, false},
        {"extension that fits", extensionFits, true},
        {"padding beyond the payload", paddingTooLarge, false},
        {"padding of 200 with 200 bytes", padding200, true},
    };
    // Second bytes 200 to 204 are refused even though the rest of the header is valid.
    for (uint8_t second = 200; second <= 204; ++second) {
        Bytes rtcp = Rtp(0, 1, 1, 1, 20);
        rtcp[1] = second;
        cases.push_back({"RTCP type", rtcp, false});
    }
    // With the marker bit set, 0x80 + 77 gives the same second byte, 205, so only 200 to 204 are
    // excluded.
    Bytes pt77marker = Rtp(77, 1, 1, 1, 20, true); // 205: not refused by this test
    cases.push_back({"second byte 205", pt77marker, true});
    for (const Case& c : cases)
        EXPECT_EQ(IsRtpPacket(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.rtp) << c.what;
    // A null pointer or a length of zero or less is refused before any byte is read, even when the
    // bytes themselves are valid.
    EXPECT_FALSE(IsRtpPacket(nullptr, 20));
    const Bytes ok = Rtp(0, 1, 1, 1, 20);
    EXPECT_FALSE(IsRtpPacket(ok.data(), 0));
    EXPECT_FALSE(IsRtpPacket(ok.data(), -5));
}

TEST(RtpHeader, TablesAndTexts)
{
    // The text is the decimal value, the lowercase hex in parentheses, and then a name when there
    // is one. Type 19 has no table name and gets no suffix, while 35 and 95 read "unassigned", 72
    // "reserved" and 96 "dynamic".
    EXPECT_EQ(RtpSpyLogic::MediaTypeText(0), "0(0x0) - PCMU(8000Hz,Audio,1CH)");
    EXPECT_EQ(RtpSpyLogic::MediaTypeText(19), "19(0x13)");
    EXPECT_EQ(RtpSpyLogic::MediaTypeText(34), "34(0x22) - H.263(90000Hz,Video)");
    EXPECT_EQ(RtpSpyLogic::MediaTypeText(96), "96(0x60) - dynamic");
    EXPECT_EQ(RtpSpyLogic::MediaTypeText(72), "72(0x48) - reserved");
    EXPECT_EQ(RtpSpyLogic::MediaTypeText(35), "35(0x23) - unassigned");
    EXPECT_EQ(RtpSpyLogic::MediaTypeText(95), "95(0x5f) - unassigned");
    for (int pt : {19, 20, 21, 22, 23, 24, 27, 29, 30})
        EXPECT_EQ(RtpPayloadTypeNames[pt], nullptr) << pt;
    EXPECT_STREQ(RtpPayloadTypeNames[18], "G.729(8000Hz,Audio)");
    EXPECT_STREQ(RtpPayloadTypeNames[33], "MP2T(90000Hz,Video/Audio)");
    EXPECT_EQ(RtpSpyLogic::SsrcText(500), "500(0x1f4)");
    EXPECT_EQ(RtpSpyLogic::SsrcText(0xFFFFFFFFu), "4294967295(0xffffffff)");

    // The result is truncated to whole seconds: 15999 bytes of PCMA still give 1. At 8 kbit/s,
    // G.729 plays 1000 bytes a second, so 8000 bytes give 8. Types 96 and 4 give 0.
    EXPECT_EQ(RtpPayloadSeconds(0, 8000), 1u);
    EXPECT_EQ(RtpPayloadSeconds(8, 15999), 1u);
    EXPECT_EQ(RtpPayloadSeconds(18, 8000), 8u); // G.729: 8 kbit/s
    EXPECT_EQ(RtpPayloadSeconds(3, 1625), 1u);
    EXPECT_EQ(RtpPayloadSeconds(34, 17999), 1u);
    EXPECT_EQ(RtpPayloadSeconds(96, 100000), 0u);
    EXPECT_EQ(RtpPayloadSeconds(4, 100000), 0u);
}

// Unannounced destinations are parsed but not listed. In the announced page, all five deliveries
// count as parsed, including the RTCP frame to the same destination and the ARP request, yet the
// row holds only the three RTP packets. The jitter buffer defaults to 100 ms.
TEST(RtpSpyLogic, OnlyAnnouncedDestinationsAreListed)
{
    Page page;
    page.Feed(Stream(0, 1, 3, 20000));
    EXPECT_EQ(page.logic.RowCount(), 0u);
    EXPECT_EQ(page.logic.ParsedCount(), 3u);

    Page announced;
    announced.endpoints.Add(kKey);
    std::vector<TimedFrame> frames = Stream(0, 1, 3, 20000);
    Bytes rtcp = Rtp(0, 9, 9, 77, 20);
    rtcp[1] = 201;
    frames.push_back({udpFrame(kSrc, 30001, kDst, kPort, rtcp), 1000, 900000});
    frames.push_back({testsupport::arpRequest(kSrc, kDst), 1001, 0});
    announced.Feed(frames);
    ASSERT_EQ(announced.logic.RowCount(), 1u);
    EXPECT_EQ(announced.Cell(0, RTP_COLUMN_SESSION), kKey);
    EXPECT_EQ(announced.Cell(0, RTP_COLUMN_SSRC), "1(0x1)");
    EXPECT_EQ(announced.Cell(0, RTP_COLUMN_PACKET_COUNT), "3");
    EXPECT_EQ(announced.logic.ParsedCount(), 5u);
    EXPECT_EQ(announced.logic.ParsedText(), "Parsed : 5");
    EXPECT_EQ(announced.logic.JitterBufferText(), "Jitter Buffer : 100 ms");
    EXPECT_STREQ(announced.logic.Title(), "RTP Spy");
}

// A zero-byte payload adds nothing to byteCount, and the Length cell stays empty rather than
// showing 0.
TEST(RtpSpyLogic, HeaderOnlyPacketAddsNoBytes)
{
    Page page;
    page.endpoints.Add(kKey);
    page.Feed({RtpFrame(0, 1, 5, 1000, 0, 0)});
    ASSERT_EQ(page.logic.RowCount(), 1u);
    EXPECT_EQ(page.logic.RowStream(0).byteCount, 0u);
    EXPECT_EQ(page.logic.RowStream(0).packets.At(0).payloadLength, 0);
    EXPECT_EQ(page.Cell(0, RTP_COLUMN_LENGTH), "");
}

TEST(RtpSpyLogic, PacketRecordPointsIntoTheStoredFrame)
{
    Page page;
    page.endpoints.Add(kKey);
    Bytes rtp = Rtp(0, 1, 1, 5, 40);
    // Setting 0x20 | 0x01 sets padding and one CSRC. rtpOffset is 14 Ethernet + 20 IPv4 + 8 UDP =
    // 42, and the payload starts 12 + 4 bytes later. Of the 52 RTP bytes, 16 header bytes and 4
    // padding bytes leave 32, which is also the byte count. The record points at the stored copy
    // itself.
    rtp[0] |= 0x20 | 0x01; // one CSRC, padding
    rtp.back() = 4;
    page.Feed({{udpFrame(kSrc, 30000, kDst, kPort, rtp), 1000, 0}});
    ASSERT_EQ(page.logic.RowCount(), 1u);
    const RTP_Packet& p = page.logic.RowStream(0).packets.At(0);
    EXPECT_EQ(p.packet, page.stored[0].get());
    EXPECT_EQ(p.rtpOffset, 14 + 20 + 8);
    EXPECT_EQ(p.payloadOffset, p.rtpOffset + 16);
    EXPECT_EQ(p.payloadLength, 52 - 16 - 4);
    EXPECT_EQ(page.logic.RowStream(0).byteCount, 32u);
}

TEST(RtpSpyLogic, TwoSsrcsToOneDestinationGiveTwoRows)
{
    Page page;
    page.endpoints.Add(kKey);
    // Rows follow first appearance, so row 0 is SSRC 11, with two packets, and row 1 is SSRC 22.
    // FindStream needs both the key and the SSRC to match and returns null otherwise.
    page.Feed({RtpFrame(0, 1, 11, 1000, 0), RtpFrame(8, 1, 22, 1000, 10000), RtpFrame(0, 2, 11, 1000, 20000)});
    ASSERT_EQ(page.logic.RowCount(), 2u);
    EXPECT_EQ(page.Cell(0, RTP_COLUMN_SESSION), page.Cell(1, RTP_COLUMN_SESSION));
    EXPECT_EQ(page.Cell(0, RTP_COLUMN_PACKET_COUNT), "2");
    EXPECT_EQ(page.Cell(1, RTP_COLUMN_MEDIA_TYPE), "8(0x8) - PCMA(8000Hz,Audio,1CH)");
    EXPECT_EQ(page.logic.FindStream(kKey, 22), &page.logic.RowStream(1));
    EXPECT_EQ(page.logic.FindStream(kKey, 23), nullptr);
    EXPECT_EQ(page.logic.FindStream("10.0.0.2:1", 22), nullptr);
}

TEST(RtpSpyLogic, LatePacketsAgainstTheJitterBuffer)
{
    Page page;
    page.endpoints.Add(kKey);
    // 20 ms apart across a second boundary, then exactly 100 ms, then 100.001 ms, then
    // 100 ms after the late one.
    page.Feed({RtpFrame(0, 0, 7, 1000, 960000), RtpFrame(0, 1, 7, 1000, 980000), RtpFrame(0, 2, 7, 1001, 0),
               RtpFrame(0, 3, 7, 1001, 20000), RtpFrame(0, 4, 7, 1001, 120000), RtpFrame(0, 5, 7, 1001, 220001),
               RtpFrame(0, 6, 7, 1001, 320001)});
    // Only the gap of 100.001 ms exceeds the 100 ms buffer, so frame 5 alone is late; exactly 100
    // ms is not. Frame 6 comes 100 ms after frame 5, so gaps are measured from the late packet's
    // arrival.
    ASSERT_EQ(page.logic.RowCount(), 1u);
    const RTP_SSRC_Instance& s = page.logic.RowStream(0);
    ASSERT_EQ(s.packets.Size(), 7u);
    // Drops are counted per SSRC text, as SsrcText writes it. An SSRC that was never seen counts
    // 0.
    EXPECT_EQ(page.logic.DroppedCount("7(0x7)"), 1);
    EXPECT_EQ(RtpSpyLogic::DroppedText(page.logic.DroppedCount("7(0x7)")), "Dropped : 1");
    EXPECT_EQ(page.logic.DroppedCount("8(0x8)"), 0);
    // The arrival is kept in microseconds: 1001 * 1000000 + 320001.
    EXPECT_EQ(page.logic.LastArrival().at("7(0x7)"), 1001320001ll);
    for (size_t i = 0; i < 7; ++i) {
        const RTP_Packet& p = s.packets.At(i);
        if (i != 5) {
            EXPECT_EQ(p.packet, page.stored[i].get()) << i;
            continue;
        }
        // The filler: the stored record's copy with 0xF0 payload bytes.
        ASSERT_NE(p.packet, page.stored[i].get());
        EXPECT_EQ(p.packet->length, page.stored[i]->length);
        EXPECT_EQ(p.packet->ts_sec, page.stored[i]->ts_sec);
        EXPECT_EQ(p.packet->ts_usec, page.stored[i]->ts_usec);
        EXPECT_EQ(std::memcmp(p.packet->data, page.stored[i]->data, static_cast<size_t>(p.payloadOffset)), 0);
        EXPECT_EQ(p.payloadLength, 160);
        for (int b = 0; b < p.payloadLength; ++b)
            ASSERT_EQ(p.packet->data[p.payloadOffset + b], 0xF0);
        // This check proves the stored frame kept its own payload, so the 0xF0 bytes belong to the
        // filler copy alone.
        EXPECT_NE(page.stored[i]->data[p.payloadOffset], 0xF0);
    }
    // Counted bytes are the real payloads.
    EXPECT_EQ(s.byteCount, 7u * 160);
}

TEST(RtpSpyLogic, ZeroJitterBufferMakesEveryFollowerLate)
{
    Page page;
    page.endpoints.Add(kKey);
    // With a zero buffer, a gap of 0 µs is still on time and a gap of 1 µs is late, so the three
    // frames give one drop.
    page.logic.SetJitterBufferUs(0);
    page.Feed({RtpFrame(0, 0, 7, 1000, 0), RtpFrame(0, 1, 7, 1000, 0), RtpFrame(0, 2, 7, 1000, 1)});
    EXPECT_EQ(page.logic.DroppedCount("7(0x7)"), 1);
    EXPECT_EQ(page.logic.JitterBufferText(), "Jitter Buffer : 0 ms");
    // Milliseconds are multiplied by 1000 and clamped to the int32 range: 5000000 ms would be 5e9
    // µs, so it becomes INT32_MAX.
    EXPECT_EQ(RtpSpyLogic::JitterBufferUsFromMs(250), 250000);
    EXPECT_EQ(RtpSpyLogic::JitterBufferUsFromMs(5000000), INT32_MAX);
    EXPECT_EQ(RtpSpyLogic::JitterBufferUsFromMs(-5000000), INT32_MIN);
}

TEST(RtpSpyLogic, SsrcSharedByTwoSessionKeysSharesTimingAndDrops)
{
    Page page;
    page.endpoints.Add(kKey);
    page.endpoints.Add("10.0.0.2:40002");
    // The key at port 40002 is fed 150 ms after the first packet, then port 40000 gets another 20
    // ms later.
    page.Feed({RtpFrame(0, 0, 9, 1000, 0), RtpFrame(0, 0, 9, 1000, 150000, 160, 40002),
               RtpFrame(0, 1, 9, 1000, 170000)});
    ASSERT_EQ(page.logic.RowCount(), 2u);
    // The second key's first packet is judged against the first key's packet: late.
    EXPECT_EQ(page.logic.DroppedCount("9(0x9)"), 1);
    // Lateness is tracked per SSRC across both keys. The 150 ms gap is over 100 ms, so the second
    // row holds a filler. The next packet, only 20 ms after it, keeps its stored frame.
    EXPECT_NE(page.logic.RowStream(1).packets.At(0).packet, page.stored[1].get());
    EXPECT_EQ(page.logic.RowStream(0).packets.At(1).packet, page.stored[2].get());
}

TEST(RtpSpyLogic, PlayingTimeCells)
{
    Page pcmu;
    pcmu.endpoints.Add(kKey);
    // 50 × 160 bytes of PCMU is 8000 bytes, which is one second.
    pcmu.Feed(Stream(0, 1, 50, 20000));
    EXPECT_EQ(pcmu.Cell(0, RTP_COLUMN_PACKET_COUNT), "50");
    EXPECT_EQ(pcmu.Cell(0, RTP_COLUMN_LENGTH), "1");

    Page g729;
    g729.endpoints.Add(kKey);
    g729.Feed(Stream(18, 1, 50, 20000));
    EXPECT_EQ(g729.Cell(0, RTP_COLUMN_LENGTH), "8"); // 8000 bytes of 8 kbit/s speech

    Page dynamic;
    dynamic.endpoints.Add(kKey);
    // With no known rate, the Length cell is empty and its sort key is flagged empty.
    dynamic.Feed(Stream(96, 1, 200, 20000));
    EXPECT_EQ(dynamic.Cell(0, RTP_COLUMN_MEDIA_TYPE), "96(0x60) - dynamic");
    EXPECT_EQ(dynamic.Cell(0, RTP_COLUMN_LENGTH), "");
    EXPECT_TRUE(dynamic.logic.SortKey(0, RTP_COLUMN_LENGTH).empty);
}

TEST(RtpSpyLogic, Ipv6DestinationMatchesTheAddressText)
{
    const auto src = testsupport::ipv6FromText("2001:db8:1::10");
    const auto dst = testsupport::ipv6FromText("2001:db8:2:0:0:0:0:5b");
    const Bytes frame = testsupport::udpFrame6(src, 30000, dst, 6000, Rtp(0, 1, 1, 3, 160));
    // Endpoints are matched as text. The zero-padded long form of the same address never matches
    // the form the decoder writes, while the compressed form does.
    Page longForm;
    longForm.endpoints.Add("2001:0db8:0002:0000:0000:0000:0000:005b:6000");
    longForm.Feed({{frame, 1000, 0}});
    EXPECT_EQ(longForm.logic.RowCount(), 0u);

    Page shortForm;
    shortForm.endpoints.Add("2001:db8:2::5b:6000");
    shortForm.Feed({{frame, 1000, 0}});
    ASSERT_EQ(shortForm.logic.RowCount(), 1u);
    // Filed under the announced text; listed with the address in brackets.
    EXPECT_EQ(*shortForm.logic.RowStream(0).sessionKey, "2001:db8:2::5b:6000");
    EXPECT_NE(shortForm.logic.FindStream("2001:db8:2::5b:6000", 3), nullptr);
    EXPECT_EQ(shortForm.Cell(0, RTP_COLUMN_SESSION), "[2001:db8:2::5b]:6000");
    EXPECT_EQ(shortForm.Cell(0, RTP_COLUMN_SOURCE), "[2001:db8:1::10]:30000");
}

TEST(RtpSpyLogic, EndpointAnnouncedLaterIsPickedUp)
{
    Page page;
    std::vector<TimedFrame> frames = Stream(0, 1, 4, 20000);
    page.stored = Store(frames);
    // The first two packets arrive while nothing is announced and are not added afterwards. Only
    // the two delivered after Add are counted.
    page.logic.Deliver(*page.stored[0]);
    page.logic.Deliver(*page.stored[1]);
    EXPECT_EQ(page.logic.RowCount(), 0u);
    page.endpoints.Add(kKey);
    page.logic.Deliver(*page.stored[2]);
    page.logic.Deliver(*page.stored[3]);
    ASSERT_EQ(page.logic.RowCount(), 1u);
    EXPECT_EQ(page.Cell(0, RTP_COLUMN_PACKET_COUNT), "2");
}

TEST(RtpSpyLogic, ResetEmptiesThePageButKeepsTheSettings)
{
    Page page;
    page.endpoints.Add(kKey);
    page.logic.SetJitterBufferUs(5000);
    page.logic.SetShowUnannouncedRtp(true);
    // With a 5 ms buffer, every 20 ms gap is late, so four of the five packets drop. After Reset,
    // delivering the same packets again gives the same four, which shows that the timing state was
    // cleared.
    page.Feed(Stream(0, 1, 5, 20000));
    EXPECT_EQ(page.logic.DroppedCount("1(0x1)"), 4);
    page.logic.Reset();
    EXPECT_EQ(page.logic.RowCount(), 0u);
    EXPECT_EQ(page.logic.ParsedCount(), 0u);
    EXPECT_TRUE(page.logic.Sessions().empty());
    EXPECT_TRUE(page.logic.LastArrival().empty());
    EXPECT_TRUE(page.logic.Dropped().empty());
    EXPECT_EQ(page.logic.JitterBufferUs(), 5000);
    EXPECT_TRUE(page.logic.ShowUnannouncedRtp());
    for (const auto& p : page.stored)
        page.logic.Deliver(*p);
    EXPECT_EQ(page.logic.RowCount(), 1u);
    EXPECT_EQ(page.logic.DroppedCount("1(0x1)"), 4);
}

TEST(RtpSpyLogic, SortingByColumn)
{
    Page page;
    page.endpoints.Add(kKey);
    page.endpoints.Add("10.0.0.2:40002");
    std::vector<TimedFrame> frames;
    // Row 0 is SSRC 300 with 480 PCMU bytes, under one second. Row 1 is SSRC 100 with 9600 PCMA
    // bytes, which is 1 s. Row 2 is SSRC 200, dynamic, at port 40002. Rows 0 and 1 share a
    // session.
    for (int i = 0; i < 3; ++i)
        frames.push_back(RtpFrame(0, static_cast<uint16_t>(i), 300, 1000, i * 20000u)); // PCMU, 3 packets
    for (int i = 0; i < 60; ++i)
        frames.push_back(RtpFrame(8, static_cast<uint16_t>(i), 100, 1001, i * 20000u)); // PCMA, 60: 1 s
    for (int i = 0; i < 12; ++i)
        frames.push_back(RtpFrame(96, static_cast<uint16_t>(i), 200, 1003, i * 20000u, 160, 40002));
    page.Feed(frames);
    ASSERT_EQ(page.logic.RowCount(), 3u);

    auto sorted = [&](int column, uint32_t direction) {
        std::vector<uint32_t> rows{0, 1, 2};
        page.logic.SortRows(rows, column, direction);
        return rows;
    };
    uint32_t direction = 0;
    // The first click sorts number columns in descending order but text in ascending order:
    // "100(0x64)" < "200(0xc8)" < "300(0x12c)" gives 1, 2, 0. Empty lengths go last, and equal
    // sessions keep the input order.
    ToggleColumnDirection(direction); // first click
    EXPECT_EQ(sorted(RTP_COLUMN_PACKET_COUNT, direction), (std::vector<uint32_t>{1, 2, 0}));
    EXPECT_EQ(sorted(RTP_COLUMN_LENGTH, direction), (std::vector<uint32_t>{1, 0, 2})); // empty last
    EXPECT_EQ(sorted(RTP_COLUMN_SSRC, direction), (std::vector<uint32_t>{1, 2, 0}));   // as text
    EXPECT_EQ(sorted(RTP_COLUMN_SESSION, direction), (std::vector<uint32_t>{0, 1, 2})); // stable
    // The second click reverses each order, but ties still keep the input order: rows 0 and 1 stay
    // 0 then 1 under the descending session.
    ToggleColumnDirection(direction); // second click
    EXPECT_EQ(sorted(RTP_COLUMN_PACKET_COUNT, direction), (std::vector<uint32_t>{0, 2, 1}));
    EXPECT_EQ(sorted(RTP_COLUMN_LENGTH, direction), (std::vector<uint32_t>{0, 2, 1})); // empties first
    EXPECT_EQ(sorted(RTP_COLUMN_SESSION, direction), (std::vector<uint32_t>{2, 0, 1}));
    EXPECT_LT(page.logic.CompareRows(2, 0, RTP_COLUMN_SESSION, direction), 0);
    EXPECT_TRUE(RtpSpyLogic::IsNumberColumn(RTP_COLUMN_MEAN_JITTER));
    EXPECT_FALSE(RtpSpyLogic::IsNumberColumn(RTP_COLUMN_MEDIA_TYPE));
    EXPECT_STREQ(RtpSpyLogic::ColumnTitle(RTP_COLUMN_LENGTH), "Length(secs)");
    EXPECT_STREQ(RtpSpyLogic::ColumnTitle(RTP_COLUMN_MAX_DELTA), "Max Delta(ms)");
}

TEST(RtpSpyLogic, Report)
{
    Page page;
    page.endpoints.Add(kKey);
    // Sequence 2 is missing, which makes Lost 1. The third frame comes 180 ms after the second,
    // beyond the 100 ms buffer, which makes Dropped 1. The deltas of 20 and 180 ms give a minimum
    // of 20, a mean of 100 and a maximum of 180. At 480 PCMU bytes the playing time is zero
    // seconds, which is written as an empty field.
    page.Feed({RtpFrame(0, 0, 500, 1000, 0), RtpFrame(0, 1, 500, 1000, 20000), RtpFrame(0, 3, 500, 1000, 200000)});
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    page.logic.WriteReport(out);
    std::fclose(out);
    const std::string report(text, size);
    std::free(text);
    EXPECT_EQ(report,
              "Parsed : 3\n"
              "Jitter Buffer : 100 ms\n"
              "Session\tSSRC\tMedia Type\tPacket Count\tLength(secs)\tDropped\tLost\tMin Delta(ms)\tMean Delta(ms)\t"
              "Max Delta(ms)\tMin Jitter(ms)\tMean Jitter(ms)\tMax Jitter(ms)\tProblems\n"
              "10.0.0.2:40000\t500(0x1f4)\t0(0x0) - PCMU(8000Hz,Audio,1CH)\t3\t\t1\t1\t20.000\t100.000\t180.000\t"
              "0.000\t4.375\t8.750\tX\n");
}

// The list shows every figure the report writes, with the same texts, and the source.
TEST(RtpSpyLogic, QualityCellsAsTheReportWritesThem)
{
    Page page;
    page.endpoints.Add(kKey);
    page.endpoints.Add("10.0.0.2:40002");
    page.Feed({RtpFrame(0, 0, 500, 1000, 0), RtpFrame(0, 1, 500, 1000, 20000), RtpFrame(0, 3, 500, 1000, 200000),
               RtpFrame(8, 0, 600, 1000, 210000, 160, 40002), RtpFrame(8, 1, 600, 1000, 230000, 160, 40002)});
    ASSERT_EQ(page.logic.RowCount(), 2u);
    const std::pair<int, const char*> lossy[] = {
        {RTP_COLUMN_SESSION, "10.0.0.2:40000"}, {RTP_COLUMN_DROPPED, "1"},          {RTP_COLUMN_LOST, "1"},
        {RTP_COLUMN_MIN_DELTA, "20.000"},        {RTP_COLUMN_MEAN_DELTA, "100.000"}, {RTP_COLUMN_MAX_DELTA, "180.000"},
        {RTP_COLUMN_MIN_JITTER, "0.000"},        {RTP_COLUMN_MEAN_JITTER, "4.375"},  {RTP_COLUMN_MAX_JITTER, "8.750"},
        {RTP_COLUMN_PROBLEMS, "X"},              {RTP_COLUMN_SOURCE, "10.0.0.1:30000"}};
    for (const auto& [column, text] : lossy)
        EXPECT_EQ(page.Cell(0, column), text) << RtpSpyLogic::ColumnTitle(column);
    const std::pair<int, const char*> clean[] = {{RTP_COLUMN_DROPPED, "0"},     {RTP_COLUMN_LOST, "0"},
                                                 {RTP_COLUMN_MIN_DELTA, "20.000"}, {RTP_COLUMN_PROBLEMS, ""},
                                                 {RTP_COLUMN_SOURCE, "10.0.0.1:30000"}};
    for (const auto& [column, text] : clean)
        EXPECT_EQ(page.Cell(1, column), text) << RtpSpyLogic::ColumnTitle(column);

    // Only Lost and Problems are marked on the lossy row. Dropped is not marked even though it
    // holds 1.
    for (int column = 0; column < RTP_COLUMN_COUNT; ++column) {
        const bool trouble = column == RTP_COLUMN_LOST || column == RTP_COLUMN_PROBLEMS;
        EXPECT_EQ(page.logic.CellMarked(0, column), trouble) << RtpSpyLogic::ColumnTitle(column);
        EXPECT_FALSE(page.logic.CellMarked(1, column)) << RtpSpyLogic::ColumnTitle(column);
    }
    const std::pair<int, const char*> titles[] = {
        {RTP_COLUMN_DROPPED, "Dropped"},           {RTP_COLUMN_MIN_DELTA, "Min Delta(ms)"},
        {RTP_COLUMN_MEAN_DELTA, "Mean Delta(ms)"}, {RTP_COLUMN_MIN_JITTER, "Min Jitter(ms)"},
        {RTP_COLUMN_PROBLEMS, "Problems"},         {RTP_COLUMN_SOURCE, "Source"}};
    for (const auto& [column, title] : titles)
        EXPECT_STREQ(RtpSpyLogic::ColumnTitle(column), title);
    EXPECT_TRUE(RtpSpyLogic::IsNumberColumn(RTP_COLUMN_DROPPED));
    EXPECT_TRUE(RtpSpyLogic::IsNumberColumn(RTP_COLUMN_MIN_JITTER));
    EXPECT_FALSE(RtpSpyLogic::IsNumberColumn(RTP_COLUMN_PROBLEMS));
    EXPECT_FALSE(RtpSpyLogic::IsNumberColumn(RTP_COLUMN_SOURCE));

    uint32_t direction = 0;
    ToggleColumnDirection(direction); // first click: numbers descending
    std::vector<uint32_t> rows{1, 0};
    // Dropped is a number column, so row 0, with 1 drop, comes before row 1, with 0.
    page.logic.SortRows(rows, RTP_COLUMN_DROPPED, direction);
    EXPECT_EQ(rows, (std::vector<uint32_t>{0, 1}));
}

TEST(RtpSpyLogic, EndpointTexts)
{
    EXPECT_EQ(RtpSpyLogic::EndpointText("10.0.0.2:40000"), "10.0.0.2:40000");
    // An IPv6 key splits at its last colon, and the address is put in brackets. An IPv4 key is
    // returned unchanged.
    EXPECT_EQ(RtpSpyLogic::EndpointText("2001:db8::5b:6000"), "[2001:db8::5b]:6000");
    EXPECT_EQ(RtpSpyLogic::EndpointText("::1:4000"), "[::1]:4000");
    const uint8_t v4[4] = {192, 0, 2, 7};
    // The key is built from four raw address bytes, the IPv6 flag and the port.
    EXPECT_EQ(EndpointKeyText(v4, false, 5004), "192.0.2.7:5004");
}
