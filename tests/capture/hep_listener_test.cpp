// The HEP collector on loopback: UDP datagrams and TCP streams into a session's store,
// hostile packets and wrong passwords counted and never stored, the store limit kept under
// a flood, a TCP peer that stalls mid-packet, the peer limit, and a saved HEP capture read
// back through the decoder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "capture/hep/hep_codec.h"
#include "capture/hep/hep_frame.h"
#include "capture/hep/hep_listener.h"
#include "capture/packet_process.h"
#include "capture_file.h"
#include "frame_builder.h"
#include "loopback_net.h"
#include "stored_packets.h"

using namespace AnalyzerProject;
using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::operator+;

namespace {

Bytes HepBytes(const std::string& payload, uint16_t sourcePort = 5060, const char* password = nullptr,
               uint32_t usec = 250000)
{
    HepRecord r;
    r.family = kHepFamilyIpv4;
    r.ipProtocol = 17;
    r.source = {10, 1, 1, 1};
    r.destination = {10, 1, 1, 2};
    r.sourcePort = sourcePort;
    r.destinationPort = 5060;
    r.hasTime = true;
    r.seconds = 1700000000;
    r.microseconds = usec;
    r.agentId = 42;
    r.hasAgent = true;
    if (password) {
        r.hasPassword = true;
        r.password = password;
    }
    r.payload = {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()};
    Bytes out;
    EXPECT_TRUE(WriteHep(r, out));
    return out;
}

std::string Sip(int n)
{
    return "MESSAGE sip:b@example.org SIP/2.0\r\nCall-ID: m" + std::to_string(n) + "@host\r\nCSeq: " +
           std::to_string(n) + " MESSAGE\r\nContent-Length: 0\r\n\r\n";
}

// A session with one HEP source and a listener that stores into it.
struct Collector {
    explicit Collector(HepListenerOptions options, uint64_t storeLimit = 0)
    {
        session.SetLock(&lock);
        options.port = 0;
        session.AddInterface(HepSourceName(options), nullptr);
        EXPECT_TRUE(session.OpenMade(kHepLinkType));
        session.SetStoreLimit(storeLimit);
        std::string error;
        started = listener.Start(options, [this](QvrPacket* p, const HepRecord& r) { session.StoreMade(p, 0, r.agentId); }, &error);
        EXPECT_TRUE(started) << error;
    }
    ~Collector() { listener.Stop(); }
    bool WaitReceived(uint64_t n)
    {
        return testsupport::waitUntil([&] { return listener.Counters().received >= n; }, 20s);
    }

