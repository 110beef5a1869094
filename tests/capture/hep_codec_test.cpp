// HEP packets read and written, hostile ones refused whole, and the frames made of them
// compared with what the real decoder gives the same frames read from a raw IP capture file.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <string>
#include <vector>

#include "capture/hep/hep_codec.h"
#include "capture/hep/hep_frame.h"
#include "capture_file.h"
#include "frame_builder.h"
#include "stored_packets.h"

using namespace AnalyzerProject;
using testsupport::Bytes;
using testsupport::operator+;

namespace {

Bytes Chunk(uint16_t vendor, uint16_t type, const Bytes& value, int lengthOverride = -1)
{
    const int length = lengthOverride >= 0 ? lengthOverride : static_cast<int>(value.size() + 6);
    Bytes b = {static_cast<uint8_t>(vendor >> 8), static_cast<uint8_t>(vendor), static_cast<uint8_t>(type >> 8),
               static_cast<uint8_t>(type), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    return b + value;
}

Bytes U16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)) + U16(static_cast<uint16_t>(v)); }

Bytes Packet(const Bytes& chunks, int lengthOverride = -1)
{
    const int length = lengthOverride >= 0 ? lengthOverride : static_cast<int>(chunks.size() + 6);
    return Bytes{'H', 'E', 'P', '3', static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)} + chunks;
}

const std::string kSip = "OPTIONS sip:b@example.org SIP/2.0\r\nCall-ID: abc@host\r\nContent-Length: 0\r\n\r\n";

// The chunks of a well-formed IPv4/UDP packet, the payload chunk last.
Bytes GoodChunks(const Bytes& extra = {})
{
    return Chunk(0, kHepFamily, {2}) + Chunk(0, kHepIpProtocol, {17}) + Chunk(0, kHepIpv4Source, {10, 0, 0, 1}) +
           Chunk(0, kHepIpv4Destination, {10, 0, 0, 2}) + Chunk(0, kHepSourcePort, U16(5060)) +
           Chunk(0, kHepDestinationPort, U16(5070)) + Chunk(0, kHepSeconds, U32(1700000000)) +
           Chunk(0, kHepMicroseconds, U32(123456)) + Chunk(0, kHepProtocolType, {1}) +
           Chunk(0, kHepAgentId, U32(2001)) + extra + Chunk(0, kHepPayload, testsupport::textBytes(kSip));
}

HepRecord SampleRecord(bool v6, uint8_t protocol, const std::string& payload)
{
    static std::string keep;
    keep = payload;
    HepRecord r;
    r.family = v6 ? kHepFamilyIpv6 : kHepFamilyIpv4;
    r.ipProtocol = protocol;
    if (v6) {
        const auto a = testsupport::ipv6FromText("2001:db8::10");
        const auto b = testsupport::ipv6FromText("2001:db8::20");
        std::copy(a.begin(), a.end(), r.source.begin());
        std::copy(b.begin(), b.end(), r.destination.begin());
    } else {
        r.source = {192, 168, 1, 1};
        r.destination = {192, 168, 1, 2};
    }
    r.sourcePort = 5060;
    r.destinationPort = 5062;
    r.hasTime = true;
    r.seconds = 1700000100;
    r.microseconds = 999999;
    r.protocolType = kHepTypeSip;
    r.hasAgent = true;
    r.agentId = 77;
    r.payload = {reinterpret_cast<const uint8_t*>(keep.data()), keep.size()};
    return r;
}

} // namespace

