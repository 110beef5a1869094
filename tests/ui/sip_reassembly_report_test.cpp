// The SIP Viewer's section of "analyzer --report" on SIP messages that travel in pieces: an
// INVITE larger than the path MTU cut into IPv4 and IPv6 fragments (in order, reversed,
// with a duplicate). Captures are made here; each dialog must hold the frames that tshark
// lists for its Call-ID.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <map>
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

// The report's dialogs: Call-ID -> its messages' numbers.
std::map<QString, QStringList> ReportDialogs(const QString& file, QString* parsed)
{
    const QStringList lines = RunTool(ANALYZER_PATH, {"--report", file}).split('\n');
    std::map<QString, QStringList> dialogs;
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

// tshark's SIP frames by Call-ID, numbered from 0 as the report numbers them.
std::map<QString, QStringList> TsharkDialogs(const QString& file)
{
    const QString sip =
        RunTool("tshark", {"-r", file, "-Y", "sip", "-T", "fields", "-e", "frame.number", "-e", "sip.Call-ID"});
    std::map<QString, QStringList> dialogs;
    for (const QString& line : sip.split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split('\t');
        dialogs[fields.value(1)] << QString::number(fields[0].toInt() - 1);
    }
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

struct FragmentCase {
    const char* name;
    int version;
    std::vector<uint32_t> cuts;
    std::vector<size_t> order; // pieces as they travel; a repeat is a duplicate
};

class SipReassemblyReport : public ::testing::TestWithParam<FragmentCase> {};

TEST_P(SipReassemblyReport, AFragmentedInviteJoinsItsDialogAsTsharkSeesIt)
{
    const FragmentCase& c = GetParam();
    const std::string callId = std::string(c.name) + "@192.0.2.1";
    const Ipv4 a4{192, 0, 2, 1}, b4{192, 0, 2, 2};
    const Ipv6 a6 = ipv6FromText("2001:db8::1"), b6 = ipv6FromText("2001:db8::2");
    auto whole = [&](const std::string& text) {
        return c.version == 4 ? udpFrame(a4, 5060, b4, 5060, textBytes(text))
                              : udpFrame6(a6, 5060, b6, 5060, textBytes(text));
    };
    const Bytes invite = c.version == 4 ? udpSegment(a4, 5060, b4, 5060, textBytes(LargeInvite(callId)))
                                        : udpSegment6(a6, 5060, b6, 5060, textBytes(LargeInvite(callId)));
    const std::vector<Bytes> pieces =
        c.version == 4 ? ipv4Fragments(invite, c.cuts, 0x1c1c, a4, b4) : ipv6Fragments(invite, c.cuts, 0x1c1c1c, a6, b6);

    TempPath file;
    {
        CaptureFileWriter writer(file.str());
        uint32_t usec = 0;
        writer.add(whole(SipMessage("OPTIONS sip:bob@192.0.2.2 SIP/2.0", "ping-" + callId, "1 OPTIONS")), 1, usec++);
        for (size_t i : c.order)
            writer.add(pieces[i], 1, usec++);
        writer.add(whole(SipMessage("SIP/2.0 200 OK", callId, "1 INVITE")), 1, usec++);
        writer.add(whole(SipMessage("ACK sip:bob@192.0.2.2 SIP/2.0", callId, "1 ACK")), 1, usec++);
    }

    QString parsed;
    const std::map<QString, QStringList> report = ReportDialogs(QString::fromStdString(file.str()), &parsed);
    const std::map<QString, QStringList> tshark = TsharkDialogs(QString::fromStdString(file.str()));
    const QString frames = QString::number(c.order.size() + 3);
    EXPECT_EQ(parsed, "Parsed : " + frames);
    // The INVITE is numbered as the frame that brings its last missing piece.
    ASSERT_EQ(tshark.count(QString::fromStdString(callId)), 1u);
    EXPECT_EQ(tshark.at(QString::fromStdString(callId)).size(), 3);
    EXPECT_EQ(report, tshark);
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
                      FragmentCase{"v6-three-duplicate", 6, {600, 1200}, {0, 2, 0, 1}}),
    [](const ::testing::TestParamInfo<FragmentCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

} // namespace
