// "analyzer --report FILE": the analysis without a window, one tab-separated section per page.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "ui/analysisform.h"

#include "damaged_capture.h"
#include "ui_fixtures.h"

using namespace testsupport;

namespace {

struct ReportRun {
    int status;
    QString out, err;
};

ReportRun report(const QStringList& args)
{
    QProcess p;
    p.start(ANALYZER_PATH, args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(Report, PrintsThePacketListRowsAndEveryPage)
{
    TempPath file;
    {
        CaptureFileWriter writer(file.str());
        writer.add(udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes("OPTIONS sip:a SIP/2.0\r\n")), 100, 5);
        writer.add(ethernet(kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 9})), 101, 6);
        writer.add(Bytes(10)); // too short for Ethernet: never delivered
    }
    const ReportRun r = report({"--report", QString::fromStdString(file.str())});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.out.split('\n');
    const int list = static_cast<int>(lines.indexOf("[Packet Viewer]"));
    ASSERT_GE(list, 0) << r.out.toStdString();
    EXPECT_EQ(lines[list + 1], "NO.\tTime\tSource\tDestination\tEncapsulation");
    const QStringList first = lines[list + 2].split('\t');
    ASSERT_EQ(first.size(), 5);
    EXPECT_EQ(first[0], "0");
    EXPECT_TRUE(first[1].endsWith(".000005")) << first[1].toStdString();
    EXPECT_EQ(first[2], "10.0.0.1");
    EXPECT_EQ(first[3], "10.0.0.2");
    EXPECT_EQ(first[4], "ETH2,len:65;IPv4,id:0;UDP,sport:5060,dport:5060;Data,len:23");
    EXPECT_TRUE(lines[list + 3].startsWith("1\t"));
    EXPECT_TRUE(lines[list + 3].endsWith("\tETH2,len:42;ARP"));
    EXPECT_EQ(lines[list + 4], "");
    const int statistic = static_cast<int>(lines.indexOf("[Statistic]"));
    ASSERT_GE(statistic, 0);
    EXPECT_EQ(lines.mid(statistic + 1, 7),
              (QStringList{"Network\tOthers=1\tIPv4=1\tIPv6=0", "Transport\tTCP=0\tUDP=1\tOthers=1",
                           "Application\tSIP=1\tOthers=1\tRTP=0\tHTTP=0", "Source\tDestination\tBytes\tPackets",
                           "10.0.0.1\t10.0.0.2\t51\t1", "00:66:77:88:99:aa\t00:11:22:33:44:55\t42\t1", ""}));
    // The OPTIONS has no Call-ID: it counts, and joins no dialog.
    const int sip = static_cast<int>(lines.indexOf("[SIP Viewer]"));
    ASSERT_GE(sip, 0);
    EXPECT_EQ(lines.mid(sip + 1, 4),
              (QStringList{"Parsed : 2", "Call-ID\tCaller\tCallee\tPacket count\tNO.", "SdpEndpoints\t0", ""}));
    const int rtp = static_cast<int>(lines.indexOf("[RTP Spy]"));
    ASSERT_GE(rtp, 0);
    EXPECT_EQ(lines[rtp + 1], "Parsed : 2");
}

TEST(Report, BadFilesGiveOneLineAndAFailure)
{
    TempPath text(".txt");
    { std::ofstream(text.str()) << "not a capture"; }
    for (const QString& file : {QString("/nonexistent/capture.pcap"), QString::fromStdString(text.str())}) {
        const ReportRun r = report({"--report", file});
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(file));
    }
}

