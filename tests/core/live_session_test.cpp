// A live capture session on two real interfaces, in a network namespace of the test's own:
// lo, and one end of a veth pair that datagrams to a neighbour leave by. Every datagram sent is stored
// once, by the source it crossed.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "loopback_net.h"
#include "needs_root.h"
#include "capture/packet_process.h"

using namespace testsupport;
using AnalyzerProject::CPacketCapture;

namespace {

constexpr auto kArrivalLimit = std::chrono::seconds(5);
const char* const kNeighbour = "10.77.0.99"; // behind corvveth0

// The UDP payloads of the stored packets, as text.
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

// Whether `session` has stored a datagram carrying `text`.
bool stored(const CPacketCapture& session, const std::string& text)
{
    return storedPayloads(session).count(text) > 0;
}

class LiveSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_UNLESS_ROOT();
        // This test process (and the capture threads it starts) gets a network of its own.
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        ASSERT_EQ(std::system("ip link set lo up && ip link add corvveth0 type veth peer name corvveth1 && "
                              "ip addr add 10.77.0.1/24 dev corvveth0 && ip link set corvveth0 up && "
                              "ip link set corvveth1 up && "
                              "ip neigh add 10.77.0.99 lladdr 02:00:00:00:00:99 dev corvveth0"),
                  0);
    }
};

TEST_F(LiveSession, TwoSourcesStoreEachDatagramOnce)
{
    UdpSink sink;
    UdpSender sender;
    ASSERT_NE(sink.port(), 0);
    std::mutex lock;
    CPacketCapture session;
    session.SetLock(&lock);
    session.AddInterface("lo", nullptr);
    session.AddInterface("corvveth0", nullptr);
    ASSERT_TRUE(session.Open(nullptr, nullptr));
    const std::string filter = "udp dst port " + std::to_string(sink.port());
    ASSERT_TRUE(session.SetInterfaceFilter(0, filter));
    ASSERT_TRUE(session.SetInterfaceFilter(1, filter));
    session.StartCapture(false);

    std::multiset<std::string> sent;
    for (int i = 0; i < 10; ++i) {
        const std::string toLo = "lo-" + std::to_string(i), toVeth = "veth-" + std::to_string(i);
        ASSERT_TRUE(sender.send(sink.port(), textBytes(toLo)));
        ASSERT_TRUE(sender.send(kNeighbour, sink.port(), textBytes(toVeth)));
        sent.insert(toLo);
        sent.insert(toVeth);
    }
    // A last datagram through each source: once both are stored, everything sent before
    // them (and any duplicate of it) has been stored too, each source storing in order.
    ASSERT_TRUE(sender.send(sink.port(), textBytes("lo-last")));
    ASSERT_TRUE(sender.send(kNeighbour, sink.port(), textBytes("veth-last")));
    sent.insert("lo-last");
    sent.insert("veth-last");
    const bool all = waitUntil([&] { return stored(session, "lo-last") && stored(session, "veth-last"); },
                               kArrivalLimit);
    session.StopCapture();
    EXPECT_TRUE(all);
    EXPECT_EQ(storedPayloads(session), sent);

    // After the stop nothing more is stored, though another session on lo sees the datagram;
    // a new start empties the store first.
    CPacketCapture witness;
    witness.AddInterface("lo", nullptr);
    ASSERT_TRUE(witness.Open(nullptr, nullptr));
    ASSERT_TRUE(witness.SetInterfaceFilter(0, filter));
    ASSERT_TRUE(witness.StartCapture(false));
    const uint32_t count = session.PacketCount();
    ASSERT_TRUE(sender.send(sink.port(), textBytes("late")));
    EXPECT_TRUE(waitUntil([&] { return stored(witness, "late"); }, kArrivalLimit));
    witness.StopCapture();
    EXPECT_EQ(session.PacketCount(), count);
    // The restarted capture may at once store the late datagram still waiting in its
    // socket, but nothing stored before the start is kept.
    ASSERT_TRUE(session.StartCapture(false));
    session.StopCapture();
    for (const std::string& payload : storedPayloads(session))
        EXPECT_EQ(payload, "late");
}

// A store with a limit takes packets while they fit, then nothing more: the flag rises with
// one notice, what arrives afterwards is only counted, and no record goes beyond the limit.
TEST_F(LiveSession, TheStoreStopsAtItsLimit)
{
    UdpSink sink;
    UdpSender sender;
    std::mutex lock;
    CPacketCapture session;
    session.SetLock(&lock);
    session.AddInterface("lo", nullptr);
    ASSERT_TRUE(session.Open(nullptr, nullptr));
    ASSERT_TRUE(session.SetInterfaceFilter(0, "udp dst port " + std::to_string(sink.port())));
    std::atomic<int> notices{0};
    session.storeFullNotice = [&] { ++notices; };
    const auto payload = [](int i) {
        std::string text = "p" + std::to_string(100 + i);
        text.resize(300, '.');
        return text;
    };

    // What one such datagram takes in the store, without a limit.
    ASSERT_TRUE(session.StartCapture(false));
    ASSERT_TRUE(sender.send(sink.port(), textBytes(payload(0))));
    ASSERT_TRUE(waitUntil([&] { return session.PacketCount() == 1; }, kArrivalLimit));
    session.StopCapture();
    const uint64_t size = session.StoredBytes();
    EXPECT_EQ(size, CPacketCapture::StoredSize(*session.GetPacket(0)));
    EXPECT_GT(size, 300u + 42u);
    EXPECT_FALSE(session.StoreFull());

    // Room for ten and a half: ten are stored, the eleventh is where the store stops.
    const uint64_t limit = size * 10 + size / 2;
    session.SetStoreLimit(limit);
    EXPECT_EQ(session.StoreLimit(), limit);
    ASSERT_TRUE(session.StartCapture(false));
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(sender.send(sink.port(), textBytes(payload(i))));
    const bool seen = waitUntil([&] { return session.PacketCount() + session.DroppedAtLimit() == 30; },
                                kArrivalLimit);
    session.StopCapture();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(session.StoreFull());
    EXPECT_EQ(notices.load(), 1);
    EXPECT_EQ(session.PacketCount(), 10u);
    EXPECT_EQ(session.DroppedAtLimit(), 20u);
    EXPECT_EQ(session.StoredBytes(), 10 * size);
    EXPECT_LE(session.StoredBytes(), limit);
    uint64_t bytes = 0;
    std::multiset<std::string> expected;
    for (uint32_t i = 0; i < session.PacketCount(); ++i) {
        bytes += CPacketCapture::StoredSize(*session.GetPacket(i));
        expected.insert(payload(static_cast<int>(i)));
    }
    EXPECT_EQ(bytes, session.StoredBytes());
    EXPECT_EQ(storedPayloads(session), expected); // the first ten, whole
    EXPECT_EQ(session.GetPacket(10), nullptr);

    // Emptying the store lets it take packets again.
    session.ClearPackets();
    EXPECT_FALSE(session.StoreFull());
    EXPECT_EQ(session.StoredBytes(), 0u);
    EXPECT_EQ(session.DroppedAtLimit(), 0u);
    ASSERT_TRUE(session.StartCapture(true));
    ASSERT_TRUE(sender.send(sink.port(), textBytes(payload(50))));
    EXPECT_TRUE(waitUntil([&] { return session.PacketCount() == 1; }, kArrivalLimit));
    session.StopCapture();
    EXPECT_EQ(notices.load(), 1);
}

} // namespace