    std::mutex lock;
    CPacketCapture session;
    HepListener listener;
    bool started = false;
};

int TcpConnect(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const Bytes& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string PayloadOf(const QvrPacket* p)
{
    return p && p->tail ? std::string(reinterpret_cast<const char*>(p->data + p->tail->offset), p->tail->length)
                        : std::string();
}

} // namespace

TEST(HepSourceName, ParsesUdpTcpAndIpv6)
{
    struct Case {
        const char* name;
        bool ok;
        bool tcp;
        const char* address;
        uint16_t port;
    };
    const std::vector<Case> cases = {
        {"hep://127.0.0.1:9060", true, false, "127.0.0.1", 9060},
        {"hep+tcp://127.0.0.1:9061", true, true, "127.0.0.1", 9061},
        {"hep://[::1]:9062", true, false, "::1", 9062},
        {"hep://127.0.0.1", false, false, "", 0},
        {"hep://127.0.0.1:70000", false, false, "", 0},
        {"hep://localhost:9060", false, false, "", 0},
        {"hep://::1:9060", false, false, "", 0},
        {"rpcap://127.0.0.1/lo", false, false, "", 0},
    };
    for (const Case& c : cases) {
        HepListenerOptions o;
        EXPECT_EQ(ParseHepSourceName(c.name, o), c.ok) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(o.tcp, c.tcp) << c.name;
        EXPECT_EQ(o.address, c.address) << c.name;
        EXPECT_EQ(o.port, c.port) << c.name;
        EXPECT_EQ(HepSourceName(o), c.name);
    }
}

TEST(HepListener, UdpPacketsAreStoredAndHostileOnesCounted)
{
    HepListenerOptions options;
    Collector c(options);
    ASSERT_TRUE(c.started);
    testsupport::UdpSender sender;
    Bytes wrongMagic = HepBytes(Sip(100));
    wrongMagic[0] = 'X';
    Bytes longer = HepBytes(Sip(101));
    longer[5] += 1; // one byte more than the datagram holds
    ASSERT_TRUE(sender.send(c.listener.Port(), HepBytes(Sip(1))));
    ASSERT_TRUE(sender.send(c.listener.Port(), wrongMagic));
    ASSERT_TRUE(sender.send(c.listener.Port(), HepBytes(Sip(2), 5061, nullptr, 999999)));
    ASSERT_TRUE(sender.send(c.listener.Port(), longer));
    ASSERT_TRUE(sender.send(c.listener.Port(), Bytes{'H', 'E', 'P'}));
    ASSERT_TRUE(c.WaitReceived(5));
    c.listener.Stop();
    const HepCounters counters = c.listener.Counters();
    EXPECT_EQ(counters.received, 5u);
    EXPECT_EQ(counters.stored, 2u);
    EXPECT_EQ(counters.errors, 3u);
    ASSERT_EQ(c.session.PacketCount(), 2u);
    EXPECT_EQ(PayloadOf(c.session.GetPacket(0)), Sip(1));
    EXPECT_EQ(PayloadOf(c.session.GetPacket(1)), Sip(2));
    EXPECT_EQ(c.session.GetPacket(1)->ts_sec, 1700000000);
    EXPECT_EQ(c.session.GetPacket(1)->ts_usec, 999999);
    EXPECT_EQ(c.session.LinkTypes(), std::vector<int32_t>{kHepLinkType});
    uint32_t agent = 0;
    ASSERT_TRUE(c.session.HepAgentOf(c.session.GetPacket(1), agent));
    EXPECT_EQ(agent, 42u);
    c.session.ClearPackets();
    EXPECT_FALSE(c.session.HepAgentOf(nullptr, agent));
}

TEST(HepListener, WrongPasswordsAreDroppedAndCounted)
{
    HepListenerOptions options;
    options.password = "s3cret";
    Collector c(options);
    ASSERT_TRUE(c.started);
    testsupport::UdpSender sender;
    ASSERT_TRUE(sender.send(c.listener.Port(), HepBytes(Sip(1), 5060, "s3cret")));
    ASSERT_TRUE(sender.send(c.listener.Port(), HepBytes(Sip(2), 5060, "wrong")));
    ASSERT_TRUE(sender.send(c.listener.Port(), HepBytes(Sip(3))));
    ASSERT_TRUE(c.WaitReceived(3));
    c.listener.Stop();
    EXPECT_EQ(c.listener.Counters().passwords, 2u);
    EXPECT_EQ(c.listener.Counters().errors, 2u);
    ASSERT_EQ(c.session.PacketCount(), 1u);
    EXPECT_EQ(PayloadOf(c.session.GetPacket(0)), Sip(1));
}

// A flood does not grow the store past its limit: what does not fit is counted.
TEST(HepListener, FloodStaysWithinTheStoreLimit)
{
    HepListenerOptions options;
    constexpr uint64_t kLimit = 64 * 1024;
    Collector c(options, kLimit);
    ASSERT_TRUE(c.started);
    testsupport::UdpSender sender;
    constexpr int kPackets = 2000;
    for (int i = 0; i < kPackets; ++i)
        ASSERT_TRUE(sender.send(c.listener.Port(), HepBytes(Sip(i))));
    // The kernel may drop some of a burst: wait for what it passed on, stored or not.
    ASSERT_TRUE(testsupport::waitUntil([&] { return c.session.StoreFull() && c.session.DroppedAtLimit() > 0; }, 20s));
    c.listener.Stop();
    EXPECT_LE(c.session.StoredBytes(), kLimit);
    EXPECT_GT(c.session.PacketCount(), 0u);
    EXPECT_EQ(c.session.PacketCount() + c.session.DroppedAtLimit(), c.listener.Counters().stored);
}

TEST(HepListener, TcpStreamsAreCutIntoPackets)
{
    HepListenerOptions options;
    options.tcp = true;
    Collector c(options);
    ASSERT_TRUE(c.started);
    const int fd = TcpConnect(c.listener.Port());
    ASSERT_GE(fd, 0);
    // Three packets in one write, then one sent a byte at a time.
    ASSERT_TRUE(SendAll(fd, HepBytes(Sip(1)) + HepBytes(Sip(2)) + HepBytes(Sip(3))));
    const Bytes fourth = HepBytes(Sip(4));
    for (uint8_t b : fourth)
        ASSERT_TRUE(SendAll(fd, Bytes{b}));
    ASSERT_TRUE(c.WaitReceived(4));
    // A stream that stops being HEP is counted and its peer closed.
    ASSERT_TRUE(SendAll(fd, Bytes{'X', 'E', 'P', '3', 0, 20}));
    ASSERT_TRUE(c.WaitReceived(5));
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0); // closed by the collector
    ::close(fd);
    c.listener.Stop();
    EXPECT_EQ(c.listener.Counters().errors, 1u);
    ASSERT_EQ(c.session.PacketCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(PayloadOf(c.session.GetPacket(i)), Sip(static_cast<int>(i) + 1));
}

// A peer that sends half a packet and stalls holds its own buffer only: other peers are
// served meanwhile, and beyond the limit peers are closed at once.
TEST(HepListener, StalledPeerAndPeerLimit)
{
    HepListenerOptions options;
    options.tcp = true;
    options.maxPeers = 2;
    Collector c(options);
    ASSERT_TRUE(c.started);
    const Bytes half = HepBytes(Sip(1));
    const int stalled = TcpConnect(c.listener.Port());
    ASSERT_GE(stalled, 0);
    ASSERT_TRUE(SendAll(stalled, Bytes(half.begin(), half.begin() + static_cast<long>(half.size() / 2))));
    const int second = TcpConnect(c.listener.Port());
    ASSERT_GE(second, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return c.listener.Peers() == 2; }, 20s));
    const int third = TcpConnect(c.listener.Port());
    ASSERT_GE(third, 0);
    char byte = 0;
    EXPECT_EQ(::recv(third, &byte, 1, 0), 0); // closed at once
    ::close(third);
    ASSERT_TRUE(SendAll(second, HepBytes(Sip(2))));
    ASSERT_TRUE(c.WaitReceived(1));
    EXPECT_EQ(c.listener.Counters().peersRefused, 1u);
    EXPECT_EQ(c.listener.Peers(), 2);
    ASSERT_EQ(c.session.PacketCount(), 1u);
    EXPECT_EQ(PayloadOf(c.session.GetPacket(0)), Sip(2));
    // The stalled peer's half packet is never stored, also not when it goes.
    ::close(stalled);
    ASSERT_TRUE(testsupport::waitUntil([&] { return c.listener.Peers() == 1; }, 20s));
    ::close(second);
    c.listener.Stop();
    EXPECT_EQ(c.session.PacketCount(), 1u);
    EXPECT_EQ(c.listener.Counters().errors, 0u);
}

