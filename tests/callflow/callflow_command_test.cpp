// analyzer --callflow on generated captures: its text form's arrows are tshark's SIP frames
// of those Call-IDs (NO. = frame number - 1, same source and destination), each band's first
// and last packet times are tshark's RTP stream start and end; related calls; exit codes;
// a full disk leaves nothing under the name.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "callflow_fixtures.h"
#include "capture_file.h"
#include "run_command.h"
#include "tiny_filesystem.h"

namespace {

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The analyzer's exit code, with its standard error kept in `err` when asked.
int Analyzer(const std::string& arguments, std::string* err = nullptr)
{
    QTemporaryDir dir;
    const std::string errFile = dir.filePath("err").toStdString();
    const std::string command =
        "TZ=UTC QT_QPA_PLATFORM=offscreen " + Quoted(ANALYZER_PATH) + ' ' + arguments + " 2>" + Quoted(errFile);
    const int status = std::system(command.c_str());
    if (err) {
        QFile f(QString::fromStdString(errFile));
        err->clear();
        if (f.open(QIODevice::ReadOnly))
            *err = f.readAll().toStdString();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<QStringList> Lines(const QString& file)
{
    QFile f(file);
    std::vector<QStringList> lines;
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts))
        lines.push_back(line.split('\t'));
    return lines;
}

// "10.0.0.1", "10.0.0.9:5080", "[2001:db8::9]:5060", "2001:db8::1" -> the address.
QString AddressOf(const QString& host)
{
    if (host.startsWith('['))
        return host.mid(1, host.indexOf(']') - 1);
    if (host.count(':') == 1)
        return host.left(host.indexOf(':'));
    return host;
}
// "10.0.0.1:4000" or "[v6]:4000" -> "10.0.0.1 4000".
QString EndpointKey(const QString& endpoint)
{
    const int colon = endpoint.lastIndexOf(':');
    return AddressOf(endpoint.left(colon).startsWith('[') ? endpoint.left(colon) : endpoint.left(colon)) + ' ' +
           endpoint.mid(colon + 1);
}

int64_t MicrosOf(const QString& seconds)
{
    const QStringList parts = seconds.trimmed().split('.');
    return parts.value(0).toLongLong() * 1000000 + parts.value(1).left(6).leftJustified(6, '0').toLongLong();
}

QString SecondsText(int64_t us)
{
    return QString::asprintf("%lld.%06lld", static_cast<long long>(us / 1000000), static_cast<long long>(us % 1000000));
}

std::vector<std::string> CallIdsOf(const std::string& capture)
{
    const std::string out = testsupport::RunCommand("tshark -r " + Quoted(capture) +
                                                    " -Y sip -T fields -e sip.Call-ID 2>/dev/null | sort -u");
    std::vector<std::string> ids;
    for (const QString& id : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts))
        ids.push_back(id.toStdString());
    return ids;
}

// tshark's SIP frames of these calls: "NO.-1 source destination", in frame order.
std::vector<QString> TsharkArrows(const std::string& capture, const std::vector<std::string>& ids)
{
    std::string filter;
    for (const std::string& id : ids)
        filter += (filter.empty() ? "" : " || ") + std::string("sip.Call-ID == \"") + id + "\"";
    const std::string out = testsupport::RunCommand("tshark -r " + Quoted(capture) + " -Y " + Quoted(filter) +
                                                    " -T fields -e frame.number -e ip.src -e ipv6.src -e ip.dst"
                                                    " -e ipv6.dst 2>/dev/null");
    std::vector<QString> arrows;
    for (const QString& line : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split('\t');
        arrows.push_back(QString::number(f.value(0).toLongLong() - 1) + ' ' +
                         (f.value(1).isEmpty() ? f.value(2) : f.value(1)) + ' ' +
                         (f.value(3).isEmpty() ? f.value(4) : f.value(3)));
    }
    return arrows;
}

// tshark's RTP streams: "source port destination port" -> (start, end) in microseconds
// from the capture's first frame.
std::map<QString, std::pair<int64_t, int64_t>> TsharkStreams(const std::string& capture)
{
    const std::string out =
        testsupport::RunCommand("tshark -r " + Quoted(capture) + " -q -z rtp,streams 2>/dev/null");
    std::map<QString, std::pair<int64_t, int64_t>> streams;
    for (const QString& line : QString::fromStdString(out).split('\n')) {
        const QStringList f = line.simplified().split(' ');
        if (f.size() < 8 || !f[0].contains('.') || !f[0][0].isDigit())
            continue;
        streams[f[2] + ' ' + f[3] + ' ' + f[4] + ' ' + f[5]] = {MicrosOf(f[0]), MicrosOf(f[1])};
    }
    return streams;
}

