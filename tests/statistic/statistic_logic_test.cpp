// The Statistic page's logic on frames decoded by the real decoder: the three classes, the
// host table, the HTTP test, tunnels, the throughput counter, the counts per capture second,
// the reset and the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "encapsulation_builder.h"
#include "statistic_fixtures.h"

using namespace AnalyzerProject;
using namespace testsupport;
using namespace stattest;

namespace {

// Slice counts of the three charts: three network slices, three transport slices and four
// application slices, in the order the report prints them.
struct Counts {
    int32_t net[3], transport[3], app[4];
};

// Reads every slice of every chart into one value, so a test can check all of them at once, for
// example that all are zero after a reset.
Counts CountsOf(const StatisticLogic& s)
{
    // Value-initialised, so any slice the loops below do not reach would stay zero.
    Counts c{};
    for (int i = 0; i < 3; ++i) {
        c.net[i] = s.Count(STAT_CHART_NETWORK, i);
        c.transport[i] = s.Count(STAT_CHART_TRANSPORT, i);
    }
    for (int i = 0; i < 4; ++i)
        c.app[i] = s.Count(STAT_CHART_APPLICATION, i);
    return c;
}

// One frame through the decoder into a fresh page; the page's counts and rows.
struct One {
    // Built with StatPageTests(), so the SIP and RTP tests are present; a page built without them
    // is the case at the end of this file.
    StatisticLogic page{StatPageTests()};
    std::vector<PacketCopy> stored;
    // The frame goes to a capture file with the given pcap link type (1 is Ethernet) and comes
    // back as the decoder's stored copies, which are then delivered one by one.
    explicit One(const Bytes& frame, uint32_t linkType = 1)
    {
        // Kept as a member so tests can assert that the decoder produced exactly one packet before
        // they read counts.
        stored = Store({frame}, linkType);
        for (const PacketCopy& p : stored)
            page.Deliver(*p);
    }
    int32_t Net(int slice) const { return page.Count(STAT_CHART_NETWORK, slice); }
    int32_t Transport(int slice) const { return page.Count(STAT_CHART_TRANSPORT, slice); }
    int32_t App(int slice) const { return page.Count(STAT_CHART_APPLICATION, slice); }
    // Row 0 is the first host row, the only one a single frame can create.
    std::string Cell(int column) const { return page.CellText(0, column); }
};

// Captures WriteReport's output as a string: open_memstream gives a FILE that writes into a
// growing heap buffer.
std::string Report(const StatisticLogic& page)
{
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    page.WriteReport(out);
    // The buffer pointer and size are only final after the stream is flushed or closed, so fclose
    // must come before they are read.
    std::fclose(out);
    std::string s(text, size);
    // open_memstream's buffer is allocated with malloc, so it is released with free rather than
    // delete.
    std::free(text);
    return s;
}

// Ends with CR LF CR LF, the empty line the HTTP test searches for.
const Bytes kHttpResponse = textBytes("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");

} // namespace

// One SIP INVITE over UDP on port 5060 raises exactly one slice per chart and one host row.
TEST(StatisticClasses, SipOverIpv4UdpRaisesIpv4UdpAndSip)
{
    const Bytes frame = udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(SipInvite()));
    One one(frame);
    ASSERT_EQ(one.stored.size(), 1u);
    EXPECT_EQ(one.Net(STAT_NET_IPV4), 1);
    EXPECT_EQ(one.Net(STAT_NET_OTHERS) + one.Net(STAT_NET_IPV6), 0);
    EXPECT_EQ(one.Transport(STAT_TRANSPORT_UDP), 1);
    EXPECT_EQ(one.App(STAT_APP_SIP), 1);
    EXPECT_EQ(one.App(STAT_APP_RTP) + one.App(STAT_APP_OTHERS) + one.App(STAT_APP_HTTP), 0);
    ASSERT_EQ(one.page.HostCount(), 1u);
    EXPECT_EQ(one.Cell(STAT_COLUMN_SOURCE), "10.0.0.1");
    EXPECT_EQ(one.Cell(STAT_COLUMN_DESTINATION), "10.0.0.2");
    // The host byte count starts at the network header, so the 14-byte Ethernet header is
    // subtracted from the frame size.
    EXPECT_EQ(one.Cell(STAT_COLUMN_BYTES), std::to_string(frame.size() - 14));
    EXPECT_EQ(one.Cell(STAT_COLUMN_PACKETS), "1");
}

