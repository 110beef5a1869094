// The SIP Viewer's section of "analyzer --report" on SIP messages that travel in pieces: an
// INVITE larger than the path MTU cut into IPv4 and IPv6 fragments (in order, reversed,
// with a duplicate), or sent over TCP (two messages in one segment, one message in three
// segments, a retransmitted, an out-of-order and a lost segment). Captures are made here;
// each dialog must hold the frames that tshark lists for its Call-ID, and the Statistic's
// SIP count must be the number of frames that tshark shows SIP in.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "capture_file.h"
#include "fragment_frames.h"

namespace {

using namespace testsupport;

QString RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput())
                                                                      : QString();
}

// The report's dialogs: Call-ID -> its messages' numbers; its Statistic's application line.
std::map<QString, QStringList> ReportDialogs(const QString& file, QString* parsed, QString* application)
{
    const QStringList lines = RunTool(ANALYZER_PATH, {"--report", file}).split('\n');
    std::map<QString, QStringList> dialogs;
    for (const QString& line : lines)
        if (line.startsWith("Application\t"))
            *application = line;
    const qsizetype at = lines.indexOf("[SIP Viewer]");
    if (at < 0 || at + 2 >= lines.size())
        return dialogs;
    *parsed = lines[at + 1];
    for (qsizetype i = at + 3; i < lines.size() && !lines[i].isEmpty() && !lines[i].startsWith("SdpEndpoints\t"); ++i) {
        const QStringList cells = lines[i].split('\t');
        dialogs[cells.value(0)] = cells.value(4).split(',');
    }
    return dialogs;
}

// tshark's SIP frames by Call-ID, numbered from 0 as the report numbers them (a frame that
// completes several messages lists their Call-IDs joined by commas), and how many frames
// show SIP at all. `options` are tshark's preferences ("-o" pairs).
std::map<QString, QStringList> TsharkDialogs(const QString& file, const QStringList& options, int* sipFrames)
{
    const QString sip = RunTool("tshark", options + QStringList{"-r", file, "-Y", "sip", "-T", "fields", "-e",
                                                                "frame.number", "-e", "sip.Call-ID"});
    std::map<QString, QStringList> dialogs;
    std::set<int> frames;
    for (const QString& line : sip.split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split('\t');
        frames.insert(fields[0].toInt());
        for (const QString& callId : fields.value(1).split(','))
            dialogs[callId] << QString::number(fields[0].toInt() - 1);
    }
    *sipFrames = static_cast<int>(frames.size());
    return dialogs;
}