int64_t FirstFrameUs(const std::string& capture)
{
    return MicrosOf(QString::fromStdString(testsupport::RunCommand(
        "tshark -r " + Quoted(capture) + " -c 1 -T fields -e frame.time_epoch 2>/dev/null")));
}

std::string Joined(const std::vector<std::string>& ids)
{
    std::string s;
    for (const std::string& id : ids)
        s += (s.empty() ? "" : ",") + id;
    return s;
}

struct CaptureCase {
    const char* name;
    std::function<void(const std::string& path)> write;
    // Call-ID sets drawn together; empty: each call of the capture alone.
    std::vector<std::vector<std::string>> sets;
    size_t minimumBands;
};

void Generate(const std::string& path, const std::string& options)
{
    ASSERT_EQ(std::system((Quoted(GENCAP_PATH) + ' ' + Quoted(path) + ' ' + options + " >/dev/null").c_str()), 0);
}

} // namespace

TEST(CallFlowCommand, ArrowsAndBandsAreTsharksFramesAndStreams)
{
    using callflowtest::kLegA;
    using callflowtest::kLegB;
    const std::vector<CaptureCase> cases = {
        {"plain calls", [](const std::string& p) { Generate(p, "--calls 3 --seed 4"); }, {}, 2},
        {"calls through one and two proxies, with RTCP",
         [](const std::string& p) { Generate(p, "--calls 5 --proxies --rtcp --seed 2"); }, {}, 2},
        {"a two-leg call through a back-to-back agent", callflowtest::WriteTwoLegCall,
         {{kLegA}, {kLegB}, {kLegA, kLegB}}, 2},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempPath capture;
        c.write(capture.str());
        std::vector<std::vector<std::string>> sets = c.sets;
        if (sets.empty())
            for (const std::string& id : CallIdsOf(capture.str()))
                sets.push_back({id});
        ASSERT_FALSE(sets.empty());
        const auto streams = TsharkStreams(capture.str());
        ASSERT_FALSE(streams.empty());
        const int64_t t0 = FirstFrameUs(capture.str());
        QTemporaryDir dir;
        for (const auto& ids : sets) {
            SCOPED_TRACE(Joined(ids));
            const QString out = dir.filePath("flow.txt");
            ASSERT_EQ(Analyzer("--callflow " + Quoted(capture.str()) + ' ' + Quoted(Joined(ids)) + ' ' +
                               Quoted(out.toStdString())),
                      0);
            std::vector<QString> arrows;
            size_t bands = 0;
            for (const QStringList& f : Lines(out)) {
                ASSERT_EQ(f.size(), f[0] == "RTP" ? 7 : 6) << f.join('|').toStdString();
                if (f[0] == "RTP") {
                    ++bands;
                    const QString key = EndpointKey(f[3]) + ' ' + EndpointKey(f[4]);
                    const auto found = streams.find(key);
                    ASSERT_NE(found, streams.end()) << key.toStdString();
                    EXPECT_EQ(SecondsText(MicrosOf(f[1]) - t0), SecondsText(found->second.first)) << key.toStdString();
                    EXPECT_EQ(SecondsText(MicrosOf(f[2]) - t0), SecondsText(found->second.second)) << key.toStdString();
                    continue;
                }
                EXPECT_NE(std::find(ids.begin(), ids.end(), f[5].toStdString()), ids.end());
                arrows.push_back(f[0] + ' ' + AddressOf(f[2]) + ' ' + AddressOf(f[3]));
            }
            EXPECT_EQ(arrows, TsharkArrows(capture.str(), ids));
            if (ids.size() == 1 && c.sets.empty())
                continue; // a generated call may be unanswered
            EXPECT_GE(bands, c.minimumBands);
        }
    }
}