TEST(StatisticClasses, RtpAndNeither)
{
    // RTP between high ports 40000 and 40002 with no SDP announcement, accepted by the stricter
    // test.
    One rtp(udpFrame({10, 0, 0, 1}, 40000, {10, 0, 0, 2}, 40002, Rtp()));
    EXPECT_EQ(rtp.App(STAT_APP_RTP), 1);
    EXPECT_EQ(rtp.App(STAT_APP_SIP), 0);
    // Text to port 53 passes neither the SIP nor the RTP test and lands in application Others,
    // while transport is still UDP.
    One neither(udpFrame({10, 0, 0, 1}, 40000, {10, 0, 0, 2}, 53, textBytes("hello, not a known payload")));
    EXPECT_EQ(neither.App(STAT_APP_OTHERS), 1);
    EXPECT_EQ(neither.Transport(STAT_TRANSPORT_UDP), 1);
    // An empty datagram has no payload node: application "Others".
    One empty(udpFrame({10, 0, 0, 1}, 40000, {10, 0, 0, 2}, 40002, {}));
    EXPECT_EQ(empty.App(STAT_APP_OTHERS), 1);
}

TEST(StatisticClasses, SipOverTcpIsNotSip)
{
    // SIP is only counted over UDP; the same INVITE over TCP, on a port that is not one of the
    // HTTP ports, is Others.
    One tcp(tcpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(SipInvite())));
    EXPECT_EQ(tcp.Transport(STAT_TRANSPORT_TCP), 1);
    EXPECT_EQ(tcp.App(STAT_APP_OTHERS), 1);
    EXPECT_EQ(tcp.App(STAT_APP_SIP), 0);
    // On an HTTP port its empty line makes it HTTP.
    One http(tcpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 8080, textBytes(SipInvite())));
    EXPECT_EQ(http.App(STAT_APP_HTTP), 1);
}

TEST(StatisticClasses, HttpOnItsPortsOnly)
{
    // Ports 80, 3128 and 8080 count as HTTP whether they are the source or the destination.
    for (uint16_t port : {80, 3128, 8080}) {
        One from(tcpFrame({10, 0, 0, 1}, port, {10, 0, 0, 2}, 40000, kHttpResponse));
        EXPECT_EQ(from.App(STAT_APP_HTTP), 1) << port;
        One to(tcpFrame({10, 0, 0, 2}, 40000, {10, 0, 0, 1}, port, kHttpResponse));
        EXPECT_EQ(to.App(STAT_APP_HTTP), 1) << port;
    }
    // Port 8081 is not one of the HTTP ports, so even a complete response is Others.
    One other(tcpFrame({10, 0, 0, 1}, 8081, {10, 0, 0, 2}, 40000, kHttpResponse));
    EXPECT_EQ(other.App(STAT_APP_HTTP), 0);
    EXPECT_EQ(other.App(STAT_APP_OTHERS), 1);
    // No empty line: not HTTP.
    One partial(tcpFrame({10, 0, 0, 1}, 8080, {10, 0, 0, 2}, 40000, textBytes("HTTP/1.1 200 OK\r\nServer: x\r\n")));
    EXPECT_EQ(partial.App(STAT_APP_OTHERS), 1);
}

TEST(StatisticClasses, TheSearchStartsAtTheTcpHeaderAtAnyOffset)
{
    // 20 header bytes and one more: the CR LF CR LF starts at offset 21.
    One odd(tcpFrame({10, 0, 0, 1}, 8080, {10, 0, 0, 2}, 40000, textBytes("X\r\n\r\n")));
    EXPECT_EQ(odd.App(STAT_APP_HTTP), 1);
    // In the header itself (the sequence number), with no payload at all.
    One header(tcpFrame({10, 0, 0, 1}, 8080, {10, 0, 0, 2}, 40000, {}, 0x10, 0x0D0A0D0A));
    EXPECT_EQ(header.App(STAT_APP_HTTP), 1);
}