// Arguments that make no sense: code 2, one line naming the problem and a pointer to the
// help, never the whole help text.
TEST(Report, ArgumentsThatMakeNoSenseGiveOneLineAndCode2)
{
    const struct {
        QStringList args;
        QString problem;
    } cases[] = {
        {{"--no-such-option", "a.pcap"}, "unknown option --no-such-option"},
        {{"-x"}, "unknown option -x"},
        {{"--report"}, "--report needs a capture file"},
        {{"--report", "a.pcap", "b.pcap"}, "--report takes one capture file"},
        {{"a.pcap", "b.pcap"}, "one capture file at most"},
        {{"--report", "--jitter", "x", "a.pcap"}, "--jitter needs a length in milliseconds, not \"x\""},
        {{"--report", "--jitter=-5", "a.pcap"}, "--jitter needs a length in milliseconds, not \"-5\""},
        {{"--report", "a.pcap", "--jitter"}, "--jitter needs a length in milliseconds"},
        {{"--jitter", "10", "a.pcap"}, "--jitter goes with --report, --calls, --save-audio or --save-call-audio"},
        {{"--all-rtp", "a.pcap"}, "--all-rtp goes with --report, --calls, --save-audio or --save-call-audio"},
        {{"--calls"}, "--calls needs a capture file"},
        {{"--calls", "a.pcap", "b.pcap"}, "--calls takes one capture file"},
        {{"--report", "--json", "a.pcap"}, "--json goes with --calls"},
        {{"--calls", "--report", "a.pcap"}, "--calls and --report do not go together"},
        {{"--report", "--save-audio", "a.pcap", "dir"}, "--report and --save-audio do not go together"},
        {{"--save-audio"}, "--save-audio needs FILE DIR"},
        {{"--save-audio", "a.pcap"}, "--save-audio needs FILE DIR"},
        {{"--save-audio", "a.pcap", "dir", "more"}, "--save-audio needs FILE DIR"},
        {{"--save-audio", "a.pcap", "dir", "--from-headers"}, "--from-headers goes with --flowchart"},
        {{"--save-audio", "a.pcap", "dir", "--bogus"}, "unknown option --bogus"},
    };
    for (const auto& c : cases) {
        const ReportRun r = report(c.args);
        EXPECT_EQ(r.status, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.err, "analyzer: " + c.problem + "\nTry --help.\n") << c.args.join(' ').toStdString();
    }
}

// "--calls FILE": the Calls page's list alone, as the report's Calls section has it; with
// "--json" the same calls as JSON objects.
TEST(Report, CallsAloneAsTextAndJson)
{
    const QString file = QFileInfo(QString(__FILE__)).dir().absoluteFilePath("../../samples/sip-calls.pcap");
    const ReportRun text = report({"--calls", file});
    ASSERT_EQ(text.status, 0) << text.err.toStdString();
    EXPECT_TRUE(text.err.isEmpty()) << text.err.toStdString();
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "Start\tFrom\tTo\tState\tSetup(ms)\tAnswer(ms)\tDuration\tCodecs\tStreams\tLost %\t"
                        "Max Jitter\tMOS\tDTMF\tCall-ID");
    for (const QString& line : lines)
        EXPECT_EQ(line.count('\t'), 13) << line.toStdString();

    const ReportRun whole = report({"--report", file});
    ASSERT_EQ(whole.status, 0);
    const qsizetype section = whole.out.indexOf("\n[Calls]\n");
    ASSERT_GE(section, 0);
    EXPECT_EQ(whole.out.mid(section + 9), text.out);

    const ReportRun json = report({"--calls", "--json", file});
    ASSERT_EQ(json.status, 0) << json.err.toStdString();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_TRUE(document.isArray());
    EXPECT_EQ(document.array().size(), lines.size() - 1);
    const QJsonObject first = document.array().at(0).toObject();
    EXPECT_EQ(first.value("callId").toString(), lines[1].section('\t', 13));
    EXPECT_TRUE(first.value("streams").isArray());
    EXPECT_TRUE(first.value("dtmf").isArray());
}