std::string SipMessage(const std::string& startLine, const std::string& callId, const std::string& cseq,
                       const std::string& body = "")
{
    std::string text = startLine + "\r\n";
    text += "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK" + callId + "\r\n";
    text += "From: <sip:alice@192.0.2.1>;tag=1\r\n";
    text += "To: <sip:bob@192.0.2.2>\r\n";
    text += "Call-ID: " + callId + "\r\n";
    text += "CSeq: " + cseq + "\r\n";
    text += "Contact: <sip:alice@192.0.2.1:5060>\r\n";
    text += "Max-Forwards: 70\r\n";
    if (!body.empty())
        text += "Content-Type: application/sdp\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

// An INVITE of about 1,800 bytes: its SDP offers many codecs.
std::string LargeInvite(const std::string& callId)
{
    std::string sdp = "v=0\r\no=alice 1 1 IN IP4 192.0.2.1\r\ns=call\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                      "m=audio 40000 RTP/AVP 0 8 3 18\r\n";
    for (int i = 0; sdp.size() < 1500; ++i)
        sdp += "a=fmtp:" + std::to_string(96 + i % 30) + " mode-set=0,2,4,7;octet-align=1;max-red=0\r\n";
    return SipMessage("INVITE sip:bob@192.0.2.2 SIP/2.0", callId, "1 INVITE", sdp);
}

enum class Carrier { Fragments, Tcp };

struct FragmentCase {
    const char* name;
    int version;
    std::vector<uint32_t> cuts;
    std::vector<size_t> order; // pieces as they travel; a repeat is a duplicate, one left out is lost
    // Fragments: the UDP datagram of the INVITE is cut at `cuts` into IP fragments, between
    // an OPTIONS and the 200 OK and ACK, each a datagram of its own.
    // Tcp: one connection on port 5060. The client's bytes are the OPTIONS and the INVITE,
    // cut into segments at `cuts` (offsets into the INVITE: 0 puts the OPTIONS in a segment
    // of its own); the 200 OK and the ACK follow 39 seconds later, each a segment.
    Carrier carrier = Carrier::Fragments;
    int dialog = 3; // messages of the INVITE's dialog that both list
    // tshark reassembles out-of-order segments only when told to.
    bool tsharkOutOfOrder = false;
};

class SipReassemblyReport : public ::testing::TestWithParam<FragmentCase> {};

TEST_P(SipReassemblyReport, AnInviteInPiecesJoinsItsDialogAsTsharkSeesIt)
{
    const FragmentCase& c = GetParam();
    const std::string callId = std::string(c.name) + "@192.0.2.1";
    const Ipv4 a4{192, 0, 2, 1}, b4{192, 0, 2, 2};
    const Ipv6 a6 = ipv6FromText("2001:db8::1"), b6 = ipv6FromText("2001:db8::2");
    const std::string options = SipMessage("OPTIONS sip:bob@192.0.2.2 SIP/2.0", "ping-" + callId, "1 OPTIONS");
    const std::string invite = LargeInvite(callId);
    const std::string ok = SipMessage("SIP/2.0 200 OK", callId, "1 INVITE");
    const std::string ack = SipMessage("ACK sip:bob@192.0.2.2 SIP/2.0", callId, "1 ACK");

    TempPath file;
    size_t frameCount = 0;
    {
        CaptureFileWriter writer(file.str());
        uint32_t usec = 0;
        auto add = [&](const Bytes& frame, uint32_t sec) {
            writer.add(frame, sec, usec++);
            ++frameCount;
        };
        if (c.carrier == Carrier::Fragments) {
            auto whole = [&](const std::string& text) {
                return c.version == 4 ? udpFrame(a4, 5060, b4, 5060, textBytes(text))
                                      : udpFrame6(a6, 5060, b6, 5060, textBytes(text));
            };
            const Bytes datagram = c.version == 4 ? udpSegment(a4, 5060, b4, 5060, textBytes(invite))
                                                  : udpSegment6(a6, 5060, b6, 5060, textBytes(invite));
            const std::vector<Bytes> pieces = c.version == 4 ? ipv4Fragments(datagram, c.cuts, 0x1c1c, a4, b4)
                                                             : ipv6Fragments(datagram, c.cuts, 0x1c1c1c, a6, b6);
            add(whole(options), 1);
            for (size_t i : c.order)
                add(pieces[i], 1);
            add(whole(ok), 1);
            add(whole(ack), 1);
        } else {
            const std::string stream = options + invite;
            std::vector<size_t> bounds = {0};
            for (uint32_t cut : c.cuts)
                bounds.push_back(options.size() + cut);
            bounds.push_back(stream.size());
            const uint32_t clientSeq = 1000, serverSeq = 5000;
            for (size_t i : c.order)
                add(tcpFrame(a4, 5060, b4, 5060, textBytes(stream.substr(bounds[i], bounds[i + 1] - bounds[i])), 0x18,
                             clientSeq + static_cast<uint32_t>(bounds[i])),
                    1);
            add(tcpFrame(b4, 5060, a4, 5060, textBytes(ok), 0x18, serverSeq), 40);
            add(tcpFrame(a4, 5060, b4, 5060, textBytes(ack), 0x18, clientSeq + static_cast<uint32_t>(stream.size())),
                40);
        }
    }

    QStringList tsharkOptions;
    if (c.carrier == Carrier::Tcp)
        tsharkOptions << "-o" << "tcp.desegment_tcp_streams:TRUE";
    if (c.tsharkOutOfOrder)
        tsharkOptions << "-o" << "tcp.reassemble_out_of_order:TRUE";
    QString parsed, application;
    int sipFrames = -1;
    const QString path = QString::fromStdString(file.str());
    const std::map<QString, QStringList> report = ReportDialogs(path, &parsed, &application);
    const std::map<QString, QStringList> tshark = TsharkDialogs(path, tsharkOptions, &sipFrames);
    EXPECT_EQ(parsed, "Parsed : " + QString::number(frameCount));
    // The INVITE is numbered as the frame that brings its last missing piece.
    ASSERT_EQ(tshark.count(QString::fromStdString(callId)), 1u);
    EXPECT_EQ(tshark.at(QString::fromStdString(callId)).size(), c.dialog);
    EXPECT_EQ(report, tshark);
    EXPECT_TRUE(application.startsWith("Application\tSIP=" + QString::number(sipFrames) + "\t"))
        << application.toStdString() << " against " << sipFrames;
}

INSTANTIATE_TEST_SUITE_P(
    Fragments, SipReassemblyReport,
    ::testing::Values(FragmentCase{"v4-two-in-order", 4, {1200}, {0, 1}},
                      FragmentCase{"v4-three-in-order", 4, {600, 1200}, {0, 1, 2}},
                      FragmentCase{"v4-two-reversed", 4, {1200}, {1, 0}},
                      FragmentCase{"v4-three-reversed", 4, {600, 1200}, {2, 1, 0}},
                      FragmentCase{"v4-three-duplicate", 4, {600, 1200}, {0, 1, 1, 2}},
                      FragmentCase{"v6-two-in-order", 6, {1200}, {0, 1}},
                      FragmentCase{"v6-three-in-order", 6, {600, 1200}, {0, 1, 2}},
                      FragmentCase{"v6-two-reversed", 6, {1200}, {1, 0}},
                      FragmentCase{"v6-three-reversed", 6, {600, 1200}, {2, 1, 0}},
                      FragmentCase{"v6-three-duplicate", 6, {600, 1200}, {0, 2, 0, 1}},
                      FragmentCase{"tcp-two-in-one-segment", 4, {}, {0}, Carrier::Tcp},
                      FragmentCase{"tcp-three-segments", 4, {0, 600, 1200}, {0, 1, 2, 3}, Carrier::Tcp},
                      FragmentCase{"tcp-retransmitted-middle", 4, {0, 600, 1200}, {0, 1, 2, 2, 3}, Carrier::Tcp},
                      FragmentCase{"tcp-retransmitted-last", 4, {0, 600, 1200}, {0, 1, 2, 3, 3}, Carrier::Tcp},
                      FragmentCase{"tcp-out-of-order", 4, {0, 600, 1200}, {0, 2, 1, 3}, Carrier::Tcp, 3, true},
                      // The INVITE lost bytes: neither lists it; the stream resynchronises
                      // at the ACK.
                      FragmentCase{"tcp-lost-segment", 4, {0, 600, 1200}, {0, 1, 3}, Carrier::Tcp, 2}),
    [](const ::testing::TestParamInfo<FragmentCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

} // namespace