TEST(StatisticHttp, FewerThanFourBytesAndNothingBeyondTheNode)
{
    // Exactly sized buffers: the address sanitizer sees any read beyond them.
    const uint8_t bytes[] = {0x1F, 0x90, 0x00, 0x50, '\r', '\n', '\r', '\n'};
    // Each length from 0 to 3 must give false. One extra byte is allocated so the zero-length case
    // still has a buffer, but only length bytes are passed.
    for (uint32_t length = 0; length < 4; ++length) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[length + 1]);
        std::memcpy(exact.get(), bytes, length);
        EXPECT_FALSE(StatIsHttp(exact.get(), length)) << length;
    }
    // The first seven bytes stop before the final LF, so the match is incomplete and the answer is
    // false.
    std::unique_ptr<uint8_t[]> seven(new uint8_t[7]);
    std::memcpy(seven.get(), bytes, 7);
    EXPECT_FALSE(StatIsHttp(seven.get(), 7));
    // All eight bytes end in CR LF CR LF, which is enough for true.
    EXPECT_TRUE(StatIsHttp(bytes, 8));
    // A null pointer gives false even with a nonzero length.
    EXPECT_FALSE(StatIsHttp(nullptr, 8));
}

TEST(StatisticClasses, ShortTcpNodeInAHandMadeChain)
{
    // A chain whose TCP node holds 3 bytes at the frame's end: transport TCP, never HTTP.
    std::vector<uint8_t> frame(14 + 20 + 3, 0);
    // Type field 0x0800 (byte 13 stays 0) marks IPv4; 0x45 at byte 14 is version 4 with a 20-byte
    // header.
    frame[12] = 0x08;
    frame[14] = 0x45;
    const uint8_t tail[] = {0x1F, 0x90, 0x0D};
    std::memcpy(frame.data() + 34, tail, 3);
    // The nodes are linked from the head through their last field: Ethernet covers 37 bytes from
    // offset 0, IPv4 covers 23 (20 + 3) from offset 14, and TCP covers 3 from offset 34.
    HeaderNode nodes[3] = {{HN_ETHERNET, 37, 0, &nodes[1]}, {HN_IPV4, 23, 14, &nodes[2]}, {HN_TCP, 3, 34, nullptr}};
    const QvrPacket packet{0, 0, frame.data(), static_cast<uint32_t>(frame.size()), &nodes[0], &nodes[2]};
    StatisticLogic page(StatPageTests());
    // A TCP node shorter than four bytes still raises TCP, but the HTTP search cannot match, so
    // the application is Others.
    page.Deliver(packet);
    EXPECT_EQ(page.Count(STAT_CHART_TRANSPORT, STAT_TRANSPORT_TCP), 1);
    EXPECT_EQ(page.Count(STAT_CHART_APPLICATION, STAT_APP_OTHERS), 1);
}

TEST(StatisticClasses, ArpCountsAsOthersWithEthernetAddresses)
{
    // ARP has no IPv4 or IPv6 node, so network, transport and application all fall to Others.
    const Bytes frame = ethernet(kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 9}));
    One arp(frame);
    EXPECT_EQ(arp.Net(STAT_NET_OTHERS), 1);
    EXPECT_EQ(arp.Transport(STAT_TRANSPORT_OTHERS), 1);
    EXPECT_EQ(arp.App(STAT_APP_OTHERS), 1);
    // With no IP addresses, the host cells show the Ethernet addresses as lowercase hex pairs
    // separated by colons.
    EXPECT_EQ(arp.Cell(STAT_COLUMN_SOURCE), "00:66:77:88:99:aa");
    EXPECT_EQ(arp.Cell(STAT_COLUMN_DESTINATION), "00:11:22:33:44:55");
    // No network header to start from, so the whole frame is counted.
    EXPECT_EQ(arp.Cell(STAT_COLUMN_BYTES), std::to_string(frame.size()));
}

TEST(StatisticClasses, PppRaisesNoNetworkSlice)
{
    // A 4-byte PPP header before an IPv4 packet, read with link type 9.
    const Bytes frame = Bytes{0xFF, 0x03, 0x00, 0x21} + ipv4(17, udp(1, 2, textBytes("x")));
    One ppp(frame, 9);
    ASSERT_EQ(ppp.stored.size(), 1u);
    // The page raises no network slice for this chain, and the host cells fall back to " * ".
    EXPECT_EQ(ppp.Net(STAT_NET_OTHERS) + ppp.Net(STAT_NET_IPV4) + ppp.Net(STAT_NET_IPV6), 0);
    EXPECT_EQ(ppp.Transport(STAT_TRANSPORT_OTHERS), 1);
    EXPECT_EQ(ppp.App(STAT_APP_OTHERS), 1);
    EXPECT_EQ(ppp.Cell(STAT_COLUMN_SOURCE), " * ");
    EXPECT_EQ(ppp.Cell(STAT_COLUMN_DESTINATION), " * ");
    EXPECT_EQ(ppp.Cell(STAT_COLUMN_BYTES), std::to_string(frame.size()));
}

