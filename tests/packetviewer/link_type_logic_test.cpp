// The protocol tree of frames that do not start with an Ethernet header, and of RTP
// datagrams the RTP page lists: the converter is told the capture's link type, the
// dissector is told which UDP port carries RTP, and the real converter and dissector then
// name the right layers.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/packet_process.h"
#include "capture_file.h"
#include "encapsulation_builder.h"
#include "frame_builder.h"
#include "packetviewer/external_dissector.h"
#include "packetviewer/packet_viewer_logic.h"
#include "packetviewer/protocol_tree.h"
#include "pages/sdp_endpoints.h"
#include "quarvel.h"
#include "rtp/rtp_spy_logic.h"
#include "rtp_packet.h"
#include "stored_packets.h"

using namespace AnalyzerProject;
using testsupport::Bytes;

namespace {

// The timestamp, in seconds, of every packet these tests build.
constexpr int32_t kMay2004 = 1083414896;
constexpr uint16_t kRtpPort = 40000;
constexpr uint32_t kSsrc = 0x1234;

// An IPv4 UDP datagram 10.0.0.1:5004 -> 10.0.0.2:40000 with `payload`.
Bytes UdpDatagram(const Bytes& payload, uint16_t dstPort = kRtpPort)
{
    // Protocol 17 is UDP. The datagram has no link header, so callers add the one their link type
    // needs.
    return testsupport::ipv4(17, testsupport::udp(5004, dstPort, payload), {10, 0, 0, 1}, {10, 0, 0, 2});
}

// The second argument is the RTP sequence number, as the RTP test's "Sequence number: 2" for its
// second packet shows. The third argument grows by 160 with each step.
Bytes RtpPayload(uint16_t seq, uint32_t ssrc = kSsrc) { return testsupport::Rtp(0, seq, 160u * seq, ssrc, 160); }

QvrPacket PacketOf(Bytes& frame)
{
    // Points into `frame` without copying, so the frame must outlive the packet. No header chain
    // is attached.
    QvrPacket p{};
    p.ts_sec = kMay2004;
    p.data = frame.data();
    p.length = static_cast<uint32_t>(frame.size());
    return p;
}

void Render(const ProtocolTree& nodes, int depth, std::string& out)
{
    for (const ProtocolTreeNode& n : nodes) {
        // Two spaces of indent per depth. The rendered text serves both as failure output and for
        // searches across the whole tree.
        out += std::string(2 * depth, ' ') + n.text + "\n";
        Render(n.children, depth + 1, out);
    }
}

std::string Render(const ProtocolTree& tree)
{
    std::string out;
    Render(tree, 0, out);
    return out;
}

// The top nodes' texts up to their first ",".
std::vector<std::string> Tops(const ProtocolTree& tree)
{
    // Cuts each top node's text at its first comma; text with no comma is kept whole.
    std::vector<std::string> tops;
    for (const ProtocolTreeNode& n : tree)
        tops.push_back(n.text.substr(0, n.text.find(',')));
    return tops;
}

// A header node of `kind` at the front of an otherwise empty chain.
struct HeadOnly {
    // The packet's head and tail point at this object's own node, so a copy of a HeadOnly would
    // still point at the original's node.
    HeaderNode node{};
    QvrPacket packet{};
    explicit HeadOnly(int32_t kind)
    {
        node.kind = kind;
        packet.head = packet.tail = &node;
    }
};

class ScopedEnv {
public:
    // Records whether the variable was set and its old value before overwriting it.
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        old_ = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // Puts back the old value, or removes a variable that was not set before.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Kept as a pointer, so the name must outlive the object; the uses here pass string literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// A capture file session over `frames` of `linkType`, read to its end.
std::unique_ptr<CPacketCapture> FileSession(const testsupport::TempPath& path, uint32_t linkType,
                                            const std::vector<Bytes>& frames)
{
    {
        // The writer's block ends, and the file is finished, before the session opens it.
        testsupport::CaptureFileWriter writer(path.str(), linkType);
        uint32_t usec = 0;
        for (const Bytes& f : frames)
            writer.add(f, kMay2004, usec += 20000);
    }
    auto session = std::make_unique<CPacketCapture>();
    // Null when the file cannot be opened.
    if (!session->Open(path.c_str(), nullptr))
        return nullptr;
    // Polls until the session has read the whole file, so every packet is available on return.
    while (session->IsReading())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return session;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Argument lists

TEST(LinkTypeArguments, EthernetConverterArgumentsStayAsTheyWere)
{
    // Leaving out the link type gives the same arguments as passing Ethernet: no -l option.
    const QStringList expected{"-t", "%Y/%m/%d %H:%M:%S.%f", "/tmp/x/packet", "/tmp/x/packet.pcap"};
    EXPECT_EQ(ConverterArguments("/tmp/x/packet", "/tmp/x/packet.pcap"), expected);
    EXPECT_EQ(ConverterArguments("/tmp/x/packet", "/tmp/x/packet.pcap", kLinkTypeEthernet), expected);
}

TEST(LinkTypeArguments, OtherLinkTypesAreGivenToTheConverter)
{
    struct Case {
        int32_t linkType;
        const char* number;
    };
    // 9 has no named constant and still passes through as its number, so any link type other than
    // Ethernet is given with -l.
    const Case cases[] = {{kLinkTypeNull, "0"},       {kLinkTypeLoop, "108"},      {kLinkTypeRaw, "101"},
                          {kLinkTypeLinuxSll, "113"}, {kLinkTypeLinuxSll2, "276"}, {9, "9"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(ConverterArguments("/tmp/x/packet", "/tmp/x/packet.pcap", c.linkType),
                  (QStringList{"-t", "%Y/%m/%d %H:%M:%S.%f", "-l", c.number, "/tmp/x/packet", "/tmp/x/packet.pcap"}));
    }
}

TEST(LinkTypeArguments, DissectorIsToldTheRtpPortOnlyWhenThereIsOne)
{
    // A port of 0 gives the same arguments as no port.
    EXPECT_EQ(DissectorArguments("/tmp/x/packet.pcap"), (QStringList{"-nql", "-V", "-r", "/tmp/x/packet.pcap"}));
    EXPECT_EQ(DissectorArguments("/tmp/x/packet.pcap", 0), (QStringList{"-nql", "-V", "-r", "/tmp/x/packet.pcap"}));
    EXPECT_EQ(DissectorArguments("/tmp/x/packet.pcap", kRtpPort),
              (QStringList{"-nql", "-V", "-d", "udp.port==40000,rtp", "-r", "/tmp/x/packet.pcap"}));
}

TEST(LinkTypeArguments, DataLinkTypesBecomeCaptureFileLinkTypes)
{
    // Every value but 12 maps to itself.
    EXPECT_EQ(CaptureFileLinkType(1), 1);
    EXPECT_EQ(CaptureFileLinkType(0), 0);
    EXPECT_EQ(CaptureFileLinkType(108), 108);
    EXPECT_EQ(CaptureFileLinkType(12), 101); // raw IP as libpcap on Linux reports it
    EXPECT_EQ(CaptureFileLinkType(101), 101);
    EXPECT_EQ(CaptureFileLinkType(113), 113);
    EXPECT_EQ(CaptureFileLinkType(276), 276);
}

// ---------------------------------------------------------------------------------------
// The link type of a stored packet

TEST(SourceLinkType, OneSourceGivesItsLinkTypeAndNoneGivesEthernet)
{
    // With no sources the answer is Ethernet, 1. With one source, that source's link type is the
    // answer, whatever the packet's first header is.
    HeadOnly ethernet(HN_ETHERNET), data(HN_DATA);
    EXPECT_EQ(SourceLinkTypeOf(ethernet.packet, {}), 1);
    EXPECT_EQ(SourceLinkTypeOf(data.packet, {113}), 113);
    EXPECT_EQ(SourceLinkTypeOf(ethernet.packet, {0}), 0); // a file has one link type, whatever was decoded
    QvrPacket bare{};
    // A packet with no header chain still gets the single source's link type.
    EXPECT_EQ(SourceLinkTypeOf(bare, {276}), 276);
}

TEST(SourceLinkType, SourcesOfDifferentLinkTypesAreToldApartByTheOutermostHeader)
{
    // Five sources of different link types; 12 is raw IP as the session reports it.
    const std::vector<int32_t> sources{1, 0, 113, 276, 12};
    struct Case {
        int32_t kind;
        int32_t linkType;
    };
    // Each outermost kind picks the source whose link type fits it. A data node at the head picks
    // the Ethernet source.
    const Case cases[] = {{HN_ETHERNET, 1}, {HN_LOOPBACK, 0}, {HN_LINUX_SLL, 113}, {HN_LINUX_SLL2, 276},
                          {HN_IPV4, 12},    {HN_IPV6, 12},    {HN_DATA, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        HeadOnly p(c.kind);
        EXPECT_EQ(SourceLinkTypeOf(p.packet, sources), c.linkType);
    }
    HeadOnly loop(HN_LOOPBACK);
    // A loopback header fits the 108 source as well as a 0 source.
    EXPECT_EQ(SourceLinkTypeOf(loop.packet, {1, 108}), 108);
    HeadOnly unknown(HN_PPP);
    // No source fits a PPP header, so the first listed source is taken.
    EXPECT_EQ(SourceLinkTypeOf(unknown.packet, {113, 1}), 113); // fits none: the first source's
}

// For a raw IP file written as 101, the session reports 12, and CaptureFileLinkType maps it back
// to 101; every other type stays as written.
TEST(SourceLinkType, TheViewerAsksTheSessionFeedingIt)
{
    const Bytes ip = UdpDatagram(testsupport::filler(8));
    struct Case {
        uint32_t fileLinkType;
        Bytes frame;
        int32_t dataLinkType;
        int32_t captureFileLinkType;
    };
    const Case cases[] = {
        {0, testsupport::encap::loopback(2, ip, false), 0, 0},
        {108, testsupport::encap::loopback(2, ip, true), 108, 108},
        {101, ip, 12, 101},
        {113, testsupport::encap::sll(testsupport::kEtherIpv4, ip), 113, 113},
        {276, testsupport::encap::sll2(testsupport::kEtherIpv4, ip), 276, 276},
        {1, testsupport::ethernet(testsupport::kEtherIpv4, ip), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileLinkType);
        testsupport::TempPath path;
        const auto session = FileSession(path, c.fileLinkType, {c.frame});
        ASSERT_TRUE(session);
        EXPECT_EQ(session->LinkTypes(), std::vector<int32_t>{c.dataLinkType});
        PacketViewerLogic logic;
        logic.SetSession(session.get());
        const QvrPacket* packet = session->GetPacket(0);
        ASSERT_TRUE(packet);
        // The viewer keeps the delivered packet; its link type is looked up through the session
        // set above.
        logic.Deliver(*packet);
        EXPECT_EQ(logic.SourceLinkType(*logic.Packet(0)), c.dataLinkType);
        EXPECT_EQ(CaptureFileLinkType(logic.SourceLinkType(*logic.Packet(0))), c.captureFileLinkType);
    }

    PacketViewerLogic unfed;
    Bytes frame = testsupport::ethernet(testsupport::kEtherIpv4, ip);
    // A viewer without a session answers Ethernet.
    EXPECT_EQ(unfed.SourceLinkType(PacketOf(frame)), 1);
    CPacketCapture unopened;
    EXPECT_TRUE(unopened.LinkTypes().empty());
}

// ---------------------------------------------------------------------------------------
// The stream a packet belongs to, as the RTP page answers

TEST(ListedStreamPort, OnlyPacketsOfListedStreamsGiveTheirPort)
{
    // The writer's default link type is used, and udpFrame builds complete link-layer frames for
    // it.
    testsupport::TempPath path;
    {
        testsupport::CaptureFileWriter writer(path.str());
        auto add = [&](Bytes payload, uint16_t dstPort, uint32_t usec) {
            writer.add(testsupport::udpFrame({10, 0, 0, 1}, 5004, {10, 0, 0, 2}, dstPort, payload), kMay2004, usec);
        };
        add(RtpPayload(1), kRtpPort, 0);              // 0: listed stream
        add(RtpPayload(2), kRtpPort, 20000);          // 1: listed stream
        add(RtpPayload(1, 0x9999), 40002, 40000);     // 2: RTP to an endpoint no SDP announced
        add(testsupport::filler(40, 0x00), kRtpPort, 60000); // 3: not RTP at all
    }
    const auto stored = testsupport::ReadStored(path.str());
    ASSERT_EQ(stored.size(), 4u);

    SdpEndpoints endpoints;
    endpoints.Add("10.0.0.2:40000");
    RtpSpyLogic spy(endpoints);
    // Before any delivery the page lists nothing, so every packet gives 0.
    EXPECT_EQ(spy.ListedStreamPort(*stored[0]), 0); // nothing listed yet
    for (const auto& p : stored)
        spy.Deliver(*p);
    // Packets 0 and 1 form the only listed stream.
    ASSERT_EQ(spy.RowCount(), 1u);
    EXPECT_EQ(spy.ListedStreamPort(*stored[0]), kRtpPort);
    EXPECT_EQ(spy.ListedStreamPort(*stored[1]), kRtpPort);
    EXPECT_EQ(spy.ListedStreamPort(*stored[2]), 0);
    EXPECT_EQ(spy.ListedStreamPort(*stored[3]), 0);
    // A packet with no data and no header chain gives 0.
    QvrPacket empty{};
    EXPECT_EQ(spy.ListedStreamPort(empty), 0);

    // Unannounced streams count once the page lists them.
    spy.SetShowUnannouncedRtp(true);
    // Reset clears the rows, so the packets are delivered again with unannounced streams shown.
    spy.Reset();
    for (const auto& p : stored)
        spy.Deliver(*p);
    EXPECT_EQ(spy.ListedStreamPort(*stored[0]), kRtpPort);
    // Packet 2 is still alone on its endpoint, so even now it does not form a listed stream.
    EXPECT_EQ(spy.ListedStreamPort(*stored[2]), 0); // one packet alone is not a stream yet

    spy.Reset();
    // Reset leaves no rows, so the port is 0 again.
    EXPECT_EQ(spy.ListedStreamPort(*stored[0]), 0);
}

// ---------------------------------------------------------------------------------------
// With the real converter and dissector

class RealLinkTypeDissectorTest : public ::testing::Test {
protected:
    // TMPDIR points at a private folder, so whatever the converter and dissector leave in it can
    // be counted. The two tool names are pointed at the system tshark and text2pcap.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        tmp = std::make_unique<ScopedEnv>("TMPDIR", QFile::encodeName(folder.path()));
        SetExternalToolPath("tethereal", "/usr/bin/tshark");
        SetExternalToolPath("text2pcap", "/usr/bin/text2pcap");
    }
    void TearDown() override
    {
        // Clears the tool paths, then restores TMPDIR.
        SetExternalToolPath("tethereal", QString());
        SetExternalToolPath("text2pcap", QString());
        tmp.reset();
    }
    // What the converter and dissector left behind (the test's own capture files aside).
    QStringList Left() const
    {
        // Lists every entry, hidden and system ones too, so no kind of leftover file is missed.
        QStringList left =
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        left.removeIf([](const QString& name) { return name.startsWith("corvane-test-"); });
        return left;
    }

    ProtocolTree Tree(const QvrPacket& packet, const DissectorRun& run)
    {
        // launchFailed starts true, so the check after the call shows that BuildProtocolTree
        // cleared it.
        ProtocolTree tree;
        bool launchFailed = true;
        EXPECT_TRUE(BuildProtocolTree(packet, run, tree, launchFailed));
        EXPECT_FALSE(launchFailed);
        // Every dissector run must leave the private folder empty.
        EXPECT_TRUE(Left().isEmpty()) << Left().join(", ").toStdString();
        return tree;
    }

    // A member initialiser runs before SetUp changes TMPDIR, so the folder is made under the old
    // temporary directory.
    QTemporaryDir folder{QDir(QDir::tempPath()).filePath("link-type-test-XXXXXX")};
    std::unique_ptr<ScopedEnv> tmp;
};

TEST_F(RealLinkTypeDissectorTest, EveryLinkTypeGivesItsOwnLinkLayerAndThenIpAndUdp)
{
    // 24 bytes of filler: nothing on port 40000 is read as RTP because no port is passed.
    const Bytes ip = UdpDatagram(testsupport::filler(24));
    struct Case {
        const char* name;
        int32_t linkType;
        Bytes frame;
        const char* linkLayer; // the first top node's text begins with it
    };
    const Case cases[] = {
        {"loopback, host byte order", kLinkTypeNull, testsupport::encap::loopback(2, ip, false), "Null/Loopback"},
        {"loopback, network byte order", kLinkTypeLoop, testsupport::encap::loopback(2, ip, true), "Null/Loopback"},
        {"raw IP", kLinkTypeRaw, ip, "Raw packet data"},
        {"Linux cooked v1", kLinkTypeLinuxSll, testsupport::encap::sll(testsupport::kEtherIpv4, ip),
         "Linux cooked capture v1"},
        {"Linux cooked v2", kLinkTypeLinuxSll2, testsupport::encap::sll2(testsupport::kEtherIpv4, ip),
         "Linux cooked capture v2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frame = c.frame;
        // The link type reaches the converter, and port 0 means no RTP decoding.
        const ProtocolTree tree = Tree(PacketOf(frame), DissectorRun{c.linkType, 0});
        const std::string all = Render(tree);
        // Four top nodes: link layer, IPv4, UDP and Data.
        ASSERT_EQ(tree.size(), 4u) << all;
        EXPECT_EQ(tree[0].text.rfind(c.linkLayer, 0), 0u) << all;
        EXPECT_EQ(Tops(tree)[1], "Internet Protocol Version 4") << all;
        EXPECT_NE(tree[1].text.find("Src: 10.0.0.1, Dst: 10.0.0.2"), std::string::npos) << all;
        EXPECT_EQ(Tops(tree)[2], "User Datagram Protocol") << all;
        EXPECT_NE(all.find("Destination Port: 40000"), std::string::npos) << all;
        EXPECT_EQ(tree[3].text.rfind("Data", 0), 0u) << all;
        // Checked against the whole rendered tree, so no layer anywhere reads the frame as
        // Ethernet.
        EXPECT_EQ(all.find("Ethernet II"), std::string::npos) << all;
    }
}

TEST_F(RealLinkTypeDissectorTest, ALoopbackFrameReadAsEthernetIsWhatTheLinkTypeAvoids)
{
    // The converter's default: the family word and the IP header read as MAC addresses.
    Bytes frame = testsupport::encap::loopback(2, UdpDatagram(testsupport::filler(24)), false);
    // DissectorRun{} is the default run, with no link type given.
    const ProtocolTree tree = Tree(PacketOf(frame), DissectorRun{});
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(tree[0].text.rfind("Ethernet II", 0), 0u) << Render(tree);
}

TEST_F(RealLinkTypeDissectorTest, RtpPacketOfAListedStreamShowsItsRtpFields)
{
    // A cooked capture file of an announced RTP stream, as the window would have it: the
    // viewer fed by the file's session, the RTP page by the same packets.
    testsupport::TempPath path;
    std::vector<Bytes> frames;
    for (uint16_t seq = 1; seq <= 3; ++seq)
        frames.push_back(testsupport::encap::sll(testsupport::kEtherIpv4, UdpDatagram(RtpPayload(seq))));
    const auto session = FileSession(path, kLinkTypeLinuxSll, frames);
    ASSERT_TRUE(session);
    ASSERT_EQ(session->PacketCount(), 3u);

    SdpEndpoints endpoints;
    endpoints.Add("10.0.0.2:40000");
    RtpSpyLogic spy(endpoints);
    PacketViewerLogic viewer;
    viewer.SetSession(session.get());
    // The viewer and the RTP page get the same packets in the same order.
    for (uint32_t i = 0; i < session->PacketCount(); ++i) {
        viewer.Deliver(*session->GetPacket(i));
        spy.Deliver(*session->GetPacket(i));
    }
    ASSERT_EQ(spy.RowCount(), 1u);

    // The second packet, whose sequence number is 2.
    const QvrPacket& packet = *viewer.Packet(1);
    // Built the way the window would build it: the capture-file link type from the viewer's
    // session, and the RTP port from the page.
    const DissectorRun run{CaptureFileLinkType(viewer.SourceLinkType(packet)), spy.ListedStreamPort(packet)};
    EXPECT_EQ(run.linkType, kLinkTypeLinuxSll);
    EXPECT_EQ(run.rtpPort, kRtpPort);

    const ProtocolTree tree = Tree(packet, run);
    const std::string all = Render(tree);
    const std::vector<std::string> tops = Tops(tree);
    ASSERT_EQ(tops.size(), 4u) << all;
    EXPECT_EQ(tops[0], "Linux cooked capture v1") << all;
    EXPECT_EQ(tops[1], "Internet Protocol Version 4") << all;
    EXPECT_EQ(tops[2], "User Datagram Protocol") << all;
    EXPECT_EQ(tops[3], "Real-Time Transport Protocol") << all;
    // The second packet's RTP fields: sequence number 2 and the SSRC kSsrc.
    EXPECT_NE(all.find("Sequence number: 2"), std::string::npos) << all;
    EXPECT_NE(all.find("Synchronization Source identifier: 0x00001234"), std::string::npos) << all;

    // Without the port, the dissector sees plain data.
    const ProtocolTree plain = Tree(packet, DissectorRun{run.linkType, 0});
    // Still four top nodes, with the last now plain data instead of RTP.
    ASSERT_EQ(plain.size(), 4u) << Render(plain);
    EXPECT_EQ(plain[3].text.rfind("Data", 0), 0u) << Render(plain);
}
