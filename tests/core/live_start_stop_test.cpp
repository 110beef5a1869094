// Live sessions as operators run them, on real sources in a network namespace of the test's
// own: a capture holds only the datagrams that arrive after its Start (first capture and a
// restart, local lo and lo through a real rpcapd), and a source whose capture thread ends
// on an error (rpcapd killed, a link deleted) says which one and why, keeping what
// was stored.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "capture/packet_process.h"
#include "loopback_net.h"
#include "needs_root.h"
#include "rpcapd_server.h"

#ifndef CORVANE_RPCAPD_PATH
#define CORVANE_RPCAPD_PATH ""
#endif

using namespace testsupport;
using AnalyzerProject::CPacketCapture;
using namespace std::chrono_literals;

namespace {

constexpr auto kArrivalLimit = 5s;
constexpr auto kEndLimit = 10s;
constexpr int kMarkers = 5;

std::multiset<std::string> storedPayloads(const CPacketCapture& session)
{
    std::multiset<std::string> payloads;
    for (uint32_t i = 0; i < session.PacketCount(); ++i) {
        const QvrPacket* p = session.GetPacket(i);
        if (p->tail && p->tail->kind == HN_UDP_DATA)
            payloads.insert(std::string(reinterpret_cast<const char*>(p->data) + p->tail->offset, p->tail->length));
    }
    return payloads;
}

// The stored payloads that begin with `prefix`.
int storedWith(const CPacketCapture& session, const std::string& prefix)
{
    int n = 0;
    for (const std::string& payload : storedPayloads(session))
        n += payload.rfind(prefix, 0) == 0;
    return n;
}

void sendMarkers(UdpSender& sender, uint16_t port, const std::string& prefix)
{
    for (int i = 0; i < kMarkers; ++i)
        ASSERT_TRUE(sender.send(port, textBytes(prefix + std::to_string(i))));
}

// Every source kind the window captures from: lo itself, and lo through a capture server,
// with credentials or with null authentication (a server started with -n).
enum class SourceKind { Local, Remote, RemoteNullAuth };

struct SourceCase {
    const char* name;
    SourceKind kind;
};

const SourceCase kSources[] = {{"local_lo", SourceKind::Local},
                               {"remote_lo", SourceKind::Remote},
                               {"remote_lo_null_auth", SourceKind::RemoteNullAuth}};

class LiveStartStop : public ::testing::TestWithParam<SourceCase> {
protected:
    void SetUp() override
    {
        SKIP_UNLESS_ROOT();
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        ASSERT_EQ(std::system("ip link set lo up"), 0);
        if (GetParam().kind != SourceKind::Local) {
            const std::string unavailable = RpcapdServer::unavailableReason(CORVANE_RPCAPD_PATH);
            if (!unavailable.empty())
                GTEST_SKIP() << unavailable;
            server_ = std::make_unique<RpcapdServer>(CORVANE_RPCAPD_PATH);
            if (GetParam().kind == SourceKind::RemoteNullAuth)
                server_->allowNullAuthentication();
            std::string error;
            ASSERT_TRUE(server_->start(error)) << error;
        }
        session_.SetLock(&lock_);
    }

    // Adds the one source of the case, opens the session and sets its filter to the sink.
    void OpenOn(uint16_t port)
    {
        if (GetParam().kind == SourceKind::Local) {
            session_.AddInterface("lo", nullptr);
        } else if (GetParam().kind == SourceKind::RemoteNullAuth) {
            session_.AddInterface("rpcap://127.0.0.1:" + server_->portText() + "/lo", nullptr);
        } else {
            pcap_rmtauth* auth = nullptr;
            ASSERT_EQ(QvrCreateAuthInfo(RPCAP_RMTAUTH_PWD, server_->user().c_str(), server_->password().c_str(), &auth),
                      QVR_OK);
            session_.AddInterface("rpcap://127.0.0.1:" + server_->portText() + "/lo", auth);
        }
        ASSERT_TRUE(session_.Open(nullptr, nullptr));
        ASSERT_TRUE(session_.SetInterfaceFilter(0, "udp dst port " + std::to_string(port)));
    }