TEST(HepCodec, WellFormedPacketReadsEveryField)
{
    const Bytes packet = Packet(GoodChunks(Chunk(0, kHepCorrelationId, testsupport::textBytes("corr-1"))));
    HepRecord r;
    size_t size = 0;
    ASSERT_EQ(ReadHep(packet, r, &size), HepError::None);
    EXPECT_EQ(size, packet.size());
    EXPECT_EQ(r.family, kHepFamilyIpv4);
    EXPECT_EQ(r.ipProtocol, 17);
    EXPECT_EQ(r.source[0], 10);
    EXPECT_EQ(r.destination[3], 2);
    EXPECT_EQ(r.sourcePort, 5060);
    EXPECT_EQ(r.destinationPort, 5070);
    EXPECT_TRUE(r.hasTime);
    EXPECT_EQ(r.seconds, 1700000000u);
    EXPECT_EQ(r.microseconds, 123456u);
    EXPECT_EQ(r.protocolType, 1);
    EXPECT_TRUE(r.hasAgent);
    EXPECT_EQ(r.agentId, 2001u);
    EXPECT_EQ(r.correlationId, "corr-1");
    EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()), kSip);
}

TEST(HepCodec, WrittenPacketsReadBackTheSame)
{
    for (const bool v6 : {false, true}) {
        HepRecord in = SampleRecord(v6, 6, kSip);
        in.hasPassword = true;
        in.password = "secret";
        in.correlationId = "c-9";
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(WriteHep(in, bytes));
        HepRecord out;
        ASSERT_EQ(ReadHepChecked(bytes, "secret", out), HepError::None) << v6;
        EXPECT_EQ(out.family, in.family);
        EXPECT_EQ(out.ipProtocol, 6);
        EXPECT_EQ(out.source, in.source);
        EXPECT_EQ(out.destination, in.destination);
        EXPECT_EQ(out.sourcePort, in.sourcePort);
        EXPECT_EQ(out.destinationPort, in.destinationPort);
        EXPECT_EQ(out.seconds, in.seconds);
        EXPECT_EQ(out.microseconds, in.microseconds);
        EXPECT_EQ(out.agentId, 77u);
        EXPECT_EQ(out.password, "secret");
        EXPECT_EQ(out.correlationId, "c-9");
        EXPECT_EQ(std::string(out.payload.begin(), out.payload.end()), kSip);
    }
    // A payload that would take the total length past 16 bits is not written.
    const std::string big(70000, 'x');
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(WriteHep(SampleRecord(false, 17, big), bytes));
    EXPECT_TRUE(bytes.empty());
}