TEST(StatisticClasses, Ipv6InIpv4CountsAsIpv6WithItsAddresses)
{
    // IPv6 carried as IP protocol 41 inside IPv4; the inner IPv6 header decides the network slice
    // and supplies the addresses.
    const Bytes inner = ipv6(17, udp(40000, 40002, Rtp()), ipv6FromText("2001:db8::10"), ipv6FromText("2001:db8:0:1::20"));
    const Bytes frame = ethernet(kEtherIpv4, ipv4(41, inner, {10, 0, 0, 1}, {10, 0, 0, 2}));
    One tunnel(frame);
    ASSERT_EQ(tunnel.stored.size(), 1u);
    EXPECT_EQ(tunnel.Net(STAT_NET_IPV6), 1);
    EXPECT_EQ(tunnel.Net(STAT_NET_IPV4), 0);
    EXPECT_EQ(tunnel.App(STAT_APP_RTP), 1);
    EXPECT_EQ(tunnel.Cell(STAT_COLUMN_SOURCE), "2001:db8::10");
    // The address texts of the program: the first run of zero groups is the one shortened.
    EXPECT_EQ(tunnel.Cell(STAT_COLUMN_DESTINATION), "2001:db8::1:0:0:0:20");
    // The byte count is the inner IPv6 packet's size, so the outer Ethernet and IPv4 headers are
    // excluded.
    EXPECT_EQ(tunnel.Cell(STAT_COLUMN_BYTES), std::to_string(inner.size()));
}

// Tunnels and tags: the innermost network header decides, its payload is classified.
TEST(StatisticClasses, TunnelledTrafficCountsItsInnerClass)
{
    using namespace testsupport::encap;
    // The inner IPv4 packet carries a SIP INVITE over UDP; every case below wraps this same
    // packet, either directly or inside innerFrame.
    const Bytes innerIp = ipv4(17, udp(5060, 5060, textBytes(SipInvite())), {172, 16, 0, 1}, {172, 16, 0, 2});
    const Bytes innerFrame = ethernet(kEtherIpv4, innerIp, {2, 0, 0, 0, 0, 2}, {2, 0, 0, 0, 0, 1});
    const Bytes outer = ethernet(kEtherIpv4, ipv4(17, udp(50000, kVxlanPort, vxlan(42, innerFrame))));
    struct Case {
        const char* name;
        Bytes frame;
        uint32_t linkType;
    } cases[] = {
        {"VXLAN", outer, 1},
        {"GRE", ethernet(kEtherIpv4, ipv4(47, gre(kEtherIpv4, innerIp))), 1},
        {"GRE bridging", ethernet(kEtherIpv4, ipv4(47, gre(kGreBridging, innerFrame))), 1},
        {"ERSPAN II", ethernet(kEtherIpv4, ipv4(47, gre(kGreErspan2, erspan2(7, innerFrame), kGreSequence))), 1},
        {"ERSPAN III", ethernet(kEtherIpv4, ipv4(47, gre(kGreErspan3, erspan3(7, innerFrame), kGreSequence))), 1},
        {"802.1Q", taggedEthernet({100}, kEtherIpv4, innerIp), 1},
        {"QinQ", taggedEthernet({100, 200}, kEtherIpv4, innerIp, kEtherQinQ), 1},
        {"cooked v1", sll(kEtherIpv4, innerIp), 113},
        {"cooked v2", sll2(kEtherIpv4, innerIp), 276},
        {"loopback", loopback(2, innerIp), 0},
        {"raw IP", innerIp, 101},
    };
    // Each case must give the same result: IPv4, UDP, SIP and the inner addresses, whatever
    // encapsulation or link type surrounds them.
    for (const Case& c : cases) {
        // Labels any failure with the case's name, since the loop body is shared.
        SCOPED_TRACE(c.name);
        One one(c.frame, c.linkType);
        ASSERT_EQ(one.stored.size(), 1u);
        EXPECT_EQ(one.Net(STAT_NET_IPV4), 1);
        EXPECT_EQ(one.Transport(STAT_TRANSPORT_UDP), 1);
        EXPECT_EQ(one.App(STAT_APP_SIP), 1);
        EXPECT_EQ(one.Cell(STAT_COLUMN_SOURCE), "172.16.0.1");
        EXPECT_EQ(one.Cell(STAT_COLUMN_DESTINATION), "172.16.0.2");
        // Only the innermost IPv4 packet is counted, so tunnel, tag and cooked headers add nothing
        // to the byte count.
        EXPECT_EQ(one.Cell(STAT_COLUMN_BYTES), std::to_string(innerIp.size()));
    }
    // A cooked ARP frame has no Ethernet, IPv4 or IPv6 node: no network slice, host " * ",
    // and the byte count of the last node.
    const Bytes arp = arpRequest({10, 0, 0, 1}, {10, 0, 0, 9});
    // Link type 113 with an ARP payload.
    One cookedArp(sll(kEtherArp, arp), 113);
    EXPECT_EQ(cookedArp.Net(STAT_NET_OTHERS), 0);
    EXPECT_EQ(cookedArp.Cell(STAT_COLUMN_SOURCE), " * ");
    EXPECT_EQ(cookedArp.Cell(STAT_COLUMN_BYTES), std::to_string(arp.size()));
}

