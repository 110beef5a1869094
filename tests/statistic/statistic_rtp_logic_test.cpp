// The Statistic page's RTP count: a UDP payload counts as RTP when the RTP header check
// accepts it and either an SDP body announced its destination or it passes the stricter test
// for unannounced media (ports, payload type, padding). Small UDP payloads of other services
// whose first bits look like an RTP header are not counted; the count of a call with
// background traffic is tshark's, which finds RTP by the same SDP.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "run_command.h"
#include "sip/sip_viewer_logic.h"
#include "statistic_fixtures.h"

using namespace AnalyzerProject;
using namespace testsupport;
using namespace stattest;
using testsupport::RunCommand;

namespace {

const Ipv4 kHost{10, 0, 0, 1};
const Ipv4 kPeer{10, 0, 0, 2};
const Ipv4 kResolver{10, 0, 0, 53};
const Ipv4 kBroadcast{10, 0, 0, 255};

// A DNS query for example.com (A, IN) with an identification whose first byte reads as
// RTP version 2 without padding, extension or CSRCs.
Bytes DnsQuery(uint8_t id = 0x1c)
{
    Bytes b = {0x80, id, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    b = b + Bytes{7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1};
    return b;
}

// Its answer: one A record.
Bytes DnsResponse(uint8_t id = 0x1c)
{
    Bytes b = DnsQuery(id);
    b[2] = 0x81;
    b[3] = 0x80;
    b[7] = 1;
    return b + Bytes{0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0x0e, 0x10, 0, 4, 93, 184, 216, 34};
}

// A NetBIOS name query broadcast for "WORKGROUP" (first-level encoded, 32 bytes).
Bytes NbnsQuery(uint8_t id = 0x41)
{
    Bytes b = {0x82, id, 0x01, 0x10, 0, 1, 0, 0, 0, 0, 0, 0, 0x20};
    const std::string name = "WORKGROUP       ";
    for (char c : name) {
        b.push_back(static_cast<uint8_t>('A' + ((static_cast<uint8_t>(c) >> 4) & 0x0F)));
        b.push_back(static_cast<uint8_t>('A' + (static_cast<uint8_t>(c) & 0x0F)));
    }
    return b + Bytes{0, 0, 0x20, 0, 1};
}

// An NTP version 4 server reply with leap indicator 2: the first byte reads as RTP version
// 2 with padding and four CSRCs, and the last byte as a padding count that fits.
Bytes NtpReply(uint8_t last = 0x10)
{
    Bytes b(48, 0x11);
    b[0] = 0xA4; // LI 2, VN 4, mode 4
    b[1] = 2;    // stratum
    b[2] = 6;
    b[3] = 0xEC;
    b.back() = last;
    return b;
}

// A STUN binding request.
Bytes StunRequest()
{
    return Bytes{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42} + Bytes(12, 0x5A);
}

// A link-local multicast name query (same layout as DNS).
Bytes LlmnrQuery() { return DnsQuery(0x11); }

// An RTCP sender report.
Bytes RtcpReport()
{
    Bytes b(28, 0);
    b[0] = 0x80;
    b[1] = 200;
    b[3] = 6;
    return b;
}

Bytes RtpOf(uint8_t pt) { return testsupport::Rtp(pt, 7, 1120, 0x1234, 160, false, 0xFF); }

struct Counted {
    bool headerCheck; // IsRtpPacket alone
    int32_t rtp;      // the page's RTP count
};

Counted CountOne(const Bytes& frame, const std::vector<std::string>& announced)
{
    SdpEndpoints endpoints;
    for (const std::string& e : announced)
        endpoints.Add(e);
    StatisticLogic page{StatPageTests(&endpoints)};
    const auto stored = Store({frame});
    EXPECT_EQ(stored.size(), 1u);
    for (const PacketCopy& p : stored)
        page.Deliver(*p);
    const HeaderNode* payload = nullptr;
    for (const HeaderNode* n = stored[0]->head; n; n = n->next)
        if (n->kind == HN_UDP_DATA)
            payload = n;
    const bool header =
        payload && IsRtpPacket(stored[0]->data + payload->offset, static_cast<int32_t>(payload->length));
    return {header, page.Count(STAT_CHART_APPLICATION, STAT_APP_RTP)};
}

} // namespace

TEST(StatisticRtpCount, OtherServicesAndRtpByTheirEnds)
{
    const Ipv6 v6Host = ipv6FromText("2001:db8::1");
    const Ipv6 v6Peer = ipv6FromText("2001:db8::2");
    struct Case {
        const char* what;
        Bytes frame;
        std::vector<std::string> announced;
        Counted expected;
    };
    Bytes lowPadding = RtpOf(0);
    lowPadding[0] |= 0x20;
    lowPadding.back() = 0; // a padding bit with a padding count of 0
    const Case cases[] = {
        // Other services: whatever their first bits look like, not RTP.
        {"DNS query", udpFrame(kHost, 53124, kResolver, 53, DnsQuery()), {}, {true, 0}},
        {"DNS response", udpFrame(kResolver, 53, kHost, 53124, DnsResponse()), {}, {true, 0}},
        {"DNS response over IPv6", udpFrame6(v6Peer, 53, v6Host, 41000, DnsResponse()), {}, {true, 0}},
        {"NBNS name query", udpFrame(kHost, 137, kBroadcast, 137, NbnsQuery()), {}, {true, 0}},
        {"NTP reply", udpFrame(kResolver, 123, kHost, 123, NtpReply()), {}, {true, 0}},
        {"NTP reply to a client port", udpFrame(kResolver, 123, kHost, 50123, NtpReply()), {}, {true, 0}},
        {"STUN binding request", udpFrame(kHost, 40000, kPeer, 3478, StunRequest()), {}, {false, 0}},
        {"STUN between media ports", udpFrame(kHost, 40000, kPeer, 40002, StunRequest()), {}, {false, 0}},
        {"LLMNR query", udpFrame(kHost, 51000, kPeer, 5355, LlmnrQuery()), {}, {true, 0}},
        {"RTCP to an announced port", udpFrame(kHost, 40001, kPeer, 40003, RtcpReport()), {"10.0.0.2:40003"},
         {false, 0}},
        // Unannounced media: the stricter test.
        {"PCMU between even high ports", udpFrame(kHost, 40000, kPeer, 40002, RtpOf(0)), {}, {true, 1}},
        {"H.263 between high ports", udpFrame(kHost, 50000, kPeer, 50010, RtpOf(34)), {}, {true, 1}},
        {"dynamic type between high ports", udpFrame6(v6Host, 40000, v6Peer, 40002, RtpOf(111)), {}, {true, 1}},
        {"unassigned type 77", udpFrame(kHost, 40000, kPeer, 40002, RtpOf(77)), {}, {true, 0}},
        {"PCMU to a privileged port", udpFrame(kHost, 40000, kPeer, 1000, RtpOf(0)), {}, {true, 0}},
        {"PCMU to the SIP port", udpFrame(kHost, 40000, kPeer, 5060, RtpOf(0)), {}, {true, 0}},
        {"padding bit with no padding", udpFrame(kHost, 40000, kPeer, 40002, lowPadding), {}, {true, 0}},
        // Announced destinations: RTP by the header check alone.
        {"PCMU to an announced privileged port", udpFrame(kHost, 40000, kPeer, 1000, RtpOf(0)), {"10.0.0.2:1000"},
         {true, 1}},
        {"type 77 to an announced port", udpFrame(kHost, 40000, kPeer, 40002, RtpOf(77)), {"10.0.0.2:40002"},
         {true, 1}},
        {"IPv6 announced", udpFrame6(v6Host, 4000, v6Peer, 1000, RtpOf(8)), {"2001:db8::2:1000"}, {true, 1}},
        {"IPv6 announced in another spelling", udpFrame6(v6Host, 4000, v6Peer, 1000, RtpOf(8)),
         {"2001:0db8:0:0:0:0:0:2:1000"}, {true, 0}},
        {"announced source, not destination", udpFrame(kPeer, 1000, kHost, 1002, RtpOf(0)), {"10.0.0.2:1000"},
         {true, 0}},
        {"port 0 announced (a refused stream)", udpFrame(kHost, 40000, kPeer, 0, RtpOf(0)), {"10.0.0.2:0"},
         {true, 0}},
    };
    for (const Case& c : cases) {
        const Counted got = CountOne(c.frame, c.announced);
        EXPECT_EQ(got.headerCheck, c.expected.headerCheck) << c.what;
        EXPECT_EQ(got.rtp, c.expected.rtp) << c.what;
    }
}

// The test the RTP page lends, on its own: ports unknown (a datagram put back together from
// fragments) or no address make it answer no.
TEST(StatisticRtpCount, DatagramWithoutItsEnds)
{
    SdpEndpoints endpoints;
    endpoints.Add("10.0.0.2:40002");
    const Bytes rtp = RtpOf(0);
    const uint8_t host[4] = {10, 0, 0, 1}, peer[4] = {10, 0, 0, 2};
    const auto test = StatPageTests(&endpoints).isRtp;
    const int32_t n = static_cast<int32_t>(rtp.size());
    EXPECT_TRUE(test(UdpDatagramEnds{host, peer, false, 40000, 40002}, rtp.data(), n));
    EXPECT_TRUE(test(UdpDatagramEnds{host, peer, false, 1000, 40002}, rtp.data(), n)); // announced
    EXPECT_FALSE(test(UdpDatagramEnds{host, peer, false, 0, 0}, rtp.data(), n));
    EXPECT_FALSE(test(UdpDatagramEnds{nullptr, nullptr, false, 1000, 40002}, rtp.data(), n));
    EXPECT_TRUE(test(UdpDatagramEnds{nullptr, nullptr, false, 40000, 40004}, rtp.data(), n)); // by its ports
    EXPECT_FALSE(test(UdpDatagramEnds{host, peer, false, 40000, 40002}, rtp.data(), 11));
    EXPECT_FALSE(test(UdpDatagramEnds{host, peer, false, 40000, 40002}, nullptr, n));
}

namespace {

int CountLines(const std::string& text)
{
    int lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines += !line.empty();
    return lines;
}

// The SIP page fills the endpoints right before the statistics see the same packet.
struct SipAndStatistic {
    AnalysisContext context;
    SipViewerLogic sip{context.sdpEndpoints};
    StatisticLogic page{StatPageTests(&context.sdpEndpoints)};
    void Feed(const std::vector<PacketCopy>& stored)
    {
        for (const PacketCopy& p : stored) {
            sip.Deliver(*p);
            page.Deliver(*p);
        }
    }
    int32_t Rtp() const { return page.Count(STAT_CHART_APPLICATION, STAT_APP_RTP); }
};

} // namespace

TEST(StatisticRtpCount, RealCallsAsTsharkFindsThem)
{
    if (RunCommand("command -v tshark").empty())
        GTEST_SKIP() << "tshark is not installed";
    for (const char* options : {"--calls 3 --duration 2 --seed 11", "--calls 2 --ipv6 --duration 2 --seed 3"}) {
        TempPath file;
        const std::string made = RunCommand(std::string(GENCAP_PROGRAM) + " '" + file.str() + "' " + options + " 2>&1");
        ASSERT_NE(made.find("packets"), std::string::npos) << made;
        SipAndStatistic pages;
        pages.Feed(ReadStored(file.str()));
        const int tshark = CountLines(RunCommand("tshark -n -r '" + file.str() + "' -Y rtp 2>/dev/null"));
        EXPECT_GT(tshark, 100) << options;
        EXPECT_EQ(pages.Rtp(), tshark) << options;
    }
}

// A call with DNS, NBNS, NTP and LLMNR around it: payloads that the header check alone
// would take for RTP. The RTP count is what tshark finds by the call's SDP.
TEST(StatisticRtpCount, CallWithBackgroundTrafficAsTsharkFindsIt)
{
    if (RunCommand("command -v tshark").empty() || RunCommand("command -v mergecap").empty())
        GTEST_SKIP() << "tshark or mergecap is not installed";
    TempPath call, background, merged;
    const std::string made =
        RunCommand(std::string(GENCAP_PROGRAM) + " '" + call.str() + "' --calls 2 --duration 2 --seed 5 2>&1");
    ASSERT_NE(made.find("packets"), std::string::npos) << made;
    const auto callPackets = ReadStored(call.str());
    ASSERT_FALSE(callPackets.empty());
    const uint32_t start = static_cast<uint32_t>(callPackets.front()->ts_sec);
    int backgroundFrames = 0;
    {
        CaptureFileWriter writer(background.str());
        for (uint8_t i = 0; i < 40; ++i) {
            const uint32_t usec = 25000u * (i % 40);
            const uint32_t sec = start + i / 10;
            writer.add(udpFrame(kHost, static_cast<uint16_t>(53000 + i), kResolver, 53, DnsQuery(i)), sec, usec);
            writer.add(udpFrame(kResolver, 53, kHost, static_cast<uint16_t>(53000 + i), DnsResponse(i)), sec, usec + 500);
            writer.add(udpFrame(kHost, 137, kBroadcast, 137, NbnsQuery(i)), sec, usec + 1000);
            writer.add(udpFrame(kResolver, 123, kHost, 123, NtpReply(static_cast<uint8_t>(i % 20))), sec, usec + 1500);
            writer.add(udpFrame(kHost, 51000, kPeer, 5355, LlmnrQuery()), sec, usec + 2000);
            backgroundFrames += 5;
        }
    }
    const std::string mergeOut = RunCommand("mergecap -F pcap -w '" + merged.str() + "' '" + call.str() + "' '" +
                                            background.str() + "' 2>&1");
    const auto stored = ReadStored(merged.str());
    ASSERT_EQ(stored.size(), callPackets.size() + static_cast<size_t>(backgroundFrames)) << mergeOut;

    const std::string read = "tshark -n -r '" + merged.str() + "' ";
    const int tsharkRtp = CountLines(RunCommand(read + "-Y rtp 2>/dev/null"));
    EXPECT_EQ(CountLines(RunCommand(read + "-Y 'dns or nbns or ntp or llmnr' 2>/dev/null")), backgroundFrames);
    EXPECT_GT(tsharkRtp, 100);

    SipAndStatistic pages;
    pages.Feed(stored);
    EXPECT_EQ(pages.Rtp(), tsharkRtp);

    // The header check alone counts the background as well.
    StatApplicationTests headerOnly = StatPageTests();
    headerOnly.isRtp = [](const UdpDatagramEnds&, const uint8_t* bytes, int32_t length) {
        return IsRtpPacket(bytes, length);
    };
    StatisticLogic loose{headerOnly};
    for (const PacketCopy& p : stored)
        loose.Deliver(*p);
    EXPECT_EQ(loose.Count(STAT_CHART_APPLICATION, STAT_APP_RTP), tsharkRtp + backgroundFrames);
    RecordProperty("tshark_rtp", tsharkRtp);
    RecordProperty("page_rtp", pages.Rtp());
    RecordProperty("header_check_rtp", loose.Count(STAT_CHART_APPLICATION, STAT_APP_RTP));
}
