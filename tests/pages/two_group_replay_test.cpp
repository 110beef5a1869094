// The two-thread replay: the pages fed in two groups on two threads end with what the
// one-thread replay leaves, so every page's report section reads the same, byte for byte,
// for the samples and for generated captures (calls with RTP, IPv6, proxies, DTMF, RTCP,
// loss and reordering). Runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "capture/headless_replay.h"
#include "commands/headless_commands.h"
#include "pages/analysis_pages.h"
#include "pages/page_table.h"
#include "pages/two_group_replay.h"
#include "packetviewer/packet_row_text.h"
#include "platform/child_process.h"
#include "capture_file.h"
#include "frame_builder.h"
#include "rtp_packet.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

// Every page's section, as the report prints it.
std::string Sections(const AnalysisPages& pages)
{
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    pages.WriteReport(out);
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
}

struct Replayed {
    ReplayOutcome outcome;
    std::string report;
};

Replayed OneThread(const std::string& file)
{
    AnalysisPages pages(StandardPageModules());
    HeadlessReplay replay;
    pages.SetSession(&replay.Session());
    Replayed r{replay.Run(file, pages, 10), {}};
    pages.SetDeliveryEnded(true);
    r.report = Sections(pages);
    return r;
}

Replayed TwoThreads(const std::string& file)
{
    AnalysisPages pages(StandardPageModules(), PageThreads::Two);
    TwoGroupReplay replay;
    pages.SetSession(&replay.Session());
    Replayed r{replay.Run(file, pages), {}};
    pages.SetDeliveryEnded(true);
    r.report = Sections(pages);
    return r;
}

struct Case {
    const char* name;
    std::string sample;          // a file in samples/, or
    QStringList generatorArgs;   // corvane-gencap's options for a generated one
};

class TwoGroupReplayTest : public ::testing::TestWithParam<Case> {};

TEST_P(TwoGroupReplayTest, ReportsWhatTheOneThreadReplayReports)
{
    const Case& c = GetParam();
    TempPath generated(".pcap");
    std::string file = c.sample.empty() ? generated.str() : std::string(SAMPLES_DIR) + "/" + c.sample;
    if (c.sample.empty()) {
        std::string output;
        const ChildOutcome made =
            RunChild(GENCAP_PROGRAM, QStringList{QString::fromStdString(file)} + c.generatorArgs, &output, 120000);
        ASSERT_TRUE(made.started && !made.timedOut) << output;
        ASSERT_GT(QFileInfo(QString::fromStdString(file)).size(), 24) << output;
    }
    const Replayed one = OneThread(file);
    const Replayed two = TwoThreads(file);
    ASSERT_TRUE(one.outcome.opened);
    ASSERT_TRUE(two.outcome.opened);
    EXPECT_GT(two.outcome.delivered, 0u);
    EXPECT_EQ(two.outcome.delivered, one.outcome.delivered);
    EXPECT_EQ(two.outcome.stored, one.outcome.stored);
    // The sections the second group writes depend on what the first one announced: the
    // statistics' RTP count reads the SDP endpoints.
    EXPECT_NE(one.report.find("[Statistic]"), std::string::npos);
    EXPECT_EQ(two.report, one.report);
}

