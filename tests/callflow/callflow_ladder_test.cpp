// The call flow's ladder on hand-made messages and streams: host order and columns, row
// labels with SDP summaries, retransmissions, band rows, the Call-IDs messages name, search
// and hit-testing, and what the painted picture shows.
#include <gtest/gtest.h>

#include <algorithm>

#include "calls/callflow/callflow_items.h"
#include "calls/callflow/callflow_ladder.h"

using namespace AnalyzerProject;

namespace {

const int64_t kT0 = 1700000000LL * 1000000;

std::string Request(const std::string& method, const std::string& uri, const std::string& callId, int cseq,
                    const std::string& branch, const std::string& extra = {}, const std::string& body = {})
{
    return method + ' ' + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=" + branch + "\r\nCall-ID: " + callId +
           "\r\nCSeq: " + std::to_string(cseq) + ' ' + method + "\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Response(const std::string& status, const std::string& callId, const std::string& cseq,
                     const std::string& branch, const std::string& body = {})
{
    return "SIP/2.0 " + status + "\r\nVia: SIP/2.0/UDP h;branch=" + branch + "\r\nCall-ID: " + callId +
           "\r\nCSeq: " + cseq + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Sdp(const std::string& address, int port, int type, const std::string& name, const std::string& dir)
{
    return "v=0\r\no=- 1 1 IN IP4 " + address + "\r\ns=-\r\nc=IN IP4 " + address + "\r\nt=0 0\r\nm=audio " +
           std::to_string(port) + " RTP/AVP " + std::to_string(type) + " 101\r\na=rtpmap:" + std::to_string(type) +
           ' ' + name + "/8000\r\na=rtpmap:101 telephone-event/8000\r\na=" + dir + "\r\n";
}

LadderMessage Msg(const std::string& src, uint16_t sport, const std::string& dst, uint16_t dport,
                  const std::string& text, int index, const std::string& callId = "c1")
{
    LadderMessage m;
    m.number = index * 2;
    m.timeUs = kT0 + index * 100000;
    m.sourceIp = src;
    m.sourcePort = sport;
    m.destinationIp = dst;
    m.destinationPort = dport;
    m.callId = callId;
    m.text = text;
    return m;
}

std::vector<std::string> HostTexts(const CallFlowLadder& l)
{
    std::vector<std::string> texts;
    for (const LadderHost& h : l.hosts)
        texts.push_back(h.text);
    return texts;
}

struct HostCase {
    const char* name;
    std::vector<LadderMessage> messages;
    std::vector<std::string> hosts;
};

} // namespace

TEST(CallFlowLadder, HostsStandLeftToRightInOrderOfFirstAppearance)
{
    const std::string inv = Request("INVITE", "sip:bob@b", "c1", 1, "z1");
    const std::vector<HostCase> cases = {
        {"plain", {Msg("10.0.0.1", 5060, "10.0.0.2", 5060, inv, 0)}, {"10.0.0.1", "10.0.0.2"}},
        {"one proxy",
         {Msg("10.0.0.1", 5060, "10.0.0.3", 5060, inv, 0), Msg("10.0.0.3", 5060, "10.0.0.2", 5060, inv, 1)},
         {"10.0.0.1", "10.0.0.3", "10.0.0.2"}},
        {"two proxies",
         {Msg("10.0.0.1", 5060, "10.0.0.3", 5060, inv, 0), Msg("10.0.0.3", 5060, "10.0.0.4", 5060, inv, 1),
          Msg("10.0.0.4", 5060, "10.0.0.2", 5060, inv, 2)},
         {"10.0.0.1", "10.0.0.3", "10.0.0.4", "10.0.0.2"}},
        {"a switch on two ports",
         {Msg("10.0.0.1", 5060, "10.0.0.9", 5060, inv, 0), Msg("10.0.0.9", 5080, "10.0.0.2", 5060, inv, 1)},
         {"10.0.0.1", "10.0.0.9:5060", "10.0.0.9:5080", "10.0.0.2"}},
        {"IPv6 switch",
         {Msg("2001:db8::1", 5060, "2001:db8::9", 5060, inv, 0), Msg("2001:db8::9", 5070, "2001:db8::2", 5060, inv, 1)},
         {"2001:db8::1", "[2001:db8::9]:5060", "[2001:db8::9]:5070", "2001:db8::2"}},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.name);
        // With the switch off, an address is one column whatever its ports.
        std::vector<std::string> merged;
        for (const std::string& h : c.hosts) {
            std::string ip = h.starts_with('[') ? h.substr(1, h.find(']') - 1)
                                                : (std::count(h.begin(), h.end(), ':') == 1 ? h.substr(0, h.find(':')) : h);
            if (std::find(merged.begin(), merged.end(), ip) == merged.end())
                merged.push_back(ip);
        }
        EXPECT_EQ(HostTexts(*BuildCallFlow({c.messages, {}}, LadderOptions{false, true, false})), merged);
        const auto l = BuildCallFlow({c.messages, {}});
        EXPECT_EQ(HostTexts(*l), c.hosts);
        for (size_t i = 0; i < l->hosts.size(); ++i)
            EXPECT_EQ(l->hosts[i].x, kLadderFirstColumn + kLadderColumnStep * static_cast<int>(i));
        ASSERT_EQ(l->rows.size(), c.messages.size());
        for (size_t r = 0; r < l->rows.size(); ++r) {
            // Each arrow runs from its sender's column to its receiver's, one row each.
            EXPECT_EQ(l->rows[r].arrow->x1, l->hosts[static_cast<size_t>(l->rows[r].from)].x);
            EXPECT_EQ(l->rows[r].arrow->x2, l->hosts[static_cast<size_t>(l->rows[r].to)].x);
            EXPECT_EQ(l->rows[r].shaftY, l->rows[0].shaftY + kLadderRowHeight * static_cast<int>(r));
            EXPECT_EQ(l->rows[r].arrow->ShaftY(), l->rows[r].shaftY);
        }
    }
}

