// The stream quality figures against tshark's own ("-z rtp,streams") on generated calls
// with loss, duplicates, reordering and jitter: every stream both list must show the same
// packet count, Lost, Min/Mean/Max Delta, Min/Mean/Max Jitter and Problems, as printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capture_file.h"
#include "rtp_fixtures.h"
#include "run_command.h"
#include "rtp/rtp_spy_logic.h"

using namespace AnalyzerProject;
using namespace rtptest;
using testsupport::RunCommand;

namespace {

// Compares the per-stream figures of RtpSpyLogic with tshark's rtp,streams table on captures made
// by the generator program with the given options. TsharkStreams parses the table into Figures
// keyed by destination port and decimal SSRC. Compare delivers the same capture to the logic,
// formats its figures the same way, and requires every tshark stream to match a row and the row
// count to equal tshark's. All figures are kept as printed text, so equality means equal to the
// last printed digit.
struct Figures {
    std::string packets, lost, minDelta, meanDelta, maxDelta, minJitter, meanJitter, maxJitter, problem;
    bool operator==(const Figures&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Figures& f)
{
    return os << "pkts " << f.packets << " lost " << f.lost << " delta " << f.minDelta << "/" << f.meanDelta << "/"
              << f.maxDelta << " jitter " << f.minJitter << "/" << f.meanJitter << "/" << f.maxJitter
              << " problem '" << f.problem << "'";
}

// Streams by "destination port/SSRC", as tshark prints them.
std::map<std::string, Figures> TsharkStreams(const std::string& path)
{
    std::map<std::string, Figures> streams;
    // A line must yield all 17 whitespace-separated fields; header and other lines fail the read
    // and are skipped, as is a row whose SSRC field lacks the 0x prefix.
    std::istringstream in(RunCommand("tshark -n -r '" + path + "' -q -z rtp,streams 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string start, stop, src, srcPort, dst, dstPort, ssrc, payload, pkts, lost, percent;
        Figures fig;
        if (!(f >> start >> stop >> src >> srcPort >> dst >> dstPort >> ssrc >> payload >> pkts >> lost >> percent >>
              fig.minDelta >> fig.meanDelta >> fig.maxDelta >> fig.minJitter >> fig.meanJitter >> fig.maxJitter))
            continue;
        if (ssrc.rfind("0x", 0) != 0)
            continue;
        // The problem mark is an optional last token; when it is absent, problem stays empty.
        f >> fig.problem;
        fig.packets = pkts;
        fig.lost = lost;
        // The SSRC goes from hex to decimal to match the logic's number, e.g. port 40002 with
        // 0x0000001f gives "40002/31"; a later row with the same key replaces the earlier one.
        streams[dstPort + "/" + std::to_string(std::stoul(ssrc, nullptr, 16))] = fig;
    }
    return streams;
}

// Three decimals: 20 gives "20.000", and 0.12345 gives "0.123".
std::string Ms(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
}

void Compare(const std::string& options, size_t minimumStreams)
{
    SCOPED_TRACE(options);
    testsupport::TempPath file;
    const std::string made = RunCommand(std::string(GENCAP_PROGRAM) + " '" + file.str() + "' " + options + " 2>&1");
    // The output of the generator must mention packets as a sign that the file was written;
    // otherwise that output is shown.
    ASSERT_NE(made.find("packets"), std::string::npos) << made;

    SdpEndpoints endpoints;
    RtpSpyLogic logic(endpoints);
    const auto stored = ReadStored(file.str());
    ASSERT_FALSE(stored.empty());
    Deliver(logic, endpoints, stored);

    const std::map<std::string, Figures> expected = TsharkStreams(file.str());
    ASSERT_GE(expected.size(), minimumStreams);
    size_t compared = 0;
    for (size_t row = 0; row < logic.RowCount(); ++row) {
        const RTP_SSRC_Instance& s = logic.RowStream(row);
        const std::string key = s.sessionKey->substr(s.sessionKey->rfind(':') + 1) + "/" + std::to_string(s.ssrc);
        const auto it = expected.find(key);
        // Rows that tshark does not list are skipped here, but the row-count check below still
        // catches them.
        if (it == expected.end())
            continue;
        const RtpStreamFigures f = logic.Figures(row);
        const Figures mine{std::to_string(s.packets.Size()), std::to_string(f.lost), Ms(f.minDelta), Ms(f.meanDelta),
                           Ms(f.maxDelta), Ms(f.minJitter), Ms(f.meanJitter), Ms(f.maxJitter), f.problem ? "X" : ""};
        EXPECT_EQ(mine, it->second) << *s.sessionKey << " " << *s.ssrcText;
        ++compared;
    }
    // Both counts must equal tshark's: every tshark stream matched a row, and the logic made no
    // extra row.
    EXPECT_EQ(compared, expected.size());
    EXPECT_EQ(logic.RowCount(), expected.size());
}

} // namespace

class RtpAgainstTshark : public ::testing::Test {
protected:
    void SetUp() override
    {
        // command -v prints nothing when tshark is not on the path, so these tests skip rather
        // than fail.
        if (RunCommand("command -v tshark").empty())
            GTEST_SKIP() << "tshark is not installed";
    }
};

TEST_F(RtpAgainstTshark, CleanCalls) { Compare("--calls 6 --duration 3", 10); }
TEST_F(RtpAgainstTshark, Loss) { Compare("--calls 5 --duration 4 --seed 11 --loss 5", 8); }
TEST_F(RtpAgainstTshark, Duplicates) { Compare("--calls 5 --duration 4 --seed 12 --duplicate 4", 8); }
TEST_F(RtpAgainstTshark, Reordering) { Compare("--calls 5 --duration 4 --seed 13 --reorder 4", 8); }
TEST_F(RtpAgainstTshark, Jitter) { Compare("--calls 5 --duration 4 --seed 14 --jitter 60", 8); }
TEST_F(RtpAgainstTshark, Everything)
{
    Compare("--calls 8 --duration 5 --seed 15 --loss 3 --duplicate 2 --reorder 3 --jitter 35", 12);
}
TEST_F(RtpAgainstTshark, Ipv6) { Compare("--calls 3 --duration 3 --seed 16 --ipv6 --loss 2 --reorder 2", 4); }
