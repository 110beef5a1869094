// The HEP sender: SIP frames (as the SIP page takes them) and, with the media switch, the
// RTP and RTCP of announced streams go out as HEP3 with their addresses, ports, time,
// agent ID and password; everything else stays home. A collector that cannot be reached
// fills the bounded queue and the rest is counted as dropped, without Offer waiting.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "capture/hep/hep_codec.h"
#include "capture/hep/hep_sender.h"
#include "capture/quarvel_handles.h"
#include "capture_file.h"
#include "frame_builder.h"
#include "loopback_net.h"
#include "sip/sip_parse.h"
#include "stored_packets.h"

using namespace AnalyzerProject;
using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::operator+;

namespace {

const std::string kInvite =
    "INVITE sip:bob@example.org SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
    "From: <sip:alice@example.org>;tag=a\r\nTo: <sip:bob@example.org>\r\nCall-ID: hep-send@host\r\n"
    "CSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: 48\r\n\r\n"
    "v=0\r\nc=IN IP4 10.0.0.1\r\nm=audio 4000 RTP/AVP 0\r\n";

// Frames through the real decoder, with their capture times (sec, usec = index * 1000).
std::vector<PacketCopy> Decoded(const std::vector<Bytes>& frames)
{
    testsupport::TempPath path;
    {
        testsupport::CaptureFileWriter file(path.str());
        for (size_t i = 0; i < frames.size(); ++i)
            file.add(frames[i], 1700000000, static_cast<uint32_t>(i * 1000));
    }
    return testsupport::ReadStored(path.str());
}

Bytes Rtp(uint16_t sequence)
{
    return Bytes{0x80, 0x00, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0, 0, 0, 160,
                 0x11, 0x22, 0x33, 0x44} + testsupport::filler(160, 0xFF);
}

// A UDP socket on a free port of 127.0.0.1 that the test reads itself.
struct Collector {
    Collector()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        socklen_t size = sizeof at;
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
        timeval wait{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Collector() { ::close(fd); }
    // The next datagram, or nothing when none came.
    Bytes Next()
    {
        Bytes buffer(70000);
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }
    int fd = -1;
    uint16_t port = 0;
};

} // namespace

TEST(HepSender, SendsSipAndAnnouncedMediaAsHep3)
{
    Collector collector;
    HepSenderOptions options;
    options.port = collector.port;
    options.agentId = 4242;
    options.password = "pw";
    options.media = true;
    HepSender sender;
    ASSERT_TRUE(sender.Start(options, IsSipPayload));
    const auto frames = Decoded({
        testsupport::udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5062, testsupport::textBytes(kInvite)),
        testsupport::udpFrame({10, 0, 0, 2}, 4002, {10, 0, 0, 1}, 4000, Rtp(1)),    // to the announced port
        testsupport::udpFrame({10, 0, 0, 2}, 4003, {10, 0, 0, 1}, 4001, Bytes{0x81, 0xC8, 0, 6} + testsupport::filler(24)),
        testsupport::udpFrame({10, 0, 0, 2}, 4002, {10, 0, 0, 1}, 4100, Rtp(2)),    // not announced
        testsupport::udpFrame({10, 0, 0, 3}, 7000, {10, 0, 0, 4}, 7001, testsupport::textBytes("hello")),
        testsupport::tcpFrame({10, 0, 0, 1}, 5061, {10, 0, 0, 2}, 5060, testsupport::textBytes(kInvite)),
    });
    ASSERT_EQ(frames.size(), 6u);
    for (const PacketCopy& p : frames)
        sender.Offer(*p);
    sender.Stop();
    EXPECT_EQ(sender.Counters().queued, 4u);
    EXPECT_EQ(sender.Counters().sent, 4u);
    EXPECT_EQ(sender.Counters().dropped, 0u);

    struct Expected {
        uint8_t type;
        uint8_t protocol;
        uint16_t sourcePort, destinationPort;
        uint32_t usec;
    };
    const std::vector<Expected> expected = {
        {kHepTypeSip, 17, 5060, 5062, 0},
        {kHepTypeRtp, 17, 4002, 4000, 1000},
        {kHepTypeRtcp, 17, 4003, 4001, 2000},
        {kHepTypeSip, 6, 5061, 5060, 5000},
    };
    for (const Expected& e : expected) {
        const Bytes bytes = collector.Next();
        HepRecord r;
        ASSERT_EQ(ReadHepChecked(bytes, "pw", r), HepError::None) << int(e.type);
        EXPECT_EQ(r.protocolType, e.type);
        EXPECT_EQ(r.ipProtocol, e.protocol);
        EXPECT_EQ(r.sourcePort, e.sourcePort);
        EXPECT_EQ(r.destinationPort, e.destinationPort);
        EXPECT_EQ(r.family, kHepFamilyIpv4);
        EXPECT_EQ(r.seconds, 1700000000u);
        EXPECT_EQ(r.microseconds, e.usec);
        EXPECT_EQ(r.agentId, 4242u);
        EXPECT_TRUE(r.hasTime);
        if (e.type == kHepTypeSip)
            EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()), kInvite);
    }
}

TEST(HepSender, WithoutTheMediaSwitchOnlySipGoes)
{
    Collector collector;
    HepSenderOptions options;
    options.port = collector.port;
    HepSender sender;
    ASSERT_TRUE(sender.Start(options, IsSipPayload));
    const auto frames = Decoded({
        testsupport::udpFrame6(testsupport::ipv6FromText("2001:db8::1"), 5060, testsupport::ipv6FromText("2001:db8::2"),
                               5060, testsupport::textBytes(kInvite)),
        testsupport::udpFrame({10, 0, 0, 2}, 4002, {10, 0, 0, 1}, 4000, Rtp(1)),
    });
    for (const PacketCopy& p : frames)
        sender.Offer(*p);
    sender.Stop();
    EXPECT_EQ(sender.Counters().sent, 1u);
    HepRecord r;
    const Bytes bytes = collector.Next();
    ASSERT_EQ(ReadHep(bytes, r), HepError::None);
    EXPECT_EQ(r.family, kHepFamilyIpv6);
    EXPECT_EQ(r.source[15], 1);
    EXPECT_FALSE(r.hasPassword);
}

// A TCP collector that never answers: the queue fills, the rest is dropped and counted,
// and Stop does not wait for the connection.
TEST(HepSender, UnreachableCollectorFillsTheQueueAndDropsTheRest)
{
    testsupport::SilentTcpServer silent;
    if (!silent.silent())
        GTEST_SKIP() << "the accept queue could not be filled";
    HepSenderOptions options;
    options.port = silent.port();
    options.tcp = true;
    options.queueLimit = 8;
    HepSender sender;
    ASSERT_TRUE(sender.Start(options, IsSipPayload));
    const auto frames =
        Decoded({testsupport::udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, testsupport::textBytes(kInvite))});
    ASSERT_EQ(frames.size(), 1u);
    constexpr int kOffered = 30;
    for (int i = 0; i < kOffered; ++i)
        sender.Offer(*frames[0]);
    const HepSenderCounters offered = sender.Counters();
    EXPECT_EQ(offered.queued + offered.dropped, static_cast<uint64_t>(kOffered));
    // At most one batch left the queue before the sending thread waited for the collector.
    EXPECT_GE(offered.dropped, static_cast<uint64_t>(kOffered - 2 * options.queueLimit));
    sender.Stop();
    const HepSenderCounters after = sender.Counters();
    EXPECT_EQ(after.sent, 0u);
    EXPECT_EQ(after.failed, after.queued);
}
