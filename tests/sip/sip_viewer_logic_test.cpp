// The SIP viewer's page logic: frames with real SIP texts go through the real decoder (as
// stored copies) and real libosip2, one packet at a time, as the dispatcher delivers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fragment_frames.h"
#include "pages/analysis_target.h"
#include "sip_packets.h"
#include "sip/page/sip_view_state.h"
#include "sip/sip_parse.h"
#include "sip/sip_viewer_logic.h"

using namespace AnalyzerProject;
using namespace siptest;
using testsupport::Bytes;
using testsupport::textBytes;
using testsupport::operator+;

namespace {

// Sets TZ for one test and restores it afterwards.
class ZoneOverride {
public:
    explicit ZoneOverride(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneOverride()
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

struct Page {
    SdpEndpoints endpoints;
    SipViewerLogic logic{endpoints};
    SipViewState view; // what the page view keeps: the row on show, the flowcharts
    // The dispatcher's target, as the analysis delivers: the reassembler below the page.
    AnalysisTarget target{{&logic}};

    std::vector<std::unique_ptr<StoredPackets>> kept; // packets fed as temporaries

    // One packet, and what the page view does when the logic tells it of the packet.
    void Deliver(const QvrPacket& packet)
    {
        target.DeliverPacket(packet);
        for (const int32_t row : logic.JoinedRows())
            view.DialogGrew(row);
    }
    void Reset()
    {
        target.ResetPages();
        view.Clear();
    }
    void Feed(const StoredPackets& packets)
    {
        for (size_t i = 0; i < packets.size(); ++i)
            Deliver(packets[i]);
    }
    // Keeps the packets as long as the page, as the store would.
    void Feed(StoredPackets&& packets)
    {
        kept.push_back(std::make_unique<StoredPackets>(std::move(packets)));
        Feed(*kept.back());
    }
    std::vector<std::string> Row(int32_t row) const
    {
        return {logic.Cell(row, SIP_COLUMN_CALL_ID), logic.Cell(row, SIP_COLUMN_CALLER),
                logic.Cell(row, SIP_COLUMN_CALLEE), logic.Cell(row, SIP_COLUMN_PACKET_COUNT)};
    }
    std::string Report() const
    {
        char* buffer = nullptr;
        size_t size = 0;
        std::FILE* out = open_memstream(&buffer, &size);
        logic.WriteReport(out);
        std::fclose(out);
        std::string text(buffer, size);
        std::free(buffer);
        return text;
    }
};

std::vector<std::string> Strings(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

const std::string kSdpBody = Sdp("10.0.0.5", {"m=audio 8000 RTP/AVP 0 8"});

// --- what counts as SIP ---

struct FoundCase {
    const char* name;
    Bytes frame;
    bool sip;
};

TEST(SipViewerLogic, FindsSipOnAnyPortAndTransportAndCountsEveryPacket)
{
    const std::string invite = Invite("a84b4c76e66710@pc33.example.com");
    const std::vector<FoundCase> cases = {
        {"UDP on 5060", SipUdp(invite), true},
        {"UDP on port 5080", SipUdp(invite, {192, 0, 2, 1}, 5080, {192, 0, 2, 2}, 5080), true},
        {"TCP on port 5060", SipTcp(invite), true},
        {"IPv6 UDP", testsupport::udpFrame6(testsupport::ipv6FromText("2001:db8::1"), 5060,
                                              testsupport::ipv6FromText("2001:db8::2"), 5060, textBytes(invite)),
         true},
        {"HTTP response on TCP", SipTcp("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello",
                                        {192, 0, 2, 9}, 80, {192, 0, 2, 1}, 40000),
         false},
        {"RTP", RtpUdp(1, 160, 0x11223344), false},
        {"UDP without payload",
         testsupport::ethernet(testsupport::kEtherIpv4, testsupport::ipv4(17, testsupport::udp(5060, 5060, {}))),
         false},
        {"ARP", testsupport::ethernet(testsupport::kEtherArp, testsupport::arpRequest({10, 0, 0, 1}, {10, 0, 0, 2})),
         false},
        {"start line only, no CR LF", SipUdp("INVITE sip:bob@192.0.2.2 SIP/2.0"), false},
        {"lower-case response version", SipUdp("sip/2.0 200 OK\r\nCall-ID: x@y\r\n\r\n"), false},
    };
    for (const FoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        page.Feed(StoredPackets({{c.frame}}));
        EXPECT_EQ(page.logic.m_sv_ParsedCount, 1);
        EXPECT_EQ(page.logic.StatusText(), "Parsed : 1");
        EXPECT_EQ(page.logic.RowCount(), c.sip ? 1 : 0);
        EXPECT_EQ(page.logic.MessageCount(), c.sip ? 1u : 0u);
    }
}

TEST(SipViewerLogic, RefusedPayloadsMakeNoDialogAndNoEndpoint)
{
    // The parser refuses these (a negative result); none of them may leave anything behind.
    const std::vector<std::string> refused = {
        "INVITE sip:bob@192.0.2.2 HTTP/1.1\r\nContent-Length: 0\r\n\r\nc=IN IP4 1.2.3.4\r\nm=audio 1 RTP/AVP 0\r\n",
        "SIP/2.0 abc OK\r\nCall-ID: x\r\nContent-Length: 0\r\n\r\nc=IN IP4 1.2.3.4\r\nm=audio 1 RTP/AVP 0\r\n",
        " INVITE sip:bob@192.0.2.2 SIP/2.0\r\nCall-ID: x\r\n\r\n",
        "INVITE x:bob SIP/2.0\r\nCall-ID: x\r\n\r\n",
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        SdpEndpoints endpoints;
        SipMessageFacts facts;
        EXPECT_FALSE(ParseSipPayload(reinterpret_cast<const uint8_t*>(text.data()), text.size(), endpoints, facts,
                                     false));
        Page page;
        page.Feed(StoredPackets({{SipUdp(text)}}));
        EXPECT_EQ(page.logic.m_sv_ParsedCount, 1);
        EXPECT_EQ(page.logic.RowCount(), 0);
        EXPECT_EQ(page.endpoints.Size(), 0u);
    }
}

TEST(SipViewerLogic, NumbersCountFromZeroAfterEveryReset)
{
    std::vector<TimedFrame> frames;
    for (int i = 0; i < 10; ++i)
        frames.push_back({i % 3 == 0 ? SipUdp(Invite("call-" + std::to_string(i) + "@host")) : RtpUdp(i, 0, 1)});
    const StoredPackets packets(frames);
    Page page;
    page.Feed(packets);
    EXPECT_EQ(page.logic.StatusText(), "Parsed : 10");
    ASSERT_EQ(page.logic.RowCount(), 4);
    EXPECT_EQ(page.logic.NumbersText(0), "0");
    EXPECT_EQ(page.logic.NumbersText(1), "3");
    EXPECT_EQ(page.logic.NumbersText(3), "9");

    page.Reset();
    EXPECT_EQ(page.logic.m_sv_ParsedCount, 0);
    EXPECT_EQ(page.view.m_sv_ShownRow, -1);
    EXPECT_EQ(page.logic.RowCount(), 0);
    EXPECT_EQ(page.logic.m_sv_Dialogs().size(), 0u);
    page.logic.Deliver(packets[3]);
    ASSERT_EQ(page.logic.RowCount(), 1);
    EXPECT_EQ(page.logic.Dialog(0).packets[0].number, 0);
    EXPECT_EQ(page.logic.Dialog(0).packets[0].packet, &packets[3]);
}

TEST(SipViewerLogic, OneCallIdIsOneRowWithTheFirstCallerAndCallee)
{
    const StoredPackets packets({{SipUdp(Invite("same@host", "alice@a.example", "bob@b.example"))},
                                 {SipUdp(Invite("other@host", "x@x", "y@y"))},
                                 {SipUdp(Invite("same@host", "carol@c.example", "dave@d.example"))}});
    Page page;
    page.Feed(packets);
    ASSERT_EQ(page.logic.RowCount(), 2);
    EXPECT_EQ(page.Row(0), Strings({"same@host", "alice@a.example", "bob@b.example", "2"}));
    EXPECT_EQ(page.Row(1), Strings({"other@host", "x@x", "y@y", "1"}));
    EXPECT_EQ(page.logic.NumbersText(0), "0,2");
    ASSERT_NE(page.logic.FindDialog("same@host"), nullptr);
    EXPECT_EQ(page.logic.FindDialog("same@host")->listItem, 0);
    EXPECT_EQ(page.logic.FindDialog("Same@host"), nullptr); // keys are case-sensitive
}

TEST(SipViewerLogic, RecordsPointIntoTheStoredPacket)
{
    const std::string response = Response("180 Ringing", "r@h");
    const StoredPackets packets({{RtpUdp(1, 2, 3)}, {SipUdp(response)}});
    Page page;
    page.Feed(packets);
    ASSERT_EQ(page.logic.RowCount(), 1);
    const SIP_Packet& m = page.logic.Dialog(0).packets[0];
    EXPECT_EQ(m.packet, &packets[1]);
    EXPECT_EQ(m.number, 1);
    EXPECT_EQ(m.statusCode, 180);
    EXPECT_EQ(m.payloadOffset, 14 + 20 + 8);
    EXPECT_EQ(m.payloadLength, static_cast<int32_t>(response.size()));
    EXPECT_EQ(sizeof(SIP_Packet), 24u);
    EXPECT_EQ(SipMessageText(m), response);
}

TEST(SipViewerLogic, RecordsOfTcpMessagesPointAtTheReassembledText)
{
    // Even a message that fills its segment exactly is read from the stream, not the frame.
    const std::string response = Response("180 Ringing", "r@h");
    const StoredPackets packets({{RtpUdp(1, 2, 3)}, {SipTcp(response)}});
    Page page;
    page.Feed(packets);
    ASSERT_EQ(page.logic.RowCount(), 1);
    const SIP_Packet& m = page.logic.Dialog(0).packets[0];
    EXPECT_NE(m.packet, &packets[1]);
    EXPECT_EQ(m.number, 1);
    EXPECT_EQ(m.statusCode, 180);
    EXPECT_EQ(m.payloadOffset, kSipReassembled);
    EXPECT_EQ(m.payloadLength, static_cast<int32_t>(response.size()));
    EXPECT_EQ(SipMessageText(m), response);
    // The stand-in reads as its frame: bytes, time, addresses.
    ASSERT_NE(m.packet, nullptr);
    EXPECT_EQ(m.packet->data, packets[1].data);
    EXPECT_EQ(m.packet->ts_sec, packets[1].ts_sec);
    EXPECT_NE(SipMessageNode(m).text.find("SIP Response,SIP/2.0 180 Ringing,192.0.2.1 --> 192.0.2.2"),
              std::string::npos);
}

TEST(SipViewerLogic, DecidedTextsForMissingParts)
{
    struct Case {
        const char* name;
        std::string text;
        bool grouped;
        std::vector<std::string> row;
    };
    const std::vector<Case> cases = {
        {"Call-ID without host", Invite("abcdef"), true, Strings({"abcdef", "alice@192.0.2.1", "bob@192.0.2.2", "1"})},
        {"URI without user",
         SipText("OPTIONS sip:192.0.2.2 SIP/2.0",
                 {"Via: SIP/2.0/UDP 192.0.2.1", "From: <sip:192.0.2.1>;tag=1", "To: sip:proxy.example",
                  "Call-ID: o1@192.0.2.1", "CSeq: 1 OPTIONS"}),
         true, Strings({"o1@192.0.2.1", "192.0.2.1", "proxy.example", "1"})},
        {"tel URI as written",
         SipText("INVITE tel:+15551234 SIP/2.0",
                 {"Via: SIP/2.0/UDP 192.0.2.1", "From: <tel:+15550000>;tag=1", "To: <tel:+15551234>",
                  "Call-ID: t1@h", "CSeq: 1 INVITE"}),
         true, Strings({"t1@h", "tel:+15550000", "tel:+15551234", "1"})},
        {"no To header",
         SipText("INVITE sip:bob@b SIP/2.0",
                 {"Via: SIP/2.0/UDP 192.0.2.1", "From: <sip:alice@a>;tag=1", "Call-ID: n1@h", "CSeq: 1 INVITE",
                  "Content-Type: application/sdp"},
                 kSdpBody),
         false, {}},
        {"no Call-ID header",
         SipText("INVITE sip:bob@b SIP/2.0",
                 {"Via: SIP/2.0/UDP 192.0.2.1", "From: <sip:alice@a>;tag=1", "To: <sip:bob@b>", "CSeq: 1 INVITE",
                  "Content-Type: application/sdp"},
                 kSdpBody),
         false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        page.Feed(StoredPackets({{SipUdp(c.text)}}));
        EXPECT_EQ(page.logic.MessageCount(), 1u);
        EXPECT_EQ(page.logic.m_sv_ParsedCount, 1);
        if (c.grouped) {
            ASSERT_EQ(page.logic.RowCount(), 1);
            EXPECT_EQ(page.Row(0), c.row);
        } else {
            EXPECT_EQ(page.logic.RowCount(), 0);
            EXPECT_EQ(page.logic.UngroupedCount(), 1u);
            // Its endpoints are still collected.
            EXPECT_TRUE(page.endpoints.Contains("10.0.0.5:8000"));
        }
    }
}

// --- the message tree ---

TEST(SipViewerLogic, TreeNodeTextOfARequest)
{
    const ZoneOverride zone("UTC");
    // 14:03:12.004512 UTC on some day.
    const uint32_t sec = 1700000000u - 1700000000u % 86400u + 14 * 3600 + 3 * 60 + 12;
    std::vector<TimedFrame> frames;
    for (int i = 0; i < 7; ++i)
        frames.push_back({RtpUdp(i, 0, 1)});
    frames.push_back({SipUdp(SipText("INVITE sip:bob@host SIP/2.0", DialogHeaders("t@h", "alice@h", "bob@host"))),
                      sec, 4512});
    Page page;
    page.Feed(StoredPackets(frames));
    ASSERT_EQ(page.logic.RowCount(), 1);
    const std::vector<SipTreeNode> tree = page.logic.MessageTree(0);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].text, "No.7,Time : 14:03:12(004512),SIP Request,INVITE sip:bob@host SIP/2.0,192.0.2.1 --> 192.0.2.2");
    EXPECT_EQ(tree[0].children,
              Strings({"Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK776asdhds", "Max-Forwards: 70",
                       "From: \"Caller\" <sip:alice@h>;tag=1928301774", "To: <sip:bob@host>", "Call-ID: t@h",
                       "CSeq: 1 INVITE", "Contact: <sip:alice@h>", "Content-Length: 0"}));
}

TEST(SipViewerLogic, TreeNodeTextOfAResponseAfter2038OverIpv6)
{
    const ZoneOverride zone("UTC");
    const uint32_t sec = 0x80000000u + 3600; // 2038-01-19 04:14:08 UTC
    const Bytes frame = testsupport::udpFrame6(testsupport::ipv6FromText("2001:db8::1"), 5060,
                                               testsupport::ipv6FromText("fe80::202:b3ff:fe1e:8329"), 5060,
                                               textBytes(Response("200 OK", "v6@h")));
    Page page;
    page.Feed(StoredPackets({{frame, sec, 7}}));
    ASSERT_EQ(page.logic.RowCount(), 1);
    const std::vector<SipTreeNode> tree = page.logic.MessageTree(0);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].text,
              "No.0,Time : 04:14:08(000007),SIP Response,SIP/2.0 200 OK,2001:db8::1 --> fe80::202:b3ff:fe1e:8329");
}

TEST(SipViewerLogic, InnermostIpHeaderGivesTheAddresses)
{
    using namespace testsupport;
    const Bytes inner = ipv4(17, udp(5060, 5060, textBytes(Invite("tun@h"))), {10, 1, 1, 1}, {10, 2, 2, 2});
    const Bytes frame = ethernet(kEtherIpv4, ipv4(4, inner, {172, 16, 0, 1}, {172, 16, 0, 2}));
    const StoredPackets packets({{frame}});
    const SipAddresses a = SipPacketAddresses(packets[0]);
    EXPECT_EQ(a.source, "10.1.1.1");
    EXPECT_EQ(a.destination, "10.2.2.2");
    Page page;
    page.Feed(packets);
    ASSERT_EQ(page.logic.RowCount(), 1);
    EXPECT_NE(page.logic.MessageTree(0)[0].text.find(",10.1.1.1 --> 10.2.2.2"), std::string::npos);
}

TEST(SipViewerLogic, DisplayTextEndsAtTheLastPrintableCharacter)
{
    struct Case {
        const char* name;
        Bytes payload;
        std::string display;
        std::vector<std::string> children;
    };
    const std::string base = "SIP/2.0 200 OK\r\nCall-ID: d@h\r\nFrom: <sip:a@h>\r\nTo: <sip:b@h>\r\nCSeq: 1 INVITE\r\n"
                             "Content-Length: 4\r\n\r\nv=0x";
    const std::vector<std::string> lines = {"Call-ID: d@h", "From: <sip:a@h>", "To: <sip:b@h>", "CSeq: 1 INVITE",
                                            "Content-Length: 4", "v=0x"};
    const std::vector<Case> cases = {
        {"last character printable", textBytes(base), base + "\r\n", lines},
        {"ends in CR LF CR LF", textBytes(base + "\r\n\r\n"), base + "\r\n", lines},
        {"padding after the text", textBytes(base + "\r\n") + Bytes{0x00, 0x00, 0x00, 0x41}, base + "\r\n", lines},
        {"garbage after the text", textBytes(base + "\r\n\x01\x7f\xff"), base + "\r\n", lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        page.Feed(StoredPackets({{testsupport::udpFrame({192, 0, 2, 1}, 5060, {192, 0, 2, 2}, 5060, c.payload)}}));
        ASSERT_EQ(page.logic.RowCount(), 1);
        const SIP_Packet& m = page.logic.Dialog(0).packets[0];
        EXPECT_EQ(SipDisplayText(m), c.display);
        const std::vector<SipTreeNode> tree = page.logic.MessageTree(0);
        ASSERT_EQ(tree.size(), 1u);
        // The blank line between headers and body gives no node; nothing empty at the end.
        EXPECT_EQ(tree[0].children, c.children);
    }
}

TEST(SipViewerLogic, LinesSplitAtCrLfLoneCrAndLoneLf)
{
    EXPECT_EQ(SplitSipLines("a\r\nb\rc\nd\r\n"), Strings({"a", "b", "c", "d"}));
    EXPECT_EQ(SplitSipLines("a\r\n\r\nb"), Strings({"a", "", "b"}));
    EXPECT_EQ(SplitSipLines("a\n\rb"), Strings({"a", "", "b"}));
    EXPECT_TRUE(SplitSipLines("").empty());
    SIP_Packet none{nullptr, 0, 0, 0, 0};
    EXPECT_EQ(SipDisplayText(none), "");
}

TEST(SipViewerLogic, TreeRefreshFollowsTheDialogOnShow)
{
    std::vector<TimedFrame> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back({SipUdp(Invite("dialog-" + std::to_string(i) + "@h"))});
    frames.push_back({SipUdp(Response("100 Trying", "dialog-2@h"))});
    frames.push_back({SipUdp(Response("100 Trying", "dialog-1@h"))});
    frames.push_back({SipUdp(Response("180 Ringing", "dialog-2@h"))});
    const StoredPackets packets(frames);
    Page page;
    for (int i = 0; i < 4; ++i)
        page.Deliver(packets[i]);

    // Nothing selected: a change does nothing.
    EXPECT_FALSE(page.view.ListChange(2, true));
    EXPECT_EQ(page.view.m_sv_ShownRow, -1);
    // The operator selects row 2.
    page.view.SetFirstSelectedRow(2);
    EXPECT_TRUE(page.view.ListChange(2, true));
    EXPECT_EQ(page.view.m_sv_ShownRow, 2);
    EXPECT_EQ(page.view.TakeTreeRefresh(), 2);
    EXPECT_EQ(page.logic.MessageTree(2).size(), 1u);
    // The list reporting the row on show again changes nothing.
    EXPECT_FALSE(page.view.ListChange(2, true));
    EXPECT_EQ(page.view.TakeTreeRefresh(), std::nullopt);

    // A message of that dialog refreshes the tree at once.
    page.Deliver(packets[4]);
    EXPECT_EQ(page.view.TakeTreeRefresh(), 2);
    EXPECT_EQ(page.logic.MessageTree(2).size(), 2u);
    // A message of another dialog only changes that dialog's count.
    page.Deliver(packets[5]);
    EXPECT_EQ(page.view.TakeTreeRefresh(), std::nullopt);
    EXPECT_EQ(page.logic.Cell(1, SIP_COLUMN_PACKET_COUNT), "2");
    // Refreshes of one batch collapse into one that shows the whole dialog.
    page.Deliver(packets[6]);
    EXPECT_EQ(page.view.TakeTreeRefresh(), 2);
    const std::vector<SipTreeNode> tree = page.logic.MessageTree(2);
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_NE(tree[2].text.find("SIP Response,SIP/2.0 180 Ringing,"), std::string::npos);
    EXPECT_NE(tree[0].text.find("SIP Request,INVITE "), std::string::npos);
}

TEST(SipViewerLogic, SortingMovesRowsButNotTheShownRow)
{
    std::vector<TimedFrame> frames = {
        {SipUdp(Invite("b-call@h", "Zed@h", "amy@h"))},
        {SipUdp(Invite("A-call@h", "bob@h", "Carl@h"))},
        {SipUdp(Invite("c-call@h", "alice@h", "bert@h"))},
        {SipUdp(Response("100 Trying", "c-call@h"))},
        {SipUdp(Response("180 Ringing", "c-call@h"))},
        {SipUdp(Response("100 Trying", "A-call@h"))},
    };
    const StoredPackets packets(frames);
    Page page;
    page.Feed(packets);
    page.view.SetFirstSelectedRow(0);
    ASSERT_TRUE(page.view.ListChange(0, true));

    auto captions = [&] {
        std::vector<std::string> c;
        for (int32_t r = 0; r < page.logic.RowCount(); ++r)
            c.push_back(page.logic.CallId(r));
        return c;
    };
    // The first click on "Packet count" puts the largest dialog first.
    auto order = page.logic.ColumnClick(SIP_COLUMN_PACKET_COUNT);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->flags, SORT_FORWARD | SORT_NUMBER | 2u);
    page.logic.SortRows(*order);
    EXPECT_EQ(captions(), Strings({"c-call@h", "A-call@h", "b-call@h"}));
    EXPECT_EQ(page.view.m_sv_ShownRow, 0);
    EXPECT_EQ(page.logic.FindDialog("b-call@h")->listItem, 2);
    // The second click reverses.
    order = page.logic.ColumnClick(SIP_COLUMN_PACKET_COUNT);
    EXPECT_EQ(order->flags, SORT_NUMBER | 2u);
    page.logic.SortRows(*order);
    EXPECT_EQ(captions(), Strings({"b-call@h", "A-call@h", "c-call@h"}));

    // Text columns: ascending at first, without regard to case.
    order = page.logic.ColumnClick(SIP_COLUMN_CALL_ID);
    EXPECT_EQ(order->kind, ListSortKind::ByCaption);
    EXPECT_EQ(order->flags, SORT_FORWARD | SORT_TEXT);
    page.logic.SortRows(*order);
    EXPECT_EQ(captions(), Strings({"A-call@h", "b-call@h", "c-call@h"}));
    order = page.logic.ColumnClick(SIP_COLUMN_CALLER);
    EXPECT_EQ(order->flags, SORT_FORWARD | SORT_TEXT | 0u);
    page.logic.SortRows(*order);
    EXPECT_EQ(captions(), Strings({"c-call@h", "A-call@h", "b-call@h"}));
    order = page.logic.ColumnClick(SIP_COLUMN_CALLEE);
    EXPECT_EQ(order->flags, SORT_FORWARD | SORT_TEXT | 1u);
    page.logic.SortRows(*order);
    EXPECT_EQ(captions(), Strings({"b-call@h", "c-call@h", "A-call@h"}));
    EXPECT_FALSE(page.logic.ColumnClick(4));

    // Directions survive a reset.
    page.logic.Reset();
    EXPECT_EQ(page.logic.ColumnDirection(SIP_COLUMN_CALLEE), SORT_FORWARD);
}

TEST(SipViewerLogic, SortOnAWorkerKeepsRowsAddedMeanwhileAtTheEnd)
{
    const StoredPackets packets({{SipUdp(Invite("c@h"))}, {SipUdp(Invite("a@h"))}, {SipUdp(Invite("b@h"))},
                                 {SipUdp(Invite("0@h"))}});
    Page page;
    for (int i = 0; i < 3; ++i)
        page.logic.Deliver(packets[i]);
    const auto order = page.logic.ColumnClick(SIP_COLUMN_CALL_ID);
    const std::vector<std::string> keys = page.logic.SortKeys(*order);
    EXPECT_EQ(keys, Strings({"c@h", "a@h", "b@h"}));
    page.logic.Deliver(packets[3]); // arrives while the worker sorts
    const std::vector<uint32_t> rows = SipViewerLogic::SortedRowOrder(keys, order->flags);
    EXPECT_EQ(rows, (std::vector<uint32_t>{1, 2, 0}));
    page.logic.ApplyRowOrder(rows);
    EXPECT_EQ(page.logic.CallId(0), "a@h");
    EXPECT_EQ(page.logic.CallId(2), "c@h");
    EXPECT_EQ(page.logic.CallId(3), "0@h");
    for (int32_t r = 0; r < page.logic.RowCount(); ++r)
        EXPECT_EQ(page.logic.Dialog(r).listItem, r);
}

// --- SDP endpoints ---

struct EndpointCase {
    const char* name;
    std::string text;
    std::vector<std::string> endpoints;
};

TEST(SipViewerLogic, SdpEndpointsAsTheSearchFindsThem)
{
    const std::vector<EndpointCase> cases = {
        {"c= and m=", Invite("e1@h", "a@h", "b@h", kSdpBody), Strings({"10.0.0.5:8000"})},
        {"two media lines",
         Invite("e2@h", "a@h", "b@h",
                Sdp("192.0.2.10", {"m=audio 4000 RTP/AVP 0", "m=video 4002 RTP/AVP 31"})),
         Strings({"192.0.2.10:4000", "192.0.2.10:4002"})},
        {"m= without c=", Invite("e3@h", "a@h", "b@h", Sdp("", {"m=audio 8000 RTP/AVP 0"})), Strings({":8000"})},
        {"port with a count", Invite("e4@h", "a@h", "b@h", Sdp("10.0.0.7", {"m=audio 4000/2 RTP/AVP 0"})),
         Strings({"10.0.0.7:4000/2"})},
        {"IPv6 as written",
         Invite("e5@h", "a@h", "b@h",
                "v=0\r\nc=IN IP6 2001:DB8::0001\r\nt=0 0\r\nm=audio 9000 RTP/AVP 0\r\n"),
         Strings({"2001:DB8::0001:9000"})},
        {"compact Content-Length",
         SipText("INVITE sip:b@h SIP/2.0",
                 {"Via: SIP/2.0/UDP 192.0.2.1", "From: <sip:a@h>;tag=1", "To: <sip:b@h>", "Call-ID: e6@h",
                  "CSeq: 1 INVITE", "Content-Type: application/sdp", "l: " + std::to_string(kSdpBody.size())},
                 kSdpBody, false),
         {}},
        {"Content-Length in other letter case",
         SipText("INVITE sip:b@h SIP/2.0",
                 {"Via: SIP/2.0/UDP 192.0.2.1", "From: <sip:a@h>;tag=1", "To: <sip:b@h>", "Call-ID: e7@h",
                  "CSeq: 1 INVITE", "Content-Type: application/sdp",
                  "content-length: " + std::to_string(kSdpBody.size())},
                 kSdpBody, false),
         {}},
        {"m= before the first c= is not read",
         Invite("e8@h", "a@h", "b@h",
                "v=0\r\nm=audio 1111 RTP/AVP 0\r\nc=IN IP4 10.9.9.9\r\nm=audio 2222 RTP/AVP 0\r\n"),
         Strings({"10.9.9.9:2222"})},
        {"a response's SDP", SipText("SIP/2.0 200 OK", DialogHeaders("e9@h", "a@h", "b@h"), kSdpBody),
         Strings({"10.0.0.5:8000"})},
    };
    for (const EndpointCase& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        page.Feed(StoredPackets({{SipUdp(c.text)}}));
        EXPECT_EQ(page.logic.RowCount(), 1);
        std::vector<std::string> found(page.endpoints.All().begin(), page.endpoints.All().end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.endpoints);
    }
}

TEST(SipViewerLogic, ExtractionRules)
{
    SdpEndpoints endpoints;
    std::string address;
    // No Content-Length: nothing at all.
    ExtractSdpEndpoints("c=IN IP4 1.1.1.1\r\nm=audio 1 RTP/AVP 0\r\n", address, endpoints);
    EXPECT_EQ(endpoints.Size(), 0u);
    // The address carries over to the next body of the same message.
    ExtractSdpEndpoints("Content-Length: 1\r\nc=IN IP4 1.1.1.1\r\n", address, endpoints);
    EXPECT_EQ(address, "1.1.1.1");
    ExtractSdpEndpoints("Content-Length: 1\r\nm=audio 2 RTP/AVP 0\r\n", address, endpoints);
    EXPECT_TRUE(endpoints.Contains("1.1.1.1:2"));
    // An m= line whose second blank is missing adds nothing.
    ExtractSdpEndpoints("Content-Length: 1\r\nm=audio", address, endpoints);
    ExtractSdpEndpoints("Content-Length: 1\r\nm=audio 3", address, endpoints);
    EXPECT_EQ(endpoints.Size(), 1u);
    // A c= line without CR LF keeps the address.
    ExtractSdpEndpoints("Content-Length: 1\r\nc=IN IP4 9.9.9.9", address, endpoints);
    EXPECT_EQ(address, "1.1.1.1");
    // The blanks may come from later lines.
    ExtractSdpEndpoints("Content-Length: 1\r\nm=x\r\na=y z w", address, endpoints);
    EXPECT_TRUE(endpoints.Contains("1.1.1.1:z"));
}

TEST(SipViewerLogic, EndpointsOutliveResets)
{
    Page page;
    const StoredPackets packets({{SipUdp(Invite("k@h", "a@h", "b@h", kSdpBody))}});
    page.Feed(packets);
    page.logic.Reset();
    EXPECT_TRUE(page.endpoints.Contains("10.0.0.5:8000"));
    EXPECT_EQ(page.logic.RowCount(), 0);
}

// --- TCP segments ---

// A segment of one direction of the connection between 192.0.2.1:5060 and 192.0.2.2:5060.
TimedFrame Segment(bool fromA, uint32_t seq, const std::string& bytes, uint32_t sec = 1)
{
    const testsupport::Ipv4 a{192, 0, 2, 1}, b{192, 0, 2, 2};
    return {testsupport::tcpFrame(fromA ? a : b, 5060, fromA ? b : a, 5060, textBytes(bytes), 0x18, seq), sec, 0};
}

TEST(SipViewerLogic, TcpMessagesAreCutFromTheStreamAndNumberedAsTheirLastSegment)
{
    const std::string invite = Invite("split@h", "a@h", "b@h", kSdpBody);
    const size_t cut = 12; // inside the start line
    const std::string two = Invite("two@h"), second = Invite("second@h"), three = Invite("three@h");
    const size_t half = three.size() / 2;
    uint32_t seq = 1000;
    std::vector<TimedFrame> frames;
    frames.push_back(Segment(true, seq, invite.substr(0, cut)));                  // 0
    frames.push_back(Segment(true, seq + cut, invite.substr(cut)));               // 1: the INVITE
    seq += static_cast<uint32_t>(invite.size());
    frames.push_back(Segment(true, seq, "\r\n\r\n"));                             // 2: a keep-alive
    seq += 4;
    frames.push_back(Segment(true, seq, two + second));                           // 3: two messages
    frames.push_back(Segment(true, seq, two + second));                           // 4: its retransmission
    seq += static_cast<uint32_t>(two.size() + second.size());
    frames.push_back(Segment(false, 5000, Response("200 OK", "split@h")));        // 5: the other direction
    const uint32_t halfway = seq + static_cast<uint32_t>(half);
    frames.push_back(Segment(true, halfway, three.substr(half)));                 // 6: ahead of the stream
    frames.push_back(Segment(true, seq, three.substr(0, half)));                  // 7: fills the hole
    Page page;
    page.Feed(StoredPackets(frames));
    EXPECT_EQ(page.logic.m_sv_ParsedCount, 8);
    EXPECT_EQ(page.logic.MessageCount(), 5u);
    ASSERT_EQ(page.logic.RowCount(), 4);
    EXPECT_EQ(page.logic.CallId(0), "split@h");
    EXPECT_EQ(page.logic.NumbersText(0), "1,5");
    EXPECT_EQ(page.logic.CallId(1), "two@h");
    EXPECT_EQ(page.logic.NumbersText(1), "3");
    EXPECT_EQ(page.logic.CallId(2), "second@h");
    EXPECT_EQ(page.logic.NumbersText(2), "3");
    EXPECT_EQ(page.logic.CallId(3), "three@h");
    EXPECT_EQ(page.logic.NumbersText(3), "7");
    // Each message's text is itself alone, and its SDP counts.
    EXPECT_EQ(SipMessageText(page.logic.Dialog(0).packets[0]), invite);
    EXPECT_EQ(SipMessageText(page.logic.Dialog(1).packets[0]), two);
    EXPECT_EQ(SipMessageText(page.logic.Dialog(2).packets[0]), second);
    EXPECT_EQ(SipMessageText(page.logic.Dialog(3).packets[0]), three);
    EXPECT_TRUE(page.endpoints.Contains("10.0.0.5:8000"));
    // A reset forgets the pending bytes with the dialogs.
    page.Reset();
    page.Feed(StoredPackets({Segment(true, 1, three.substr(half))}));
    EXPECT_EQ(page.logic.RowCount(), 0);
}

TEST(SipViewerLogic, ALostTcpSegmentLosesOnlyTheMessageItCut)
{
    const std::string lost = Invite("lost@h", "a@h", "b@h", kSdpBody), after = Invite("after@h");
    const size_t a = 30, b = 90;
    const uint32_t seq = 7000;
    const std::vector<TimedFrame> frames = {
        Segment(true, seq, lost.substr(0, a), 1),
        // lost.substr(a, b - a) is never captured; what follows the hole waits for it ...
        Segment(true, seq + static_cast<uint32_t>(b), lost.substr(b), 1),
        Segment(false, 9000, Response("100 Trying", "lost@h"), 2),
        // ... until the stream gives it up: the next start line is the next message.
        Segment(true, seq + static_cast<uint32_t>(lost.size()), after, 40),
    };
    Page page;
    page.Feed(StoredPackets(frames));
    EXPECT_EQ(page.logic.m_sv_ParsedCount, 4);
    EXPECT_EQ(page.logic.MessageCount(), 2u);
    ASSERT_EQ(page.logic.RowCount(), 2);
    EXPECT_EQ(page.logic.CallId(0), "lost@h");
    EXPECT_EQ(page.logic.NumbersText(0), "2");
    EXPECT_EQ(page.logic.Dialog(0).packets[0].statusCode, 100);
    EXPECT_EQ(page.logic.CallId(1), "after@h");
    EXPECT_EQ(page.logic.NumbersText(1), "3");
    EXPECT_EQ(page.endpoints.Size(), 0u); // the lost INVITE's SDP is not read
}

// One segment that completes messages of two listed dialogs asks for the tree of the one on
// show, whichever of the two it is.
TEST(SipViewerLogic, OneSegmentGrowingTwoDialogsRefreshesTheOneOnShow)
{
    const std::string first = Invite("one@h"), second = Invite("two@h");
    const std::string answers = Response("200 OK", "one@h") + Response("200 OK", "two@h");
    for (int32_t shown : {0, 1}) {
        SCOPED_TRACE(shown);
        Page page;
        page.Feed(StoredPackets({Segment(true, 100, first + second)}));
        ASSERT_EQ(page.logic.RowCount(), 2);
        page.view.SetFirstSelectedRow(shown);
        ASSERT_TRUE(page.view.ListChange(shown, true));
        ASSERT_EQ(page.view.TakeTreeRefresh(), shown);
        page.Feed(StoredPackets({Segment(false, 900, answers)}));
        EXPECT_EQ(page.logic.JoinedRows(), (std::vector<int32_t>{0, 1}));
        EXPECT_EQ(page.view.TakeTreeRefresh(), shown);
    }
}

// --- flowchart keys ---

TEST(SipViewerLogic, FlowchartKeysAndWindows)
{
    EXPECT_EQ(SipFlowchartKey(12, false), "12");
    EXPECT_EQ(SipFlowchartKey(12, true), "12h");
    Page page;
    page.Feed(StoredPackets({{SipUdp(Invite("f@h"))}}));
    auto* window = reinterpret_cast<TForm4*>(0x1000);
    auto* other = reinterpret_cast<TForm4*>(0x2000);
    page.view.AddFlowchart("f@h", "1", window);
    page.view.AddFlowchart("f@h", "1h", other);
    page.view.ForgetFlowchart("f@h", reinterpret_cast<TForm4*>(0x3000));
    EXPECT_EQ(page.view.FlowchartsOf("f@h").size(), 2u);
    page.view.ForgetFlowchart("f@h", window);
    ASSERT_EQ(page.view.FlowchartsOf("f@h").size(), 1u);
    EXPECT_EQ(page.view.FlowchartsOf("f@h").begin()->first, "1h");
}

// --- the report ---

TEST(SipViewerLogic, ReportSection)
{
    const StoredPackets packets({
        {SipUdp(Invite("r2@h", "alice@a", "bob@b", Sdp("10.0.0.9", {"m=audio 7000 RTP/AVP 0"})))},
        {RtpUdp(1, 2, 3)},
        {SipUdp(Invite("r1@h", "carol@c", "dave@d", Sdp("10.0.0.10", {"m=audio 6000 RTP/AVP 0"})))},
        {SipUdp(Response("200 OK", "r2@h", "alice@a", "bob@b"))},
    });
    Page page;
    page.Feed(packets);
    EXPECT_EQ(page.Report(), "Parsed : 4\n"
                             "Call-ID\tCaller\tCallee\tPacket count\tNO.\n"
                             "r2@h\talice@a\tbob@b\t2\t0,3\n"
                             "r1@h\tcarol@c\tdave@d\t1\t2\n"
                             "SdpEndpoints\t2\n"
                             "10.0.0.10:6000\n"
                             "10.0.0.9:7000\n");
    page.logic.Reset();
    EXPECT_EQ(page.Report(), "Parsed : 0\nCall-ID\tCaller\tCallee\tPacket count\tNO.\nSdpEndpoints\t2\n"
                             "10.0.0.10:6000\n10.0.0.9:7000\n");
    EXPECT_STREQ(page.logic.Title(), "SIP Viewer");
}

TEST(SipViewerLogic, SameResultsWithoutThePrefilter)
{
    std::vector<TimedFrame> frames;
    for (int i = 0; i < 30; ++i) {
        if (i % 5 == 0)
            frames.push_back({SipUdp(Invite("p" + std::to_string(i % 10) + "@h", "a@h", "b@h", kSdpBody))});
        else if (i % 5 == 1)
            frames.push_back({SipTcp("GET / HTTP/1.1\r\nHost: x\r\n\r\n")});
        else
            frames.push_back({RtpUdp(i, i * 160, 7)});
    }
    const StoredPackets packets(frames);
    Page with, without;
    without.logic.SetPrefilter(false);
    with.Feed(packets);
    without.Feed(packets);
    EXPECT_EQ(with.Report(), without.Report());
    EXPECT_EQ(with.logic.RowCount(), 2);
}

} // namespace