// Every field that can be broken, broken on purpose: the packet is refused whole, with its
// reason, and the record stays empty.
TEST(HepCodec, HostilePacketsAreRefusedWhole)
{
    const Bytes good = Packet(GoodChunks());
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        std::string password;
        HepError expected;
    };
    const std::vector<Case> cases = {
        {"shorter than the header", [&] { return Bytes(good.begin(), good.begin() + 5); }, "", HepError::TooShort},
        {"wrong magic", [&] { Bytes b = good; b[3] = '2'; return b; }, "", HepError::Magic},
        {"length beyond the datagram", [&] { return Packet(GoodChunks(), static_cast<int>(good.size() + 1)); }, "",
         HepError::Length},
        {"length below the header", [&] { return Packet(GoodChunks(), 5); }, "", HepError::Length},
        {"chunk length below six", [&] { return Packet(Chunk(0, kHepFamily, {2}, 5) + GoodChunks()); }, "",
         HepError::ChunkLength},
        {"chunk length zero", [&] { return Packet(GoodChunks() + Chunk(0, 99, {}, 0)); }, "", HepError::ChunkLength},
        {"chunk past the end", [&] { return Packet(GoodChunks() + Chunk(0, 99, {1, 2}, 40)); }, "",
         HepError::ChunkLength},
        {"chunk header cut off", [&] { return Packet(GoodChunks() + Bytes{0, 0, 0}); }, "", HepError::ChunkLength},
        {"payload chunk past the packet's length",
         [&] { return Packet(GoodChunks(), static_cast<int>(good.size() - 3)); }, "", HepError::ChunkLength},
        {"no payload chunk", [&] { return Packet(Chunk(0, kHepFamily, {2}) + Chunk(0, kHepSourcePort, U16(1))); }, "",
         HepError::NoPayload},
        {"payload of another vendor only", [&] { return Packet(Chunk(7, kHepPayload, {1, 2, 3})); }, "",
         HepError::NoPayload},
        {"IPv4 address of three bytes", [&] { return Packet(Chunk(0, kHepIpv4Source, {1, 2, 3}) + GoodChunks()); },
         "", HepError::ChunkValue},
        {"IPv6 address of four bytes", [&] { return Packet(Chunk(0, kHepIpv6Source, {1, 2, 3, 4}) + GoodChunks()); },
         "", HepError::ChunkValue},
        {"port of one byte", [&] { return Packet(Chunk(0, kHepSourcePort, {1}) + GoodChunks()); }, "",
         HepError::ChunkValue},
        {"unknown family", [&] { return Packet(Chunk(0, kHepFamily, {7}) + GoodChunks()); }, "",
         HepError::ChunkValue},
        {"microseconds of a second or more", [&] { return Packet(Chunk(0, kHepMicroseconds, U32(1000000)) + GoodChunks()); },
         "", HepError::ChunkValue},
        {"agent ID of two bytes", [&] { return Packet(Chunk(0, kHepAgentId, U16(3)) + GoodChunks()); }, "",
         HepError::ChunkValue},
        {"no password where one is set", [&] { return good; }, "pw", HepError::Password},
        {"wrong password", [&] { return Packet(GoodChunks(Chunk(0, kHepPassword, testsupport::textBytes("px")))); },
         "pw", HepError::Password},
        {"password cut short", [&] { return Packet(GoodChunks(Chunk(0, kHepPassword, testsupport::textBytes("p")))); },
         "pw", HepError::Password},
    };
    for (const Case& c : cases) {
        const Bytes bytes = c.make();
        HepRecord r;
        r.agentId = 5;
        EXPECT_EQ(ReadHepChecked(bytes, c.password, r), c.expected) << c.name;
        EXPECT_TRUE(r.payload.empty()) << c.name;
        EXPECT_EQ(r.agentId, 0u) << c.name;
    }
}

TEST(HepCodec, UnknownChunksAndTrailingBytesAreSkipped)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::string password;
    };
    const std::vector<Case> cases = {
        {"other vendor's chunks", Packet(Chunk(0x0b, kHepIpv4Source, {1, 2, 3}) + GoodChunks()), ""},
        {"unknown vendor 0 chunks", Packet(Chunk(0, 13, U16(60)) + Chunk(0, 200, {1, 2, 3, 4, 5}) + GoodChunks()), ""},
        {"bytes after the packet", Packet(GoodChunks()) + Bytes{'H', 'E', 'P'}, ""},
        {"right password", Packet(GoodChunks(Chunk(0, kHepPassword, testsupport::textBytes("pw")))), "pw"},
    };
    for (const Case& c : cases) {
        HepRecord r;
        EXPECT_EQ(ReadHepChecked(c.bytes, c.password, r), HepError::None) << c.name;
        EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()), kSip) << c.name;
        EXPECT_EQ(r.sourcePort, 5060) << c.name;
    }
}

TEST(HepCodec, PacketWithoutTimeTakesTheReceiveTime)
{
    const Bytes packet = Packet(Chunk(0, kHepIpv4Source, {10, 0, 0, 1}) + Chunk(0, kHepSeconds, U32(5)) +
                                Chunk(0, kHepPayload, testsupport::textBytes(kSip)));
    HepRecord r;
    ASSERT_EQ(ReadHep(packet, r), HepError::None);
    EXPECT_FALSE(r.hasTime); // seconds without microseconds
    EXPECT_EQ(r.family, kHepFamilyIpv4);
    HepFrameMaker maker;
    ASSERT_TRUE(maker.Make(r, 1234, 567));
    EXPECT_EQ(maker.Packet()->ts_sec, 1234);
    EXPECT_EQ(maker.Packet()->ts_usec, 567);
}