// The help names the program and lists every mode with what it takes.
TEST(Report, HelpListsEveryModeWithItsArguments)
{
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"-h"}, QStringList{"--report", "--help"}}) {
        const ReportRun help = report(args);
        EXPECT_EQ(help.status, 0) << args.join(' ').toStdString();
        EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();
        EXPECT_TRUE(help.out.startsWith("Usage: analyzer [FILE]\n")) << help.out.toStdString();
        EXPECT_FALSE(help.out.contains("executable")) << help.out.toStdString();
        for (const char* line : {"analyzer --report [--jitter MS] [--all-rtp] FILE\n",
                                 "analyzer --flowchart FILE CALL-ID OUT [--from-headers]\n",
                                 "analyzer --save-audio FILE DIR [--jitter MS] [--all-rtp]\n", "  --save-audio FILE DIR ",
                                 "analyzer --calls [--json] [--jitter MS] [--all-rtp] FILE\n", "  --calls FILE ",
                                 "  --json ",
                                 "  --flowchart FILE CALL-ID OUT\n", "  --report FILE ", "  --from-headers ",
                                 "  --jitter MS ", "  --all-rtp ", "analyzer --flowchart FILE -- -abc@host OUT.txt\n"})
            EXPECT_TRUE(help.out.contains(line)) << line;
    }
}

TEST(Report, SavingTheAudioOfACaptureWithoutAudioFails)
{
    TempPath file;
    {
        CaptureFileWriter writer(file.str());
        writer.add(udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes("OPTIONS sip:a SIP/2.0\r\n")), 100, 5);
    }
    QTemporaryDir folder;
    const QString capture = QString::fromStdString(file.str());
    for (const QStringList& args : {QStringList{"--save-audio", capture, folder.path()},
                                    QStringList{"--save-audio", capture, folder.path(), "--all-rtp"}}) {
        const ReportRun r = report(args);
        EXPECT_EQ(r.status, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err, "analyzer: no audio streams in " + capture + "\n");
    }
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

// A capture file that ends in a damaged record: the packets before the damage are
// analysed, and every mode says on stderr that the file is damaged and how many packets it
// read; the exit code is what it would be for a whole file.
TEST(Report, DamagedFilesAreAnalysedAsFarAsTheyGoWithAWarning)
{
    for (const Damage damage : {Damage::CutInFrame, Damage::CutInRecordHeader, Damage::InsaneLength}) {
        SCOPED_TRACE(static_cast<int>(damage));
        TempPath file;
        writeDamagedCapture(file.str(), 9, damage);
        const QString capture = QString::fromStdString(file.str());
        const QString warning = "analyzer: warning: " + capture + " is damaged after 9 packets; those are shown\n";
        const ReportRun r = report({"--report", capture});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.toStdString(), warning.toStdString());
        EXPECT_TRUE(r.out.contains("\npackets\t9\n")) << r.out.left(200).toStdString();
        // The packet list holds the nine rows before the damage.
        const QStringList lines = r.out.split('\n');
        const qsizetype list = lines.indexOf("[Packet Viewer]");
        ASSERT_GE(list, 0);
        EXPECT_TRUE(lines[list + 10].startsWith("8\t")) << lines[list + 10].toStdString();
        EXPECT_EQ(lines[list + 11], "");

        QTemporaryDir folder;
        const ReportRun audio = report({"--save-audio", capture, folder.path()});
        EXPECT_EQ(audio.status, 1);
        EXPECT_EQ(audio.err.toStdString(), (warning + "analyzer: no audio streams in " + capture + "\n").toStdString());
        const ReportRun flowchart = report({"--flowchart", capture, "no-such-call", folder.filePath("f.txt")});
        EXPECT_TRUE(flowchart.err.contains(warning)) << flowchart.err.toStdString();
    }
}

QString Sample(const char* name)
{
    return QFileInfo(QString(__FILE__)).dir().absoluteFilePath(QString("../../samples/") + name);
}

// What a tool printed on its standard output; empty when it could not run or failed.
QString RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput())
                                                                      : QString();
}

// The "packets" line of the report's capture section; -1 when there is none.
int ReportedPackets(const QString& report)
{
    for (const QString& line : report.split('\n'))
        if (line.startsWith("packets\t"))
            return line.mid(8).toInt();
    return -1;
}

// A copy of a sample taken with a snapshot length of 200 bytes, as header-only captures
// are: every frame longer than that is cut, and each still counts as tshark counts it.
class CutSampleReport : public ::testing::TestWithParam<const char*> {};

