// A live capture session on two real interfaces, in a network namespace of the test's own:
// lo, and one end of a veth pair that datagrams to a neighbour leave by. Every datagram sent is stored
// once, by the source it crossed.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <set>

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

} // namespace