TEST(StatisticHosts, OneRowPerSourceShowingTheLatestDestination)
{
    // Frames a and b share a source, and c has a new one; the filler sizes (30 and 70) make the
    // two byte counts easy to tell apart.
    const Bytes a = udpFrame({10, 0, 0, 1}, 1000, {10, 0, 0, 2}, 2000, filler(30));
    const Bytes b = udpFrame({10, 0, 0, 1}, 1000, {10, 0, 0, 3}, 2000, filler(70));
    const Bytes c = udpFrame({10, 0, 0, 9}, 1000, {10, 0, 0, 1}, 2000, filler(10));
    const auto stored = Store({a, b, c});
    StatisticLogic page(StatPageTests());
    for (const PacketCopy& p : stored)
        page.Deliver(*p);
    // Rows are keyed by source: a and b merge into row 0 and c opens row 1, in the order of
    // arrival.
    ASSERT_EQ(page.HostCount(), 2u);
    EXPECT_EQ(page.CellText(0, STAT_COLUMN_SOURCE), "10.0.0.1");
    EXPECT_EQ(page.CellText(0, STAT_COLUMN_DESTINATION), "10.0.0.3");
    // Bytes add up per source: (a.size() - 14) + (b.size() - 14).
    EXPECT_EQ(page.CellText(0, STAT_COLUMN_BYTES), std::to_string(a.size() - 14 + b.size() - 14));
    EXPECT_EQ(page.CellText(0, STAT_COLUMN_PACKETS), "2");
    EXPECT_EQ(page.CellText(1, STAT_COLUMN_SOURCE), "10.0.0.9");
}

TEST(StatisticHosts, NumbersStayExactBeyond32Bits)
{
    // Both host counters must be 64-bit, or the sums below would wrap around.
    static_assert(std::is_same_v<decltype(Stat_HostInfo::packets), uint64_t>);
    static_assert(sizeof(Stat_HostInfo::bytes) == 8);
    const Bytes big = udpFrame({10, 0, 0, 1}, 1000, {10, 0, 0, 2}, 2000, filler(60000, 0));
    const auto stored = Store({big});
    ASSERT_EQ(stored.size(), 1u);
    StatisticLogic page(StatPageTests());
    // 72000 × 60028 = 4,322,016,000, above 2^32 = 4,294,967,296, so any 32-bit counter would wrap.
    const uint64_t times = 72000; // 72000 x 60028 bytes: beyond 2^32
    for (uint64_t i = 0; i < times; ++i)
        page.Deliver(*stored[0]);
    const uint64_t bytes = times * (big.size() - 14);
    ASSERT_GT(bytes, 4294967296ull);
    EXPECT_EQ(page.CellText(0, STAT_COLUMN_BYTES), std::to_string(bytes));
    EXPECT_EQ(page.CellText(0, STAT_COLUMN_PACKETS), "72000");
    // The report's host line is source, destination, bytes and packets separated by tabs, and it
    // must show the same 64-bit sum.
    EXPECT_NE(Report(page).find("10.0.0.1\t10.0.0.2\t" + std::to_string(bytes) + "\t72000\n"), std::string::npos);
}