TEST(CallFlowCommand, TwoLegsShowTheirRetransmissionReInviteAndRelatedLeg)
{
    testsupport::TempPath capture;
    callflowtest::WriteTwoLegCall(capture.str());
    QTemporaryDir dir;
    const QString out = dir.filePath("flow.txt");
    ASSERT_EQ(Analyzer("--callflow " + Quoted(capture.str()) + ' ' + Quoted(callflowtest::kLegB) + ' ' +
                       Quoted(out.toStdString()) + " --related"),
              0);
    std::set<QString> ids;
    QStringList labels;
    int bands = 0;
    for (const QStringList& f : Lines(out)) {
        if (f[0] == "RTP") {
            ++bands;
            EXPECT_TRUE(f[5].startsWith("RTP PCMU 60 packets, Lost 0, Max Jitter ")) << f[5].toStdString();
            continue;
        }
        ids.insert(f.value(5));
        labels << f.value(4);
    }
    EXPECT_EQ(ids, (std::set<QString>{QString::fromStdString(callflowtest::kLegA),
                                       QString::fromStdString(callflowtest::kLegB)}));
    EXPECT_EQ(bands, 4);
    ASSERT_GE(labels.size(), 3);
    EXPECT_EQ(labels[0], "INVITE bob  CSeq 1 INVITE | SDP PCMU 10.0.0.1:4000 sendrecv");
    EXPECT_EQ(labels[1], "INVITE bob  CSeq 1 INVITE  (retransmission) | SDP PCMU 10.0.0.1:4000 sendrecv");
    EXPECT_TRUE(labels.contains("INVITE bob  CSeq 2 INVITE | SDP PCMA 10.0.0.1:4000 sendonly"));
    EXPECT_TRUE(labels.contains("200 OK  CSeq 2 INVITE | SDP PCMA 10.0.0.9:5000 recvonly"));

    // Without --related: one leg.
    ASSERT_EQ(Analyzer("--callflow " + Quoted(capture.str()) + ' ' + Quoted(callflowtest::kLegB) + ' ' +
                       Quoted(out.toStdString())),
              0);
    for (const QStringList& f : Lines(out))
        EXPECT_EQ(f[f.size() - 1].toStdString(), callflowtest::kLegB);
}

TEST(CallFlowCommand, ExitCodesSayWhatWentWrong)
{
    testsupport::TempPath capture;
    callflowtest::WriteTwoLegCall(capture.str());
    QTemporaryDir dir;
    const std::string file = Quoted(capture.str());
    const std::string txt = Quoted(dir.filePath("a.txt").toStdString());
    struct Case {
        std::string arguments;
        int code;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"--callflow " + file + ' ' + Quoted(callflowtest::kLegA), 2, "--callflow needs FILE CALL-ID[,CALL-ID...] OUT"},
        {"--callflow " + file + ' ' + Quoted(callflowtest::kLegA) + " out.gif", 2, "must end in .png, .svg, .pdf or .txt"},
        {"--calls --callflow " + file, 2, "do not go together"},
        {"--report " + file + " --related", 2, "--related goes with --callflow"},
        {"--callflow " + file + " nobody@nowhere " + txt, 1, "no SIP dialog with the Call-ID \"nobody@nowhere\""},
        {"--callflow " + file + ' ' + Quoted(callflowtest::kLegA + ",nobody@nowhere") + ' ' + txt, 1, "nobody@nowhere"},
        {"--callflow /no/such/file.pcap x " + txt, 1, "no such file"},
        {"--callflow " + file + ' ' + Quoted(callflowtest::kLegA) + " /no/such/folder/a.svg", 1, "cannot write"},
        {"--callflow " + file + ' ' + Quoted(callflowtest::kLegA) + ' ' + txt, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string err;
        EXPECT_EQ(Analyzer(c.arguments, &err), c.code);
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
    EXPECT_FALSE(QFile::exists("out.gif"));
}

TEST(CallFlowCommand, AFullDiskLeavesNothingUnderTheName)
{
    testsupport::TinyFilesystem disk(12);
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    testsupport::TempPath capture;
    callflowtest::WriteTwoLegCall(capture.str());
    for (const char* name : {"flow.png", "flow.svg", "flow.pdf"}) {
        SCOPED_TRACE(name);
        std::string err;
        EXPECT_EQ(Analyzer("--callflow " + Quoted(capture.str()) + ' ' +
                               Quoted(callflowtest::kLegA + "," + callflowtest::kLegB) + ' ' +
                               Quoted(disk.Path(name)),
                           &err),
                  1);
        EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
        EXPECT_TRUE(disk.Entries().isEmpty()) << disk.Entries().join(' ').toStdString();
    }
}
