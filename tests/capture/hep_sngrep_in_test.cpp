// sngrep as a real HEP agent: it reads a generated capture and sends its SIP as HEP3 to
// the analyzer's collector (analyzer --report --duration ... hep://127.0.0.1:PORT). The
// SIP Viewer section of that report must tell the same dialogs as the report of the
// capture itself: Call-IDs, callers, callees, message counts, and the messages' times to
// the microsecond in the same order; and the same SDP endpoints.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_file.h"
#include "loopback_net.h"
#include "platform/child_process.h"

using namespace AnalyzerProject;
using namespace std::chrono_literals;

namespace {

// True once someone has bound 127.0.0.1:port for UDP (a bind of our own is refused).
bool UdpPortTaken(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return taken;
}

std::vector<std::string> Split(const std::string& text, char by)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);)
        parts.push_back(part);
    return parts;
}

// The lines of a report section, without its title, up to the next section.
std::vector<std::string> Section(const std::string& report, const std::string& title)
{
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : Split(report, '\n')) {
        if (!line.empty() && line[0] == '[') {
            in = line == "[" + title + "]";
            continue;
        }
        if (in && !line.empty())
            lines.push_back(line);
    }
    return lines;
}

// Per dialog: caller, callee, message count and each message's time; then the endpoints.
struct SipView {
    std::map<std::string, std::string> dialogs;
    std::vector<std::string> endpoints;
};

SipView Read(const std::string& report)
{
    std::map<std::string, std::string> timeOf;
    for (const std::string& line : Section(report, "Packet Viewer")) {
        const auto cells = Split(line, '\t');
        if (cells.size() >= 2 && cells[0] != "NO.")
            timeOf[cells[0]] = cells[1];
    }
    SipView view;
    bool endpoints = false;
    for (const std::string& line : Section(report, "SIP Viewer")) {
        const auto cells = Split(line, '\t');
        if (cells[0].rfind("SdpEndpoints", 0) == 0) {
            endpoints = true;
            continue;
        }
        if (endpoints) {
            view.endpoints.push_back(line);
            continue;
        }
        if (cells.size() < 5 || cells[0] == "Call-ID")
            continue;
        std::string text = cells[1] + " " + cells[2] + " " + cells[3] + ":";
        for (const std::string& number : Split(cells[4], ','))
            text += " " + timeOf[number];
        view.dialogs[cells[0]] = text;
    }
    return view;
}

} // namespace

TEST(HepFromSngrep, ReportOfTheCollectedSipMatchesTheCapture)
{
    testsupport::TempPath capture;
    std::string output;
    ASSERT_TRUE(RunChild(GENCAP_PROGRAM, {QString::fromStdString(capture.str()), "--calls", "6", "--seed", "11"},
                         &output, 60000)
                    .started)
        << output;
    std::string fileReport;
    ASSERT_TRUE(RunChild(ANALYZER_PATH, {"--report", QString::fromStdString(capture.str())}, &fileReport, 120000).started);
    const SipView expected = Read(fileReport);
    ASSERT_EQ(expected.dialogs.size(), 6u) << fileReport.substr(0, 2000);

    const uint16_t port = testsupport::freeLoopbackPort(SOCK_DGRAM);
    ASSERT_NE(port, 0);
    const QString source = QString("hep://127.0.0.1:%1").arg(port);
    std::string hepReport;
    std::thread collector([&] {
        RunChild(ANALYZER_PATH, {"--report", "--duration", "8", source}, &hepReport, 120000);
    });
    const bool bound = testsupport::waitUntil([&] { return UdpPortTaken(port); }, 30s);
    std::string sent;
    if (bound)
        RunChild("sngrep", {"-N", "-q", "-I", QString::fromStdString(capture.str()), "-H",
                            QString("udp:127.0.0.1:%1").arg(port)},
                 &sent, 60000);
    collector.join();
    ASSERT_TRUE(bound) << hepReport;
    EXPECT_NE(hepReport.find("HEP errors\t0\n"), std::string::npos) << hepReport.substr(0, 400);

    const SipView got = Read(hepReport);
    EXPECT_EQ(got.dialogs, expected.dialogs) << sent;
    EXPECT_EQ(got.endpoints, expected.endpoints);
    // Each message once: the Packet Viewer of the collected report holds the SIP alone.
    size_t messages = 0;
    for (const auto& [id, text] : expected.dialogs)
        messages += std::stoul(Split(text, ' ')[2]);
    const auto rows = Section(hepReport, "Packet Viewer");
    EXPECT_EQ(rows.size(), messages + 1); // and the column titles
    // Each frame's encapsulation names the agent it came from. sngrep 1.6 writes its
    // 16-bit default ID 2002 into the upper half of the 32-bit chunk: 2002 << 16.
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_NE(rows[i].find("\tHEP,agent:131203072;IP"), std::string::npos) << rows[i];
}