TEST(StatisticThroughput, ThirtySevenPacketsBetweenTwoTicks)
{
    const auto stored = Store({udpFrame({10, 0, 0, 1}, 1, {10, 0, 0, 2}, 2, filler(4))});
    StatisticLogic page(StatPageTests());
    // TakeThroughput returns the count since the last take and clears it; a fresh page starts at
    // 0.
    EXPECT_EQ(page.TakeThroughput(), 0);
    for (int i = 0; i < 37; ++i)
        page.Deliver(*stored[0]);
    // Throughput reads the count without clearing it, so 37 is still there for the take.
    EXPECT_EQ(page.Throughput(), 37);
    EXPECT_EQ(page.TakeThroughput(), 37);
    EXPECT_EQ(page.Throughput(), 0);
}

// Frames at the given capture seconds (and microseconds), decoded as the session stores them.
std::vector<PacketCopy> StoreAt(const std::vector<std::pair<uint32_t, uint32_t>>& times)
{
    const Bytes frame = udpFrame({10, 0, 0, 1}, 1, {10, 0, 0, 2}, 2, filler(4));
    TempPath file;
    {
        CaptureFileWriter writer(file.str(), 1);
        for (const auto& [sec, usec] : times)
            writer.add(frame, sec, usec);
    }
    return ReadStored(file.str());
}

// A fresh page per call, so the first packet's second is set anew each time.
std::vector<uint32_t> PerSecondOf(const std::vector<std::pair<uint32_t, uint32_t>>& times)
{
    StatisticLogic page(StatPageTests());
    for (const PacketCopy& p : StoreAt(times))
        page.Deliver(*p);
    return page.PerCaptureSecond();
}

// Index i counts packets in second first+i, where first is the first packet's second. The vector
// ends at the last second touched, so {t0, t0, t0+1, t0+3} gives {2, 1, 0, 1}. Earlier seconds,
// and seconds 86400 or more after the first, are left out.
TEST(StatisticPerCaptureSecond, CountsByCaptureTimeFromTheFirstPacketsSecond)
{
    constexpr uint32_t t0 = 1700000000;
    const struct {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> times;
        std::vector<uint32_t> counts;
    } cases[] = {
        {"seconds 0, 0, 1, 3", {{t0, 0}, {t0, 500000}, {t0 + 1, 0}, {t0 + 3, 999999}}, {2, 1, 0, 1}},
        {"one packet", {{t0, 999999}}, {1}},
        {"the first second is the first packet's, not a round one", {{t0, 999999}, {t0 + 1, 0}}, {1, 1}},
        {"an earlier packet later in the file is left out", {{t0, 0}, {t0 - 1, 0}, {t0 + 1, 0}}, {1, 1}},
        {"the last second of a day is counted", {{t0, 0}, {t0 + 86399, 0}}, [] {
             std::vector<uint32_t> v(86400, 0);
             v.front() = v.back() = 1;
             return v;
         }()},
        {"a day or more later is left out", {{t0, 0}, {t0 + 86400, 0}, {t0 + 1000000, 0}}, {1}},
        {"times beyond 2^31 read as unsigned", {{0x80000000u, 0}, {0x80000002u, 0}}, {1, 0, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PerSecondOf(c.times), c.counts) << c.what;
}

TEST(StatisticPerCaptureSecond, TheResetStartsAgainAtTheNextFirstPacket)
{
    // The first file touches seconds 100, 101 and 105, so the vector has 6 entries. The second
    // file spans 5000 to 5090.
    const auto first = StoreAt({{100, 0}, {101, 0}, {105, 0}});
    const auto second = StoreAt({{5000, 0}, {5000, 1}, {5090, 0}});
    StatisticLogic page(StatPageTests());
    for (const PacketCopy& p : first)
        page.Deliver(*p);
    EXPECT_EQ(page.PerCaptureSecond(), (std::vector<uint32_t>{1, 1, 0, 0, 0, 1}));
    EXPECT_EQ(page.FirstCaptureSecond(), 100);
    // Second 99 comes before the first second of 100; it goes to PerSecondOutside and does not
    // grow the vector.
    page.Deliver(*StoreAt({{99, 0}})[0]); // earlier than the first: outside
    EXPECT_EQ(page.PerSecondOutside(), 1u);
    EXPECT_EQ(page.PerCaptureSecond().size(), 6u);
    // The reset clears the vector and the outside count, so the next packet sets the first second
    // again.
    page.Reset();
    EXPECT_TRUE(page.PerCaptureSecond().empty());
    EXPECT_EQ(page.PerSecondOutside(), 0u);
    for (const PacketCopy& p : second)
        page.Deliver(*p);
    EXPECT_EQ(page.FirstCaptureSecond(), 5000);
    // 5090 - 5000 + 1 = 91 entries; front is 2 because two packets fall within second 5000.
    ASSERT_EQ(page.PerCaptureSecond().size(), 91u); // a 90-second span: 91 seconds touched
    EXPECT_EQ(page.PerCaptureSecond().front(), 2u);
    EXPECT_EQ(page.PerCaptureSecond().back(), 1u);
}

TEST(StatisticReset, EmptiesCountsAndHostsButNotTheThroughput)
{
    const auto stored = Store({udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(SipInvite())),
                               ethernet(kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 9}))});
    StatisticLogic page(StatPageTests());
    for (const PacketCopy& p : stored)
        page.Deliver(*p);
    // The Changes value must differ after a reset.
    const uint64_t before = page.Changes();
    page.Reset();
    EXPECT_NE(page.Changes(), before);
    const Counts c = CountsOf(page);
    for (int32_t n : c.net)
        EXPECT_EQ(n, 0);
    for (int32_t n : c.transport)
        EXPECT_EQ(n, 0);
    for (int32_t n : c.app)
        EXPECT_EQ(n, 0);
    EXPECT_EQ(page.HostCount(), 0u);
    EXPECT_EQ(page.PacketCount(), 0u);
    // The reset leaves the throughput alone: both delivered frames are still waiting to be taken.
    EXPECT_EQ(page.Throughput(), 2);
    // Even empty, the report prints every slice and the host header line.
    EXPECT_EQ(Report(page), "Network\tOthers=0\tIPv4=0\tIPv6=0\n"
                            "Transport\tTCP=0\tUDP=0\tOthers=0\n"
                            "Application\tSIP=0\tOthers=0\tRTP=0\tHTTP=0\n"
                            "Source\tDestination\tBytes\tPackets\n");
}