TEST(CallFlowLadder, RowsSayWhatEachMessageIs)
{
    struct Case {
        std::string text;
        QStringList labels;
        bool request;
    };
    const std::vector<Case> cases = {
        {Request("INVITE", "sip:bob@10.0.0.2:5060;transport=udp", "c1", 1, "z1", {},
                 Sdp("10.0.0.1", 4000, 0, "PCMU", "sendrecv")),
         {"INVITE bob  CSeq 1 INVITE", "SDP PCMU 10.0.0.1:4000 sendrecv"}, true},
        {Request("OPTIONS", "sip:10.0.0.2", "c1", 7, "z2"), {"OPTIONS 10.0.0.2  CSeq 7 OPTIONS"}, true},
        {Response("180 Ringing", "c1", "1 INVITE", "z1"), {"180 Ringing  CSeq 1 INVITE"}, false},
        {Response("200 OK", "c1", "2 INVITE", "z3", Sdp("10.0.0.2", 8000, 18, "G729", "recvonly")),
         {"200 OK  CSeq 2 INVITE", "SDP G729 10.0.0.2:8000 recvonly"}, false},
        // No rtpmap for a static type: its name; no direction: sendrecv.
        {Request("INVITE", "sips:carol@x", "c1", 3, "z4", {},
                 "v=0\r\nc=IN IP4 10.1.1.1\r\nm=audio 7000 RTP/AVP 8\r\n"),
         {"INVITE carol  CSeq 3 INVITE", "SDP PCMA 10.1.1.1:7000 sendrecv"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto l = BuildCallFlow({{Msg("10.0.0.1", 5060, "10.0.0.2", 5060, c.text, 0)}, {}});
        ASSERT_EQ(l->rows.size(), 1u);
        EXPECT_EQ(l->rows[0].labels, c.labels);
        EXPECT_EQ(l->rows[0].arrow->labelLines, c.labels);
        EXPECT_EQ(l->rows[0].request, c.request);
        EXPECT_EQ(l->rows[0].arrow->fontStyle, c.request ? fsBold : 0);
        EXPECT_EQ(l->rows[0].arrow->hintText->join("\n"), QString::fromStdString(c.text).remove('\r'));
    }
}

TEST(CallFlowLadder, RetransmissionsAreDashedAndMarked)
{
    const std::string inv = Request("INVITE", "sip:bob@b", "c1", 1, "z9hG4bK1");
    const std::string reinv = Request("INVITE", "sip:bob@b", "c1", 2, "z9hG4bK2", {},
                                      Sdp("10.0.0.1", 4000, 8, "PCMA", "sendonly"));
    const auto l = BuildCallFlow({{Msg("10.0.0.1", 5060, "10.0.0.2", 5060, inv, 0),
                                   Msg("10.0.0.1", 5060, "10.0.0.2", 5060, inv, 1),
                                   Msg("10.0.0.2", 5060, "10.0.0.1", 5060, Response("100 Trying", "c1", "1 INVITE", "z9hG4bK1"), 2),
                                   Msg("10.0.0.2", 5060, "10.0.0.1", 5060, Response("100 Trying", "c1", "1 INVITE", "z9hG4bK1"), 3),
                                   Msg("10.0.0.1", 5060, "10.0.0.2", 5060, reinv, 4)},
                                  {}});
    const std::vector<bool> expected = {false, true, false, true, false};
    ASSERT_EQ(l->rows.size(), expected.size());
    for (size_t r = 0; r < expected.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(l->rows[r].retransmission, expected[r]);
        EXPECT_EQ(l->rows[r].arrow->penStyle, expected[r] ? PenStyle::psDash : PenStyle::psSolid);
        EXPECT_EQ(l->rows[r].labels[0].endsWith("  (retransmission)"), expected[r]);
    }
    // The re-INVITE's new codec shows on its row.
    EXPECT_EQ(l->rows[4].labels.value(1), "SDP PCMA 10.0.0.1:4000 sendonly");
}

TEST(CallFlowLadder, BandsRunFromTheRowOfTheFirstPacketToTheRowOfTheLast)
{
    const std::string inv = Request("INVITE", "sip:bob@b", "c1", 1, "z1");
    std::vector<LadderMessage> messages;
    for (int i = 0; i < 6; ++i)
        messages.push_back(Msg("10.0.0.1", 5060, "10.0.0.2", 5060, inv, i));
    LadderStream s;
    s.callId = "c1";
    s.sourceIp = "10.0.0.2";
    s.sourcePort = 8000;
    s.destinationIp = "10.0.0.7"; // a media server the signalling never reached
    s.destinationPort = 4000;
    s.codec = "PCMU";
    s.packets = 250;
    s.lost = 3;
    s.maxJitterMs = 1.234;
    s.mos = 4.1;
    s.firstUs = kT0 + 150000; // after row 1
    s.lastUs = kT0 + 400000;  // row 4 itself
    s.rtcpUs = {kT0 + 250000};
    LadderStream early = s;
    early.sourceIp = "10.0.0.1";
    early.firstUs = kT0 - 5; // before the first message
    early.lastUs = kT0 + 900000; // after the last
    const auto l = BuildCallFlow({messages, {s, early}});
    EXPECT_EQ(HostTexts(*l), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.7"}));
    EXPECT_TRUE(l->hosts[2].media);
    ASSERT_EQ(l->bands.size(), 2u);
    EXPECT_EQ(l->bands[0].from, 1);
    EXPECT_EQ(l->bands[0].to, 2);
    EXPECT_EQ(l->bands[0].firstRow, 1);
    EXPECT_EQ(l->bands[0].lastRow, 4);
    EXPECT_GT(l->bands[0].top, l->rows[1].shaftY);
    EXPECT_LT(l->bands[0].top, l->rows[2].shaftY);
    EXPECT_GT(l->bands[0].bottom, l->rows[4].shaftY);
    EXPECT_EQ(l->bands[0].label, "RTP PCMU 250 packets, Lost 3\nMax Jitter 1.23 ms, MOS 4.10");
    // Room for the labels of the two bands that begin below row 1 and before row 0.
    EXPECT_EQ(l->rows[2].shaftY - l->rows[1].shaftY, kLadderRowHeight + kBandLabelRoom);
    EXPECT_EQ(l->rows[1].shaftY - l->rows[0].shaftY, kLadderRowHeight);
    EXPECT_EQ(l->bands[1].firstRow, -1);
    EXPECT_EQ(l->bands[1].lastRow, 5);
    EXPECT_LT(l->bands[1].top, l->rows[0].shaftY);
    // The ladder reaches below the last band.
    EXPECT_GT(l->diagram.verticalRange, l->bands[1].bottom);

    int bandsWithMarks = 0;
    for (const auto& g : l->diagram.graphs)
        if (const auto* band = dynamic_cast<const CBandGraph*>(g.get()))
            bandsWithMarks += band->marks.size() == 1 ? 1 : 0;
    EXPECT_EQ(bandsWithMarks, 2);
    const auto without = BuildCallFlow({messages, {s}}, LadderOptions{false, false});
    for (const auto& g : without->diagram.graphs) {
        if (const auto* band = dynamic_cast<const CBandGraph*>(g.get())) {
            EXPECT_TRUE(band->marks.empty());
        }
    }

    const QString text = CallFlowText(*l);
    EXPECT_TRUE(text.contains("RTP\t1700000000.150000\t1700000000.400000\t10.0.0.2:8000\t10.0.0.7:4000\tRTP PCMU 250 "
                              "packets, Lost 3, Max Jitter 1.23 ms, MOS 4.10\tc1\n"))
        << text.toStdString();
    EXPECT_TRUE(text.startsWith("0\t1700000000.000000\t10.0.0.1\t10.0.0.2\tINVITE bob  CSeq 1 INVITE\tc1\n"));
}

TEST(CallFlowLadder, MessagesNameOtherCalls)
{
    struct Case {
        std::string extra;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"X-Call-ID: leg-a@h\r\n", {"leg-a@h"}},
        {"x-cid: abc\r\n", {"abc"}},
        {"X-Orig-Call-ID: orig-1\r\nX-Call-ID: orig-1\r\n", {"orig-1"}},
        {"Replaces: 98asjd8@test.com;to-tag=12345;from-tag=54321\r\n", {"98asjd8@test.com"}},
        {"Refer-To: <sip:bob@b?Replaces=425928%40bobster.example.org%3Bto-tag%3D7743%3Bfrom-tag%3D6472>\r\n",
         {"425928@bobster.example.org"}},
        {"Refer-To: <sip:bob@b>\r\nSubject: X-Call-ID: no\r\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        EXPECT_EQ(NamedCallIds(Request("REFER", "sip:b@b", "c9", 1, "z", c.extra)), c.ids);
    }
}

TEST(CallFlowLadder, SearchAndHitTestingFindRows)
{
    const auto l = BuildCallFlow({{Msg("10.0.0.1", 5060, "10.0.0.2", 5060, Request("INVITE", "sip:bob@b", "c1", 1, "z1"), 0),
                                   Msg("10.0.0.2", 5060, "10.0.0.1", 5060, Response("180 Ringing", "c1", "1 INVITE", "z1"), 1),
                                   Msg("10.0.0.2", 5060, "10.0.0.1", 5060, Response("200 OK", "c1", "1 INVITE", "z1"), 2)},
                                  {}});
    EXPECT_EQ(l->FindRow("ringing", -1), 1);
    EXPECT_EQ(l->FindRow("CSeq", 0), 1);
    EXPECT_EQ(l->FindRow("CSeq", 2), 0); // wraps
    EXPECT_EQ(l->FindRow("no such text", -1), -1);
    const int middle = (l->hosts[0].x + l->hosts[1].x) / 2;
    EXPECT_EQ(l->RowAt(middle, l->rows[2].shaftY), 2);
    EXPECT_EQ(l->RowAt(middle, l->rows[1].shaftY - 5), 1);
    EXPECT_EQ(l->RowAt(10, l->rows[1].shaftY), -1);
}

