// sngrep as a real HEP collector: a live capture on lo with the analyzer's HEP sender
// aimed at sngrep's listener. What sngrep writes to its capture file must be the SIP
// messages of our own capture, as tshark reads both: addresses, ports, Call-ID, method or
// status, and time.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/hep/hep_sender.h"
#include "capture/packet_process.h"
#include "capture_file.h"
#include "frame_builder.h"
#include "loopback_net.h"
#include "needs_root.h"
#include "platform/child_process.h"
#include "sip/sip_parse.h"

using namespace AnalyzerProject;
using namespace std::chrono_literals;

namespace {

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

std::string Sip(const std::string& startLine, const std::string& callId, int cseq, const std::string& method)
{
    return startLine + "\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK" + callId + std::to_string(cseq) +
           "\r\nFrom: <sip:alice@example.org>;tag=a1\r\nTo: <sip:bob@example.org>;tag=b1\r\nCall-ID: " + callId +
           "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\nContent-Length: 0\r\n\r\n";
}

// The SIP messages of a capture file as tshark reads them, one line each.
std::string SipFields(const std::string& file, const std::string& filter)
{
    std::string out;
    RunChild("tshark", {"-r", QString::fromStdString(file), "-Y", QString::fromStdString(filter), "-T", "fields",
                        "-e", "frame.time_epoch", "-e", "ip.src", "-e", "udp.srcport", "-e", "ip.dst", "-e",
                        "udp.dstport", "-e", "sip.Call-ID", "-e", "sip.Method", "-e", "sip.Status-Code"},
             &out, 60000);
    std::string lines;
    size_t at = 0;
    for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = out.substr(at, end - at);
        if (line.find("Running as user") == std::string::npos && !line.empty())
            lines += line + "\n";
    }
    return lines;
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

} // namespace

TEST(HepToSngrep, SngrepStoresTheSipOfOurCapture)
{
    SKIP_UNLESS_ROOT();
    const uint16_t port = testsupport::freeLoopbackPort(SOCK_DGRAM);
    ASSERT_NE(port, 0);
    testsupport::TempPath sngrepFile;
    ChildStopper stopper;
    std::string sngrepLog;
    std::thread sngrep([&] {
        RunChild("sngrep", {"-N", "-q", "-L", QString("udp:127.0.0.1:%1").arg(port), "-O",
                            QString::fromStdString(sngrepFile.str())},
                 &sngrepLog, 300000, 20480, &stopper);
    });
    struct EndSngrep {
        ChildStopper& stopper;
        std::thread& thread;
        ~EndSngrep()
        {
            stopper.End();
            thread.join();
        }
    } endSngrep{stopper, sngrep};
    ASSERT_TRUE(testsupport::waitUntil([&] { return UdpPortTaken(port); }, 30s)) << sngrepLog;

    std::mutex lock;
    CPacketCapture session;
    session.SetLock(&lock);
    session.AddInterface("lo", nullptr);
    ASSERT_TRUE(session.Open(nullptr, nullptr));
    HepSender sender;
    HepSenderOptions options;
    options.port = port;
    options.agentId = 2003;
    ASSERT_TRUE(sender.Start(options, IsSipPayload));
    session.liveTap = [&sender](const QvrPacket& p) { sender.Offer(p); };
    ASSERT_TRUE(session.StartCapture(false));

    testsupport::UdpSink sink;
    testsupport::UdpSender udp;
    // The capture runs once a datagram of ours is in the store.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            udp.send(sink.port(), testsupport::textBytes("warm-up"));
            return session.PacketCount() > 0;
        },
        30s));
    const std::vector<std::string> messages = {
        Sip("INVITE sip:bob@example.org SIP/2.0", "call-one@host", 1, "INVITE"),
        Sip("SIP/2.0 180 Ringing", "call-one@host", 1, "INVITE"),
        Sip("SIP/2.0 200 OK", "call-one@host", 1, "INVITE"),
        Sip("OPTIONS sip:bob@example.org SIP/2.0", "call-two@host", 7, "OPTIONS"),
        Sip("SIP/2.0 404 Not Found", "call-two@host", 7, "OPTIONS"),
        Sip("BYE sip:bob@example.org SIP/2.0", "call-one@host", 2, "BYE"),
    };
    for (const std::string& m : messages)
        ASSERT_TRUE(udp.send(sink.port(), testsupport::textBytes(m)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return sender.Counters().sent >= messages.size(); }, 30s));
    session.StopCapture();
    session.liveTap = nullptr;
    sender.Stop();
    EXPECT_EQ(sender.Counters().sent, messages.size());
    EXPECT_EQ(sender.Counters().dropped, 0u);

    testsupport::TempPath ours;
    ASSERT_TRUE(session.SavePackets(ours.c_str(), nullptr));
    const std::string expected = SipFields(ours.str(), "sip && udp.dstport == " + std::to_string(sink.port()));
    ASSERT_EQ(Lines(expected), messages.size()) << expected;
    // sngrep writes each packet as it arrives.
    std::string got;
    testsupport::waitUntil(
        [&] {
            got = SipFields(sngrepFile.str(), "sip");
            return Lines(got) >= messages.size();
        },
        30s);
    EXPECT_EQ(got, expected) << sngrepLog;
}
