// The Statistic page against tshark on generated calls: the class counts against the
// protocol hierarchy ("-z io,phs") and the host table against tshark's own per-source sums
// of packets and bytes (frame length minus the Ethernet header; frames without IP under
// their Ethernet source address, with the whole frame length).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "run_command.h"
#include "statistic_fixtures.h"

using namespace AnalyzerProject;
using namespace stattest;
using testsupport::RunCommand;

namespace {

// Frames per protocol name, summed over every place in the hierarchy; "udp/sip" and the
// like count a protocol right under another.
std::map<std::string, uint64_t> Hierarchy(const std::string& path)
{
    std::map<std::string, uint64_t> frames;
    // Runs tshark's protocol hierarchy, which prints one indented line per protocol with a
    // "frames:N" count; heading and separator lines lack "frames:" and are skipped below.
    std::istringstream in(RunCommand("tshark -n -r '" + path + "' -q -z io,phs 2>/dev/null"));
    std::string line;
    std::vector<std::string> stack;
    while (std::getline(in, line)) {
        const size_t name = line.find_first_not_of(' ');
        const size_t at = line.find("frames:");
        if (name == std::string::npos || at == std::string::npos)
            continue;
        // Each level is indented two more spaces, so a name starting at column 4 is at depth 2
        // (for example udp under eth and ip).
        const size_t depth = name / 2;
        std::string protocol = line.substr(name, line.find(' ', name) - name);
        // Cutting the stack to the current depth drops siblings and their subtrees, so back() is
        // always the direct parent of this line's protocol.
        stack.resize(depth);
        // Skips the seven characters of "frames:"; stoull stops at the first non-digit, so "4502
        // bytes:…" reads as 4502.
        const uint64_t n = std::stoull(line.substr(at + 7));
        frames[protocol] += n;
        // Only the direct parent forms a pair key, so "udp/sip" counts SIP right under UDP and
        // nothing nested deeper.
        if (!stack.empty())
            frames[stack.back() + "/" + protocol] += n;
        stack.push_back(protocol);
    }
    return frames;
}

// Defaulted equality lets whole maps of hosts be compared in one EXPECT_EQ.
struct Host {
    uint64_t packets = 0;
    uint64_t bytes = 0;
    bool operator==(const Host&) const = default;
};

std::map<std::string, Host> TsharkHosts(const std::string& path)
{
    std::map<std::string, Host> hosts;
    // One line per frame with four tab-separated fields; a field is empty when the frame has no
    // such layer.
    std::istringstream in(RunCommand("tshark -n -r '" + path +
                                     "' -T fields -E separator=/t -e ip.src -e ipv6.src -e eth.src -e frame.len 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string v4, v6, mac, length;
        std::getline(f, v4, '\t');
        std::getline(f, v6, '\t');
        std::getline(f, mac, '\t');
        std::getline(f, length, '\t');
        const bool ip = !v4.empty() || !v6.empty();
        // The key is the IPv4 source if present, else the IPv6 source, else the Ethernet source.
        Host& h = hosts[!v4.empty() ? v4 : ip ? v6 : mac];
        ++h.packets;
        // IP frames lose the 14-byte Ethernet header: a 60-byte IPv4 frame adds 46, while an ARP
        // frame of 60 bytes adds 60.
        h.bytes += std::stoull(length) - (ip ? 14 : 0);
    }
    return hosts;
}

} // namespace

TEST(StatisticAgainstTshark, ClassesAndHostsOfGeneratedCalls)
{
    // "command -v" prints nothing when the program cannot be found.
    if (RunCommand("command -v tshark").empty())
        GTEST_SKIP() << "tshark is not installed";
    testsupport::TempPath file;
    const std::string made =
        RunCommand(std::string(GENCAP_PROGRAM) + " '" + file.str() + "' --calls 10 --duration 2 --seed 5 2>&1");
    // The generator's output, stderr included, must mention "packets"; otherwise it is printed
    // with the failure.
    ASSERT_NE(made.find("packets"), std::string::npos) << made;

    StatisticLogic page(StatPageTests());
    const auto stored = ReadStored(file.str());
    ASSERT_GT(stored.size(), 100u);
    for (const PacketCopy& p : stored)
        page.Deliver(*p);

    std::map<std::string, uint64_t> phs = Hierarchy(file.str());
    // Every stored frame has to appear under eth, which checks both the parse and that all frames
    // are Ethernet.
    ASSERT_EQ(phs["eth"], stored.size());
    EXPECT_EQ(static_cast<uint64_t>(page.Count(STAT_CHART_NETWORK, STAT_NET_IPV4)), phs["ip"]);
    EXPECT_EQ(static_cast<uint64_t>(page.Count(STAT_CHART_NETWORK, STAT_NET_IPV6)), phs["ipv6"]);
    // These non-zero checks stop the comparisons above from passing with zero on both sides.
    EXPECT_GT(phs["ipv6"], 0u);
    EXPECT_EQ(static_cast<uint64_t>(page.Count(STAT_CHART_NETWORK, STAT_NET_OTHERS)),
              phs["eth"] - phs["ip"] - phs["ipv6"]);
    EXPECT_EQ(static_cast<uint64_t>(page.Count(STAT_CHART_TRANSPORT, STAT_TRANSPORT_UDP)), phs["udp"]);
    EXPECT_EQ(static_cast<uint64_t>(page.Count(STAT_CHART_TRANSPORT, STAT_TRANSPORT_TCP)), phs["tcp"]);
    EXPECT_EQ(static_cast<uint64_t>(page.Count(STAT_CHART_APPLICATION, STAT_APP_SIP)), phs["udp/sip"]);
    EXPECT_GT(phs["udp/sip"], 0u);
    EXPECT_EQ(static_cast<uint64_t>(page.Count(STAT_CHART_APPLICATION, STAT_APP_RTP)), phs["udp/rtp"]);
    EXPECT_GT(phs["udp/rtp"], 0u);

    const std::map<std::string, Host> expected = TsharkHosts(file.str());
    std::map<std::string, Host> mine;
    for (size_t row = 0; row < page.HostCount(); ++row) {
        const StatHostRow& r = page.Host(row);
        mine[r.source] = {r.info.packets, static_cast<uint64_t>(r.info.bytes)};
    }
    // If two rows shared a source, the map would hold fewer entries than there are rows.
    EXPECT_EQ(mine.size(), page.HostCount()); // one row per source
    EXPECT_EQ(mine, expected);
}
