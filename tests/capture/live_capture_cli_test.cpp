// The live capture without a window (analyzer --capture), run as operators run it, in a
// network namespace of the test's own: SIPp calls on lo end up in the report (every Call-ID
// SIPp made, with its messages) and in the written file, which tshark reads the same way;
// a capture through a real rpcapd with null authentication; SIGTERM and the time limit end
// the capture cleanly; a source that cannot be opened or dies is an exit code 1 with its
// reason.
//
// The analyzer is started with posix_spawn, its output going to files the test reads while
// it runs: the test waits for its "capturing on" line before it makes traffic. SIPp and
// tshark run through RunChild.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_net.h"
#include "mute_tcp_server.h"
#include "needs_root.h"
#include "platform/child_process.h"
#include "rpcapd_server.h"

extern char** environ;

using namespace testsupport;
using namespace std::chrono_literals;
using AnalyzerProject::RunChild;

namespace {

constexpr int kCalls = 5;
const QString kSipp = "/usr/bin/sipp";
constexpr auto kReadyLimit = 30s;
constexpr int kChildLimitMs = 60000;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The analyzer, started with its standard output and error in files of `folder`.
class Analyzer {
public:
    Analyzer(const QTemporaryDir& folder, const std::vector<std::string>& args)
        : out_(folder.filePath("out.txt").toStdString()), err_(folder.filePath("err.txt").toStdString())
    {
        std::vector<std::string> all{ANALYZER_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Analyzer()
    {
        if (pid_ > 0 && code_ == kRunning) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool Started() const { return pid_ > 0; }
    // True once it says it captures; false when it ended (or the limit passed) first.
    bool WaitUntilCapturing()
    {
        return waitUntil(
                   [&] {
                       Poll();
                       return code_ != kRunning || Err().find("capturing on") != std::string::npos;
                   },
                   std::chrono::duration_cast<std::chrono::milliseconds>(kReadyLimit)) &&
               code_ == kRunning;
    }
    void Signal(int signal) const { kill(pid_, signal); }
    // Its exit code (-1 when it did not exit normally).
    int Wait()
    {
        if (code_ == kRunning) {
            int status = 0;
            waitpid(pid_, &status, 0);
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return code_;
    }
    std::string Out() const { return ReadFile(out_); }
    std::string Err() const { return ReadFile(err_); }

private:
    static constexpr int kRunning = -2;
    void Poll()
    {
        int status = 0;
        if (code_ == kRunning && waitpid(pid_, &status, WNOHANG) == pid_)
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string out_, err_;
    pid_t pid_ = -1;
    int code_ = kRunning;
};

// The report's SIP rows: Call-ID -> packet count.
std::map<std::string, int> ReportedCalls(const std::string& report)
{
    std::map<std::string, int> calls;
    bool inTable = false;
    for (const std::string& line : Lines(report)) {
        if (line.rfind("Call-ID\tCaller\tCallee\tPacket count", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable)
            continue;
        if (line.rfind("SdpEndpoints\t", 0) == 0)
            break;
        const size_t tab = line.find('\t');
        std::vector<std::string> cells;
        std::istringstream in(line);
        for (std::string cell; std::getline(in, cell, '\t');)
            cells.push_back(cell);
        if (tab != std::string::npos && cells.size() >= 4)
            calls[cells[0]] = std::atoi(cells[3].c_str());
    }
    return calls;
}

// "packets\tN" of the report's [Capture] section, or -1.
long ReportedPackets(const std::string& report)
{
    for (const std::string& line : Lines(report))
        if (line.rfind("packets\t", 0) == 0)
            return std::atol(line.c_str() + 8);
    return -1;
}

// tshark's reading of a capture file: one line per frame with its SIP Call-ID (empty when
// none). Its warnings share the output; they have spaces, which a Call-ID here never has.
std::vector<std::string> TsharkCallIds(const std::string& file, uint16_t sipPort)
{
    std::string output;
    const auto outcome = RunChild("/usr/bin/tshark", {"-r", QString::fromStdString(file), "-d",
                                                      QString("udp.port==%1,sip").arg(sipPort), "-T", "fields", "-e",
                                                      "sip.Call-ID"},
                                  &output, kChildLimitMs);
    EXPECT_TRUE(outcome.started);
    return Lines(output);
}

std::vector<std::string> TsharkFrames(const std::string& file)
{
    std::string output;
    const auto outcome = RunChild("/usr/bin/tshark", {"-r", QString::fromStdString(file), "-T", "fields", "-e", "frame.number"},
                                  &output, kChildLimitMs);
    EXPECT_TRUE(outcome.started);
    std::vector<std::string> frames;
    for (const std::string& line : Lines(output))
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            frames.push_back(line);
    return frames;
}

class LiveCaptureCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_UNLESS_ROOT();
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        ASSERT_EQ(std::system("ip link set lo up"), 0);
        ASSERT_TRUE(folder_.isValid());
    }
    std::string Path(const char* name) const { return folder_.filePath(name).toStdString(); }

    QTemporaryDir folder_;
};

// SIPp makes kCalls calls on lo while the analyzer captures; SIGTERM then ends the capture,
// which is written and reported all the same.
TEST_F(LiveCaptureCommand, SippCallsOnLoopbackAreReportedAndWrittenAsTsharkReadsThem)
{
    const uint16_t uasPort = freeLoopbackPort(SOCK_DGRAM);
    const uint16_t uacPort = freeLoopbackPort(SOCK_DGRAM);
    const std::string file = Path("calls.pcap");
    Analyzer analyzer(folder_, {"--capture", "lo", "--filter", "udp port " + std::to_string(uasPort), "--duration",
                                "600", "--write", file, "--report"});
    ASSERT_TRUE(analyzer.Started());
    ASSERT_TRUE(analyzer.WaitUntilCapturing()) << analyzer.Err();

    const QString calls = QString::number(kCalls);
    std::string uasOutput, uacOutput;
    std::thread uas([&] {
        RunChild(kSipp, {"-sn", "uas", "-i", "127.0.0.1", "-p", QString::number(uasPort), "-m", calls, "-nostdin",
                          "-timeout", "40s"},
                 &uasOutput, kChildLimitMs);
    });
    std::this_thread::sleep_for(300ms); // the server binds first; a client retransmits anyway
    RunChild(kSipp, {"-sn", "uac", QString("127.0.0.1:%1").arg(uasPort), "-i", "127.0.0.1", "-p",
                      QString::number(uacPort), "-m", calls, "-r", "10", "-nostdin", "-timeout", "40s"},
             &uacOutput, kChildLimitMs);
    uas.join();

    analyzer.Signal(SIGTERM);
    ASSERT_EQ(analyzer.Wait(), 0) << analyzer.Err();
    const std::string report = analyzer.Out();

    // Every call SIPp made: Call-IDs "N-PID@127.0.0.1", N from 1, one PID, each with the
    // six messages of SIPp's built-in call (INVITE 180 200 ACK BYE 200).
    const std::map<std::string, int> reported = ReportedCalls(report);
    ASSERT_EQ(reported.size(), size_t(kCalls)) << report << uacOutput;
    std::set<std::string> pids;
    std::set<int> numbers;
    const std::regex sippCallId(R"(^(\d+)-(\d+)@127\.0\.0\.1$)");
    for (const auto& [callId, messages] : reported) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(callId, m, sippCallId)) << callId;
        numbers.insert(std::stoi(m[1]));
        pids.insert(m[2]);
        EXPECT_EQ(messages, 6) << callId;
    }
    EXPECT_EQ(pids.size(), 1u);
    EXPECT_EQ(numbers, (std::set<int>{1, 2, 3, 4, 5}));

    // The written file as tshark reads it: the same frames, the same calls and messages.
    const std::vector<std::string> frames = TsharkFrames(file);
    EXPECT_EQ(long(frames.size()), ReportedPackets(report));
    std::map<std::string, int> read;
    for (const std::string& callId : TsharkCallIds(file, uasPort))
        if (!callId.empty() && callId.find(' ') == std::string::npos)
            ++read[callId];
    EXPECT_EQ(read, reported);
}

// A capture through a capture server that takes null authentication, ended by its time.
TEST_F(LiveCaptureCommand, NullAuthenticationCaptureThroughRpcapdEndsAtItsTime)
{
    const std::string unavailable = RpcapdServer::unavailableReason(CORVANE_RPCAPD_PATH);
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    RpcapdServer server(CORVANE_RPCAPD_PATH);
    server.allowNullAuthentication();
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    UdpSink sink;
    UdpSender sender;
    const std::string file = Path("remote.pcap");
    Analyzer analyzer(folder_, {"--capture", "rpcap://127.0.0.1:" + server.portText() + "/lo", "--filter",
                                "udp dst port " + std::to_string(sink.port()), "--duration", "3", "--write", file,
                                "--report"});
    ASSERT_TRUE(analyzer.Started());
    ASSERT_TRUE(analyzer.WaitUntilCapturing()) << analyzer.Err() << server.log();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(sender.send(sink.port(), textBytes("remote-" + std::to_string(i))));
    ASSERT_EQ(analyzer.Wait(), 0) << analyzer.Err();
    const std::string report = analyzer.Out();
    EXPECT_EQ(ReportedPackets(report), 10) << report;
    EXPECT_EQ(TsharkFrames(file).size(), 10u);
}

// Sources that cannot be captured from: the exit code 1 and the reason.
struct Refusal {
    const char* name;
    bool killServer;  // rpcapd is killed once the capture runs
    bool muteServer;  // a server that accepts and never answers
    const char* reasonPart;
};

const Refusal kRefusals[] = {
    {"unknown_interface", false, false, "cannot open corvane-no-such-if0"},
    {"rpcapd_killed", true, false, "stopped"},
    {"server_never_answers", false, true, "did not answer within 10 s"},
};

class LiveCaptureRefusal : public LiveCaptureCommand, public ::testing::WithParamInterface<Refusal> {};

TEST_P(LiveCaptureRefusal, ExitsWithOneAndTheReason)
{
    const Refusal& c = GetParam();
    std::unique_ptr<RpcapdServer> server;
    // It hangs up well after the limit, so the abandoned opening returns while the test runs.
    MuteTcpServer mute(std::chrono::seconds(15));
    std::string source = c.muteServer ? "rpcap://127.0.0.1:" + std::to_string(mute.port()) + "/lo"
                                      : std::string("corvane-no-such-if0");
    const std::string file = Path("kept.pcap");
    if (c.killServer) {
        const std::string unavailable = RpcapdServer::unavailableReason(CORVANE_RPCAPD_PATH);
        if (!unavailable.empty())
            GTEST_SKIP() << unavailable;
        server = std::make_unique<RpcapdServer>(CORVANE_RPCAPD_PATH);
        server->allowNullAuthentication();
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        source = "rpcap://127.0.0.1:" + server->portText() + "/lo";
    }
    UdpSink sink;
    UdpSender sender;
    Analyzer analyzer(folder_, {"--capture", source, "--filter", "udp dst port " + std::to_string(sink.port()),
                                "--duration", "600", "--write", file, "--report"});
    ASSERT_TRUE(analyzer.Started());
    if (c.killServer) {
        ASSERT_TRUE(analyzer.WaitUntilCapturing()) << analyzer.Err();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(sender.send(sink.port(), textBytes("before-the-end-" + std::to_string(i))));
        std::this_thread::sleep_for(500ms); // on their way through the server before it goes
        server->stop();
    }
    EXPECT_EQ(analyzer.Wait(), 1);
    const std::string err = analyzer.Err();
    EXPECT_NE(err.find(c.reasonPart), std::string::npos) << err;
    if (c.killServer) {
        // What was captured before is still written and reported.
        EXPECT_EQ(ReportedPackets(analyzer.Out()), long(TsharkFrames(file).size())) << analyzer.Out();
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, LiveCaptureRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