TEST(HepListener, BindsOnlyTheAddressGiven)
{
    HepListenerOptions options;
    options.address = "192.0.2.1"; // not an address of this machine
    HepListener listener;
    std::string error;
    EXPECT_FALSE(listener.Start(options, nullptr, &error));
    EXPECT_NE(error.find("cannot bind"), std::string::npos) << error;
    options.address = "not-an-address";
    EXPECT_FALSE(listener.Start(options, nullptr, &error));
    EXPECT_FALSE(listener.Running());
}

// A HEP capture saved is a raw IP capture of the made frames: read back through the
// decoder, the same frames with the same times.
TEST(HepListener, SavedCaptureReadsBackTheSameFrames)
{
    HepListenerOptions options;
    Collector c(options);
    ASSERT_TRUE(c.started);
    testsupport::UdpSender sender;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sender.send(c.listener.Port(), HepBytes(Sip(i), 5060, nullptr, 1000 * i)));
    ASSERT_TRUE(c.WaitReceived(3));
    c.listener.Stop();
    ASSERT_EQ(c.session.PacketCount(), 3u);
    testsupport::TempPath path;
    ASSERT_TRUE(c.session.SavePackets(path.c_str(), nullptr));
    const auto read = testsupport::ReadStored(path.str());
    ASSERT_EQ(read.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const QvrPacket* stored = c.session.GetPacket(i);
        EXPECT_EQ(Bytes(read[i]->data, read[i]->data + read[i]->length),
                  Bytes(stored->data, stored->data + stored->length));
        EXPECT_EQ(read[i]->ts_usec, static_cast<int32_t>(1000 * i));
        EXPECT_EQ(PayloadOf(read[i].get()), Sip(static_cast<int>(i)));
    }
}