// The frame made of a HEP packet, written to a raw IP capture file and read back through
// the decoder, has the same bytes, time and header chain as the packet the maker answered.
TEST(HepFrame, MadeFramesDecodeAsTheirChain)
{
    struct Case {
        const char* name;
        bool v6;
        uint8_t protocol;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"IPv4 UDP", false, 17, kSip},
        {"IPv6 UDP", true, 17, kSip},
        {"IPv4 TCP", false, 6, kSip},
        {"IPv6 TCP", true, 6, kSip},
        {"IPv4 SCTP as UDP", false, 132, kSip},
        {"empty payload", false, 17, ""},
        {"odd-sized payload", true, 17, "abc"},
    };
    for (const Case& c : cases) {
        HepFrameMaker maker;
        ASSERT_TRUE(maker.Make(SampleRecord(c.v6, c.protocol, c.payload), 0, 0)) << c.name;
        const QvrPacket& made = *maker.Packet();
        testsupport::TempPath path;
        {
            testsupport::CaptureFileWriter file(path.str(), 101);
            file.add(Bytes(made.data, made.data + made.length), static_cast<uint32_t>(made.ts_sec),
                     static_cast<uint32_t>(made.ts_usec));
        }
        const auto stored = testsupport::ReadStored(path.str());
        ASSERT_EQ(stored.size(), 1u) << c.name;
        const QvrPacket& read = *stored[0];
        EXPECT_EQ(read.ts_sec, 1700000100) << c.name;
        EXPECT_EQ(read.ts_usec, 999999) << c.name;
        ASSERT_EQ(read.length, made.length) << c.name;
        EXPECT_EQ(Bytes(read.data, read.data + read.length), Bytes(made.data, made.data + made.length)) << c.name;
        const HeaderNode* a = read.head;
        const HeaderNode* b = made.head;
        int nodes = 0;
        for (; a && b; a = a->next, b = b->next, ++nodes) {
            EXPECT_EQ(a->kind, b->kind) << c.name << " node " << nodes;
            EXPECT_EQ(a->offset, b->offset) << c.name << " node " << nodes;
            EXPECT_EQ(a->length, b->length) << c.name << " node " << nodes;
        }
        EXPECT_EQ(a, nullptr) << c.name;
        EXPECT_EQ(b, nullptr) << c.name;
        EXPECT_EQ(nodes, c.payload.empty() ? 2 : 3) << c.name;
        EXPECT_EQ(made.tail->kind, c.payload.empty() ? (c.protocol == 6 ? HN_TCP : HN_UDP)
                                                     : (c.protocol == 6 ? HN_TCP_DATA : HN_UDP_DATA))
            << c.name;
    }
}

TEST(HepFrame, TcpPayloadsFollowOnPerFlow)
{
    HepFrameMaker maker;
    auto sequenceOf = [](const QvrPacket& p, bool v6) {
        const uint8_t* t = p.data + (v6 ? 40 : 20);
        return static_cast<uint32_t>(t[4]) << 24 | t[5] << 16 | t[6] << 8 | t[7];
    };
    ASSERT_TRUE(maker.Make(SampleRecord(false, 6, "12345"), 0, 0));
    const uint32_t first = sequenceOf(*maker.Packet(), false);
    ASSERT_TRUE(maker.Make(SampleRecord(true, 6, "abc"), 0, 0)); // another flow
    ASSERT_TRUE(maker.Make(SampleRecord(false, 6, "678"), 0, 0));
    EXPECT_EQ(sequenceOf(*maker.Packet(), false), first + 5);
}

TEST(HepFrame, PayloadBeyondAnIpv4DatagramIsRefused)
{
    HepFrameMaker maker;
    EXPECT_FALSE(maker.Make(SampleRecord(false, 17, std::string(65535 - 27, 'x')), 0, 0));
    EXPECT_TRUE(maker.Make(SampleRecord(false, 17, std::string(65535 - 28, 'x')), 0, 0));
    EXPECT_TRUE(maker.Make(SampleRecord(true, 17, std::string(65535 - 8, 'x')), 0, 0));
}