namespace {

using AnalyzerProject::ReassembledKind;
using AnalyzerProject::ReassembledPayload;

TEST(SipViewerLogic, AReassembledDatagramIsAMessageOfTheFrameThatCompletesIt)
{
    // The completing frame's own payload is not SIP; the datagram it completes is.
    const std::string invite = Invite("whole@host");
    const StoredPackets packets({{RtpUdp(1, 2, 3)}, {RtpUdp(2, 3, 3)}});
    SdpEndpoints endpoints;
    SipViewerLogic logic{endpoints};
    logic.Deliver(packets[0]);
    const ReassembledPayload whole{reinterpret_cast<const uint8_t*>(invite.data()),
                                   static_cast<uint32_t>(invite.size()), ReassembledKind::UdpDatagram};
    logic.Deliver(packets[1], {&whole, 1});
    ASSERT_EQ(logic.RowCount(), 1);
    EXPECT_EQ(logic.m_sv_ParsedCount, 2);
    const SIP_Packet& m = logic.Dialog(0).packets[0];
    EXPECT_EQ(m.number, 1);
    EXPECT_EQ(m.payloadOffset, kSipReassembled);
    EXPECT_EQ(m.payloadLength, static_cast<int32_t>(invite.size()));
    EXPECT_EQ(sizeof(SIP_Packet), 24u);
    // Every reader gets the reassembled text, and the frame's addresses and time.
    EXPECT_EQ(SipMessageText(m), invite);
    EXPECT_EQ(SipDisplayText(m), invite.substr(0, invite.size() - 4) + "\r\n"); // trailing line breaks trimmed
    ASSERT_NE(m.packet, nullptr);
    EXPECT_EQ(m.packet->data, packets[1].data);
    EXPECT_EQ(m.packet->ts_usec, packets[1].ts_usec);
    const SipTreeNode node = SipMessageNode(m);
    EXPECT_NE(node.text.find("SIP Request,INVITE sip:"), std::string::npos) << node.text;
    EXPECT_NE(node.text.find(",10.0.0.5 --> 10.0.0.6"), std::string::npos) << node.text;
}

TEST(SipViewerLogic, AFirstFragmentIsNotReadOnItsOwn)
{
    // A whole SIP text in a first fragment: the datagram is longer, so the text is only its
    // beginning and waits for the frame that completes it.
    const Bytes segment = testsupport::udpSegment({192, 0, 2, 1}, 5060, {192, 0, 2, 2}, 5060,
                                                  textBytes(Invite("first@host")));
    const Bytes frame = testsupport::ipv4FragmentFrame(segment, 0, true, 1, {192, 0, 2, 1}, {192, 0, 2, 2});
    const StoredPackets packets({{frame}, {SipUdp(Invite("plain@host"))}});
    SdpEndpoints endpoints;
    SipViewerLogic logic{endpoints};
    logic.Deliver(packets[0]);
    logic.Deliver(packets[1]);
    ASSERT_EQ(logic.RowCount(), 1);
    EXPECT_EQ(logic.CallId(0), "plain@host");
    EXPECT_EQ(logic.Dialog(0).packets[0].number, 1);
}

} // namespace