// A session whose sources are HEP sources opens without capture library modules, binds
// at StartCapture (the password from the source's credentials record), and refuses to
// start when its address is taken, saying why.
TEST(HepSession, SessionOfHepSourcesCapturesAndStops)
{
    const uint16_t port = testsupport::freeLoopbackPort(SOCK_DGRAM);
    ASSERT_NE(port, 0);
    const std::string name = "hep://127.0.0.1:" + std::to_string(port);
    pcap_rmtauth* auth = nullptr;
    ASSERT_EQ(QvrCreateAuthInfo(RPCAP_RMTAUTH_PWD, "", "pw", &auth), QVR_OK);
    ASSERT_NE(auth, nullptr);
    std::mutex lock;
    CPacketCapture session;
    session.SetLock(&lock);
    session.AddInterface(name, auth);
    ASSERT_TRUE(session.HasHepSources());
    ASSERT_TRUE(session.Open(nullptr, nullptr));
    EXPECT_EQ(session.LinkTypes(), std::vector<int32_t>{kHepLinkType});
    ASSERT_TRUE(session.StartCapture(false)) << session.HepProblem();

    CPacketCapture second; // the same address: taken
    second.AddInterface(name, nullptr);
    ASSERT_TRUE(second.Open(nullptr, nullptr));
    EXPECT_FALSE(second.StartCapture(false));
    EXPECT_NE(second.HepProblem().find("cannot bind"), std::string::npos) << second.HepProblem();

    testsupport::UdpSender sender;
    ASSERT_TRUE(sender.send(port, HepBytes(Sip(1), 5060, "pw")));
    ASSERT_TRUE(sender.send(port, HepBytes(Sip(2), 5060, "px")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return session.HepPackets() >= 2; }, 20s));
    session.StopCapture();
    EXPECT_EQ(session.HepErrors(), 1u);
    ASSERT_EQ(session.PacketCount(), 1u);
    EXPECT_EQ(PayloadOf(session.GetPacket(0)), Sip(1));
    EXPECT_EQ(session.SourceOf(0), 0);
    // Started again, it binds again.
    ASSERT_TRUE(session.StartCapture(true)) << session.HepProblem();
    ASSERT_TRUE(sender.send(port, HepBytes(Sip(3), 5060, "pw")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return session.PacketCount() == 2; }, 20s));
    session.StopCapture();

    CPacketCapture mixed; // HEP sources do not mix with interfaces
    mixed.AddInterface(name, nullptr);
    mixed.AddInterface("lo", nullptr);
    EXPECT_FALSE(mixed.Open(nullptr, nullptr));
}