INSTANTIATE_TEST_SUITE_P(
    Captures, TwoGroupReplayTest,
    ::testing::Values(Case{"SampleCalls", "sip-calls.pcap", {}}, Case{"SampleIpv6Call", "sip-call-ipv6.pcap", {}},
                      Case{"GeneratedCalls", "", {"--calls", "12", "--duration", "2", "--rtcp", "--dtmf"}},
                      Case{"GeneratedProxiesAndLoss",
                           "",
                           {"--calls", "8", "--duration", "2", "--proxies", "--endings", "--loss", "3", "--reorder",
                            "2", "--seed", "7"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// RTP on ports below 1024 counts as RTP in the statistics only once an SDP body announced
// its destination: the second group's pages see an announcement right from its packet on.
TEST(TwoGroupReplay, StatisticsSeeEachAnnouncementFromItsPacketOn)
{
    TempPath file;
    {
        CaptureFileWriter writer(file.str());
        const auto rtp = [&](uint16_t seq) {
            writer.add(udpFrame({10, 0, 0, 1}, 800, {10, 0, 0, 2}, 900, Rtp(0, seq, seq * 160u, 0x1234, 160)), 100,
                       seq * 20000u);
        };
        rtp(1); // before the announcement: not RTP yet
        const std::string sdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=-\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
                                "m=audio 900 RTP/AVP 0\r\n";
        const std::string invite = "INVITE sip:b@10.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
                                   "From: <sip:a@10.0.0.1>;tag=1\r\nTo: <sip:b@10.0.0.2>\r\nCall-ID: low-port@x\r\n"
                                   "CSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: " +
                                   std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        writer.add(udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(invite)), 100, 30000);
        for (uint16_t seq = 2; seq <= 4; ++seq)
            rtp(seq);
    }
    const Replayed one = OneThread(file.str());
    const Replayed two = TwoThreads(file.str());
    EXPECT_NE(one.report.find("Application\tSIP=1\tOthers=1\tRTP=3\t"), std::string::npos) << one.report;
    EXPECT_EQ(two.report, one.report);
}

// The packet list's section of a long list (made in blocks on two threads) is every row in
// order, each as the list shows it.
TEST(TwoGroupReplay, PacketListSectionHasEveryRowInOrder)
{
    constexpr uint32_t kFrames = 40000;
    TempPath file;
    {
        CaptureFileWriter writer(file.str());
        for (uint32_t i = 0; i < kFrames; ++i)
            writer.add(udpFrame({10, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}, 4000,
                                {10, 1, 0, 1}, static_cast<uint16_t>(5000 + i % 7), Bytes(i % 50, 0x41)),
                       1700000000 + i / 3000, (i * 37) % 1000000);
    }
    AnalysisPages pages(StandardPageModules(), PageThreads::Two);
    TwoGroupReplay replay;
    pages.SetSession(&replay.Session());
    ASSERT_EQ(replay.Run(file.str(), pages).delivered, kFrames);
    std::string expected = "\n[Packet Viewer]\nNO.\tTime\tSource\tDestination\tEncapsulation\n";
    for (uint32_t i = 0; i < kFrames; ++i) {
        PacketRowTexts t = MakeRowTexts(i, *replay.Session().GetPacket(i));
        t.time.resize(t.time.size() - 2); // " \n"
        expected += t.number + "\t" + t.time + "\t" + t.source + "\t" + t.destination + "\t" + t.encapsulation + "\n";
    }
    const std::string report = Sections(pages);
    ASSERT_GE(report.size(), expected.size());
    EXPECT_EQ(report.substr(0, expected.size()), expected);
    EXPECT_EQ(report.substr(expected.size(), 13), "\n[SIP Viewer]");
}

// The program's report prints the capture's lines and the packet list while the pages are
// still fed: the whole text is the one-thread report's, also for a file cut short in a record.
TEST(TwoGroupReplay, ReportCommandPrintsTheOneThreadText)
{
    const std::string sample = std::string(SAMPLES_DIR) + "/sip-calls.pcap";
    TempPath damaged;
    {
        std::ifstream in(sample, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 100u);
        bytes.resize(bytes.size() - 10);
        std::ofstream(damaged.str(), std::ios::binary) << bytes;
    }
    for (const std::string& file : {sample, damaged.str()}) {
        const auto report = [&](ReportRun how, std::string& errors) {
            char* text = nullptr;
            size_t size = 0;
            char* errText = nullptr;
            size_t errSize = 0;
            std::FILE* out = open_memstream(&text, &size);
            std::FILE* err = open_memstream(&errText, &errSize);
            const int code = WriteCaptureReport(file, StandardPageModules(), nullptr, out, err, how);
            std::fclose(out);
            std::fclose(err);
            std::string s(text, size);
            errors.assign(errText, errSize);
            std::free(text);
            std::free(errText);
            return std::make_pair(code, s);
        };
        std::string oneErrors, twoErrors;
        const auto one = report({PageThreads::One, false}, oneErrors);
        const auto two = report({PageThreads::Two, false}, twoErrors);
        EXPECT_EQ(one.first, 0);
        EXPECT_EQ(two.first, 0);
        EXPECT_EQ(one.second.rfind("[Capture]\nfile\t", 0), 0u) << one.second;
        EXPECT_NE(one.second.find("\n[Packet Viewer]\n"), std::string::npos);
        EXPECT_EQ(two.second, one.second) << file;
        EXPECT_EQ(twoErrors, oneErrors);
        EXPECT_EQ(oneErrors.find("damaged") != std::string::npos, file == damaged.str()) << oneErrors;
    }
}

TEST(TwoGroupReplay, RefusesPagesMadeForOneThread)
{
    AnalysisPages pages(StandardPageModules());
    TwoGroupReplay replay;
    EXPECT_FALSE(replay.Run(std::string(SAMPLES_DIR) + "/sip-calls.pcap", pages).opened);
}

TEST(TwoGroupReplay, PutsTheCallsPageWithTheSipAndRtpPages)
{
    AnalysisPages pages(StandardPageModules(), PageThreads::Two);
    for (int p = 0; p < pages.PageCount(); ++p) {
        const std::string title = pages.Page(p).Title();
        EXPECT_EQ(pages.InSecondGroup(p), title == "Packet Viewer" || title == "Statistic") << title;
    }
}

} // namespace