// The report lists slices in a fixed order, with network Others first, then hosts in the order
// their source first appeared.
TEST(StatisticReport, CountsInSliceOrderThenHostsInInsertionOrder)
{
    const Bytes sip = udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(SipInvite()));
    const Bytes rtp = udpFrame6(ipv6FromText("2001:db8::1"), 40000, ipv6FromText("2001:db8::2"), 40002, Rtp());
    const Bytes http = tcpFrame({10, 0, 0, 2}, 80, {10, 0, 0, 1}, 40000, kHttpResponse);
    const Bytes arp = ethernet(kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 9}));
    // SIP appears twice: the second copy merges into the first row (2 packets), while IPv4 and UDP
    // each count it again, for IPv4 = 3 and UDP = 3.
    const auto stored = Store({sip, rtp, http, arp, sip});
    StatisticLogic page(StatPageTests());
    for (const PacketCopy& p : stored)
        page.Deliver(*p);
    const std::string ipv6Bytes = std::to_string(rtp.size() - 14);
    EXPECT_EQ(Report(page), "Network\tOthers=1\tIPv4=3\tIPv6=1\n"
                            "Transport\tTCP=1\tUDP=3\tOthers=1\n"
                            "Application\tSIP=2\tOthers=1\tRTP=1\tHTTP=1\n"
                            "Source\tDestination\tBytes\tPackets\n"
                            "10.0.0.1\t10.0.0.2\t" + std::to_string(2 * (sip.size() - 14)) + "\t2\n"
                            "2001:db8::1\t2001:db8::2\t" + ipv6Bytes + "\t1\n"
                            "10.0.0.2\t10.0.0.1\t" + std::to_string(http.size() - 14) + "\t1\n"
                            "00:66:77:88:99:aa\t00:11:22:33:44:55\t" + std::to_string(arp.size()) + "\t1\n");
}

TEST(StatisticClasses, MissingTestsNeverAnswerYes)
{
    const auto stored = Store({udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(SipInvite()))});
    // A page built with no tests: the UDP INVITE on port 5060 must not count as SIP.
    StatisticLogic page; // no SIP or RTP test given
    page.Deliver(*stored[0]);
    // With the SIP test absent, the packet falls to application Others.
    EXPECT_EQ(page.Count(STAT_CHART_APPLICATION, STAT_APP_OTHERS), 1);
}
