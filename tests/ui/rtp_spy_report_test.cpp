// The RTP Spy section of "analyzer --report", with its options --jitter and --all-rtp, on
// the sample captures and on generated ones.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <map>

#include "ui_fixtures.h"

using namespace testsupport;

namespace {

struct AnalyzerRun {
    int status;
    QString out, err;
};

AnalyzerRun analyzer(const QStringList& args)
{
    QProcess p;
    p.start(ANALYZER_PATH, args);
    p.waitForFinished(60000);
    // The exit code counts only on a normal exit. A crash or an unfinished run gives -1, so it
    // cannot pass as status 0 or 2.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

QString Sample(const char* name)
{
    // Resolves the sample relative to this source file's folder, two levels up into "samples",
    // independent of the working directory.
    return QFileInfo(QString(__FILE__)).dir().absoluteFilePath(QString("../../samples/") + name);
}

// The heading has 14 titles, so each stream line must split into 14 cells: cell 5 is Dropped and
// cell 8 is Mean Delta.
const char* const kHeading = "Session\tSSRC\tMedia Type\tPacket Count\tLength(secs)\tDropped\tLost\tMin Delta(ms)\t"
                             "Mean Delta(ms)\tMax Delta(ms)\tMin Jitter(ms)\tMean Jitter(ms)\tMax Jitter(ms)\tProblems";

struct Section {
    QString parsed, jitter;
    std::vector<QStringList> streams; // cells of each stream line
};

// The lines after "[RTP Spy]" up to the next section.
Section RtpSection(const QString& out)
{
    Section s;
    const QStringList lines = out.split('\n');
    int at = static_cast<int>(lines.indexOf("[RTP Spy]"));
    // The section needs at least the parsed line, the jitter line and the heading after "[RTP
    // Spy]". If any is missing, an empty Section is returned so the comparisons fail without
    // indexing past the end.
    if (at < 0 || at + 3 >= lines.size())
        return s;
    s.parsed = lines[at + 1];
    s.jitter = lines[at + 2];
    EXPECT_EQ(lines[at + 3], kHeading);
    // Stream lines run until the first empty line or the end of the output.
    for (int i = at + 4; i < lines.size() && !lines[i].isEmpty(); ++i)
        s.streams.push_back(lines[i].split('\t'));
    return s;
}

// tshark's streams of a capture: SSRC (lower-case hex, as "0x1f4") -> packets.
std::map<QString, int> TsharkStreams(const QString& file)
{
    QProcess p;
    p.start("tshark", {"-r", file, "-q", "-z", "rtp,streams"});
    p.waitForFinished(60000);
    std::map<QString, int> streams;
    // Takes an SSRC written as 0x plus eight hex digits, skips one field, and keeps the next
    // number as the packet count. Lines that do not match are skipped. If tshark gives no output
    // the map is empty, which the first test asserts against.
    const QRegularExpression line(R"(\s(0x[0-9A-Fa-f]{8})\s+\S+\s+(\d+)\s)");
    for (const QString& l : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch())
            streams["0x" + QString::number(m.captured(1).mid(2).toUInt(nullptr, 16), 16)] = m.captured(2).toInt();
    }
    return streams;
}

// SSRC hex ("0x1f4") of each stream line -> packets.
std::map<QString, int> ReportStreams(const Section& s)
{
    std::map<QString, int> streams;
    for (const QStringList& cells : s.streams) {
        const QString ssrc = cells.value(1);
        // Takes the text between '(' and the final character: "500(0x1f4)" gives "0x1f4". A
        // missing cell reads as empty, so the count becomes 0.
        streams[ssrc.mid(ssrc.indexOf('(') + 1).chopped(1)] = cells.value(3).toInt();
    }
    return streams;
}

TEST(RtpSpyReport, AllRtpListsEveryStreamOfTheSamplesAsTsharkDoes)
{
    for (const char* name : {"sip-calls.pcap", "sip-call-ipv6.pcap"}) {
        const QString file = Sample(name);
        const AnalyzerRun r = analyzer({"--report", "--all-rtp", file});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const Section s = RtpSection(r.out);
        // Only the prefix is checked, since the packet total depends on the sample.
        EXPECT_TRUE(s.parsed.startsWith("Parsed : ")) << name;
        EXPECT_EQ(s.jitter, "Jitter Buffer : 100 ms");
        const std::map<QString, int> expected = TsharkStreams(file);
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_EQ(ReportStreams(s), expected) << name;
        for (const QStringList& cells : s.streams) {
            ASSERT_EQ(cells.size(), 14) << cells.join('|').toStdString();
            // At the default 100 ms buffer no stream of the samples may have a dropped packet.
            EXPECT_EQ(cells[5], "0") << "no late packet at 100 ms: " << cells.join('|').toStdString();
            // Mean Delta must be written with exactly three decimals.
            EXPECT_TRUE(cells[8].contains(QRegularExpression(R"(^\d+\.\d{3}$)"))) << cells[8].toStdString();
        }
    }
}

// Without the switch the streams are those that the samples' SDP bodies announced: every
// stream of the samples, as tshark finds them from the same SDP.
TEST(RtpSpyReport, AnnouncedStreamsOfTheSamplesAreComplete)
{
    for (const char* name : {"sip-calls.pcap", "sip-call-ipv6.pcap"}) {
        const QString file = Sample(name);
        const AnalyzerRun r = analyzer({"--report", file});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        // Without --all-rtp the report must still list the same SSRCs and packet counts tshark
        // finds.
        EXPECT_EQ(ReportStreams(RtpSection(r.out)), TsharkStreams(file)) << name;
    }
}

TEST(RtpSpyReport, JitterOptionJudgesLatePacketsAnew)
{
    TempPath file;
    {
        CaptureFileWriter writer(file.str());
        uint64_t us = 0;
        for (int i = 0; i < 50; ++i) {
            // The 50 packets are 20 ms apart, except packet 20, which comes 60 ms after packet 19.
            // The first packet is at 20 ms, because the step is added before each write.
            us += i == 20 ? 60000 : 20000;
            Bytes rtp(12 + 160, 0x55);
            rtp[0] = 0x80;
            rtp[1] = 0; // PCMU
            rtp[2] = static_cast<uint8_t>(i >> 8);
            rtp[3] = static_cast<uint8_t>(i);
            const uint32_t ts = 160u * static_cast<uint32_t>(i);
            for (int b = 0; b < 4; ++b) {
                rtp[4 + b] = static_cast<uint8_t>(ts >> (24 - 8 * b));
                rtp[8 + b] = static_cast<uint8_t>(500u >> (24 - 8 * b));
            }
            writer.add(udpFrame({10, 0, 0, 1}, 5000, {10, 0, 0, 2}, 4000, rtp), static_cast<uint32_t>(10 + us / 1000000),
                       static_cast<uint32_t>(us % 1000000));
        }
    }
    // Options go before --report. The lambda returns the jitter line and the single stream's
    // Dropped cell.
    const auto dropped = [&](const QStringList& options) {
        const AnalyzerRun r = analyzer(options + QStringList{"--report", "--all-rtp", QString::fromStdString(file.str())});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        const Section s = RtpSection(r.out);
        EXPECT_EQ(s.parsed, "Parsed : 50");
        EXPECT_EQ(s.streams.size(), 1u);
        return std::make_pair(s.jitter, s.streams.empty() ? QString() : s.streams[0].value(5));
    };
    // The expected counts tie the lone 60 ms gap to the buffer: one drop at 50 ms and none at 60
    // ms. At 19 ms all 49 packets after the first count as dropped. The "--jitter=19" form must be
    // accepted too.
    EXPECT_EQ(dropped({}), std::make_pair(QString("Jitter Buffer : 100 ms"), QString("0")));
    EXPECT_EQ(dropped({"--jitter", "50"}), std::make_pair(QString("Jitter Buffer : 50 ms"), QString("1")));
    EXPECT_EQ(dropped({"--jitter", "60"}), std::make_pair(QString("Jitter Buffer : 60 ms"), QString("0")));
    EXPECT_EQ(dropped({"--jitter=19"}), std::make_pair(QString("Jitter Buffer : 19 ms"), QString("49")));
    // Nothing announced the stream: without --all-rtp it is not listed.
    const AnalyzerRun quiet = analyzer({"--report", "--jitter", "50", QString::fromStdString(file.str())});
    EXPECT_TRUE(RtpSection(quiet.out).streams.empty());
}

TEST(RtpSpyReport, BadOptionValuesGiveOneLineAndCode2)
{
    const QString file = Sample("sip-calls.pcap");
    // The cases are a non-numeric value, an empty value, a negative value, a unit suffix, and
    // --jitter with no value at the end. The last two use --jitter and --all-rtp without --report.
    const QStringList cases[] = {
        {"--report", "--jitter", "fast", file}, {"--report", "--jitter", "", file}, {"--report", "--jitter", "-5", file},
        {"--report", "--jitter", "12ms", file}, {"--report", file, "--jitter"},     {"--jitter", "50", file},
        {"--all-rtp", file},
    };
    for (const QStringList& args : cases) {
        const AnalyzerRun r = analyzer(args);
        EXPECT_EQ(r.status, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
        // One line naming the problem, then the pointer to the help.
        EXPECT_TRUE(r.err.startsWith("analyzer: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith("\nTry --help.\n")) << r.err.toStdString();
        // Exactly two LFs means one problem line followed by the "Try --help." line.
        EXPECT_EQ(r.err.count('\n'), 2) << r.err.toStdString();
    }
}

} // namespace