TEST_P(CutSampleReport, CountsEveryPacketThatTsharkCounts)
{
    QTemporaryDir folder;
    const QString cut = folder.filePath("cut.pcap");
    QProcess editcap;
    editcap.start("editcap", {"-F", "pcap", "-s", "200", Sample(GetParam()), cut});
    ASSERT_TRUE(editcap.waitForFinished(60000));
    ASSERT_EQ(editcap.exitCode(), 0) << editcap.readAllStandardError().toStdString();

    const QString frames = RunTool("tshark", {"-r", cut, "-T", "fields", "-e", "frame.number"});
    const int tsharkCount = static_cast<int>(frames.split('\n', Qt::SkipEmptyParts).size());
    ASSERT_GT(tsharkCount, 0);
    const QString original = RunTool("tshark", {"-r", Sample(GetParam()), "-T", "fields", "-e", "frame.number"});
    ASSERT_EQ(static_cast<int>(original.split('\n', Qt::SkipEmptyParts).size()), tsharkCount);

    const ReportRun cutReport = report({"--report", cut});
    ASSERT_EQ(cutReport.status, 0) << cutReport.err.toStdString();
    EXPECT_TRUE(cutReport.err.isEmpty()) << cutReport.err.toStdString();
    EXPECT_EQ(ReportedPackets(cutReport.out), tsharkCount);
    const ReportRun wholeReport = report({"--report", Sample(GetParam())});
    ASSERT_EQ(wholeReport.status, 0) << wholeReport.err.toStdString();
    EXPECT_EQ(ReportedPackets(wholeReport.out), tsharkCount);
}

INSTANTIATE_TEST_SUITE_P(Samples, CutSampleReport, ::testing::Values("sip-call-ipv6.pcap", "sip-calls.pcap"),
                         [](const auto& info) {
                             return QString(info.param).replace(QRegularExpression("[^A-Za-z0-9]"), "_").toStdString();
                         });

// The report and the window own the same page objects: what the window's pages hold after
// a replay is, line for line, what the report prints after its capture section.
TEST(Report, EqualsWhatTheWindowsPagesHold)
{
    TempPath file;
    {
        CaptureFileWriter writer(file.str());
        for (int i = 0; i < 50; ++i)
            writer.add(udpFrame({10, 0, 0, static_cast<uint8_t>(1 + i % 3)}, 5060, {10, 0, 0, 9}, 5060,
                                textBytes("OPTIONS sip:a SIP/2.0\r\n")),
                       static_cast<uint32_t>(1000 + i), i);
        writer.add(ethernet(kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 9})), 2000, 0);
    }
    const ReportRun r = report({"--report", QString::fromStdString(file.str())});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    AnalyzerProject::TAnalysisForm::SetDissectorPath("/usr/bin/tshark");
    QPointer<AnalyzerProject::TAnalysisForm> window = new AnalyzerProject::TAnalysisForm();
    window->SetCaption(file.str());
    ASSERT_TRUE(window->OpenCapture(file.c_str()));
    ASSERT_TRUE(waitFor([&] { return !window->m_pv_Timer1.isActive(); }));
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    window->Pages().WriteReport(out);
    std::fclose(out);
    const QString shown = QString::fromUtf8(text, static_cast<qsizetype>(size));
    std::free(text);
    window->close();
    AnalyzerProject::TAnalysisForm::SetDissectorPath(QString());

    const qsizetype pages = r.out.indexOf("\n[Packet Viewer]");
    ASSERT_GE(pages, 0);
    EXPECT_EQ(r.out.mid(pages), shown);
    // Headings and blank lines, the list, the SIP Viewer's and the RTP Spy's three lines,
    // the Statistic's three counts, its header line and four hosts, the Calls' header line.
    EXPECT_EQ(shown.count('\n'), 5 * 2 + 1 + 51 + 3 + 3 + 3 + 1 + 4 + 1);
}

} // namespace