    std::mutex lock_;
    std::unique_ptr<RpcapdServer> server_;
    CPacketCapture session_;
};

TEST_P(LiveStartStop, OnlyWhatArrivesAfterStartIsStored)
{
    UdpSink sink;
    UdpSender sender;
    ASSERT_NE(sink.port(), 0);
    OpenOn(sink.port());
    if (HasFatalFailure())
        return;

    // Sent while the analysis is open but idle: the system must not keep them for later.
    sendMarkers(sender, sink.port(), "before-");
    std::this_thread::sleep_for(1500ms); // past the read timeout: buffered frames are readable
    ASSERT_TRUE(session_.StartCapture(false)) << session_.SourceProblem();
    sendMarkers(sender, sink.port(), "after-");
    EXPECT_TRUE(waitUntil([&] { return storedWith(session_, "after-") == kMarkers; }, kArrivalLimit));
    session_.StopCapture();
    EXPECT_EQ(storedWith(session_, "after-"), kMarkers);
    EXPECT_EQ(storedWith(session_, "before-"), 0);

    // A restart: what arrived while stopped is not part of the new capture either.
    sendMarkers(sender, sink.port(), "between-");
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(session_.StartCapture(false)) << session_.SourceProblem();
    sendMarkers(sender, sink.port(), "again-");
    EXPECT_TRUE(waitUntil([&] { return storedWith(session_, "again-") == kMarkers; }, kArrivalLimit));
    session_.StopCapture();
    EXPECT_EQ(storedWith(session_, "again-"), kMarkers);
    EXPECT_EQ(storedWith(session_, "between-"), 0);
    EXPECT_EQ(storedWith(session_, "after-"), 0); // the restart emptied the store
}

INSTANTIATE_TEST_SUITE_P(Sources, LiveStartStop, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

// A source that dies mid-capture: how it is made to die, and what the capture library says.
struct DeathCase {
    const char* name;
    SourceKind kind;
    const char* reasonPart;  // in the capture library's text
    const char* restartPart; // in the reason a new Start fails with
};

const DeathCase kDeaths[] = {
    {"rpcapd_killed", SourceKind::Remote, "terminated the connection", "Connection refused"},
    {"local_link_deleted", SourceKind::Local, "interface", "corvgone0"},
};

class SourceDeath : public ::testing::TestWithParam<DeathCase> {
protected:
    void SetUp() override
    {
        SKIP_UNLESS_ROOT();
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        // A link of its own that the test can delete (a veth end: this kernel may have no
        // dummy links), with a neighbour that datagrams leave by.
        ASSERT_EQ(std::system("ip link set lo up && ip link add corvgone0 type veth peer name corvgone1 && "
                              "ip addr add 10.78.0.1/24 dev corvgone0 && ip link set corvgone0 up && "
                              "ip link set corvgone1 up && "
                              "ip neigh add 10.78.0.2 lladdr 02:00:00:00:00:78 dev corvgone0"),
                  0);
        if (GetParam().kind == SourceKind::Remote) {
            const std::string unavailable = RpcapdServer::unavailableReason(CORVANE_RPCAPD_PATH);
            if (!unavailable.empty())
                GTEST_SKIP() << unavailable;
            server_ = std::make_unique<RpcapdServer>(CORVANE_RPCAPD_PATH);
            std::string error;
            ASSERT_TRUE(server_->start(error)) << error;
        }
    }

    std::unique_ptr<RpcapdServer> server_;
};

TEST_P(SourceDeath, TheSessionSaysWhichSourceEndedAndWhyAndKeepsItsPackets)
{
    UdpSink sink;
    UdpSender sender;
    std::mutex lock;
    CPacketCapture session;
    session.SetLock(&lock);
    std::atomic<int> notices{0};
    session.sourceEndedNotice = [&] { notices.fetch_add(1); };
    std::string name;
    const char* target = "127.0.0.1";
    if (GetParam().kind == SourceKind::Remote) {
        pcap_rmtauth* auth = nullptr;
        ASSERT_EQ(QvrCreateAuthInfo(RPCAP_RMTAUTH_PWD, server_->user().c_str(), server_->password().c_str(), &auth),
                  QVR_OK);
        name = "rpcap://127.0.0.1:" + server_->portText() + "/lo";
        session.AddInterface(name, auth);
    } else {
        name = "corvgone0";
        target = "10.78.0.2"; // leaves by corvgone0
        session.AddInterface(name, nullptr);
    }
    ASSERT_TRUE(session.Open(nullptr, nullptr));
    ASSERT_TRUE(session.SetInterfaceFilter(0, "udp dst port " + std::to_string(sink.port())));
    ASSERT_TRUE(session.StartCapture(false)) << session.SourceProblem();
    for (int i = 0; i < kMarkers; ++i)
        ASSERT_TRUE(sender.send(target, sink.port(), textBytes("kept-" + std::to_string(i))));
    ASSERT_TRUE(waitUntil([&] { return storedWith(session, "kept-") == kMarkers; }, kArrivalLimit));

    if (GetParam().kind == SourceKind::Remote)
        server_->stop();
    else
        ASSERT_EQ(std::system("ip link del corvgone0"), 0);
    ASSERT_TRUE(waitUntil([&] { return notices.load() > 0; }, kEndLimit)) << "no end was reported";

    int source = -1;
    std::string reason;
    ASSERT_TRUE(session.EndedSource(source, reason));
    EXPECT_EQ(source, 0);
    EXPECT_EQ(session.InterfaceName(source), name);
    EXPECT_NE(reason.find(GetParam().reasonPart), std::string::npos) << reason;
    session.StopCapture(); // as the window does once told; returns at once
    EXPECT_EQ(notices.load(), 1);
    EXPECT_EQ(storedWith(session, "kept-"), kMarkers);

    // A new Start on the source that is gone fails, naming it and saying why.
    EXPECT_FALSE(session.StartCapture(true));
    const std::string problem = session.SourceProblem();
    EXPECT_EQ(problem.rfind(name, 0), 0u) << problem;
    EXPECT_NE(problem.find(GetParam().restartPart), std::string::npos) << problem;
    EXPECT_EQ(storedWith(session, "kept-"), kMarkers);
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceDeath, ::testing::ValuesIn(kDeaths),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
