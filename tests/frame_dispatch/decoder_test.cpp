// The header chain decoder, frame by frame: which frames are delivered and with which
// chain, read from capture files through a real module.
#include <gtest/gtest.h>

#include "allocation_failures.h"
#include "decoded_capture.h"

using namespace testsupport;

namespace {

// One table row: a frame, the link type it is written under, and the chain it must produce. Link
// type 1 is the type whose frames decode from an Ethernet header in these cases.
struct DecoderCase {
    const char* name;
    Bytes frame;
    std::vector<NodeView> chain; // empty: the frame is not delivered
    uint32_t linkType = 1;
};

// Wrap a payload in an IP header, then an Ethernet header carrying the matching EtherType.
Bytes ipv4Frame(uint8_t protocol, const Bytes& payload) { return ethernet(kEtherIpv4, ipv4(protocol, payload)); }
Bytes ipv6Frame(uint8_t nextHeader, const Bytes& payload) { return ethernet(kEtherIpv6, ipv6(nextHeader, payload)); }
// Shortens the bytes to size, giving frames truncated below what their own headers announce.
Bytes cut(Bytes b, size_t size)
{
    b.resize(size);
    return b;
}
// Overwrites one byte. Offset 14 is the first IP byte and holds the version nibble; offset 18 is
// the high byte of the IPv6 payload length.
Bytes withByte(Bytes b, size_t at, uint8_t value)
{
    b[at] = value;
    return b;
}

// Hop-by-hop (next header 0) leads to routing (43), then UDP with two payload bytes. That gives
// nodes at 54 (8 bytes), 62 (16 bytes, length unit 1) and 78 (UDP, 10 bytes) in an 88-byte frame:
// six nodes in all with Ethernet, IPv6 and the UDP data.
const Bytes kIpv6ExtensionChain = ipv6Frame(0, ipv6Extension(43, 0) + ipv6Extension(17, 1) + udp(1, 2, {1, 2}));

// Dropped cases: a 14-byte Ethernet frame with nothing after it, while one more byte of unknown
// type gives a 1-byte data node. Also dropped are IP, UDP or TCP headers shorter than their fixed
// size, a wrong version, an IPv4 header length of 0 or 4 words (16 bytes, under the 20 minimum),
// and an IPv6 payload length that disagrees with the bytes present. These whole frames are
// dropped, not delivered in part.
std::vector<DecoderCase> decoderCases()
{
    // Ethernet, IP, UDP and TCP nodes run from their start to the frame's end (UDP at 34 in a
    // 42-byte frame has length 8). VLAN tags, options and IPv6 extension headers cover only their
    // own bytes. Header-length arguments count 32-bit words: IPv4 options 1 gives 4 bytes, TCP 8
    // gives a 32-byte header with 12 option bytes. A later IPv6 fragment (offset 100) stops at its
    // fragment header and needs one byte after it; a first fragment (offset 0) is decoded onwards.
    return {
        // Link layer.
        {"ethernet_13_bytes", Bytes(13), {}},
        {"ethernet_14_bytes_ipv4_type", ethernet(kEtherIpv4, {}), {}},
        {"ethernet_14_bytes_unknown_type", ethernet(0x1234, {}), {}},
        {"ethernet_15_bytes_unknown_type", ethernet(0x1234, {7}), {{HN_ETHERNET, 0, 15}, {HN_DATA, 14, 1}}},
        {"vlan_tag_then_unknown_type", ethernet(0x8100, filler(10)),
         {{HN_ETHERNET, 0, 24}, {HN_VLAN, 14, 4}, {HN_DATA, 18, 6}}},
        {"arp", ethernet(kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 2})), {{HN_ETHERNET, 0, 42}, {HN_ARP, 14, 28}}},
        {"ppp", filler(30), {{HN_PPP, 0, 30}}, 9},
        {"pppoe", filler(30), {{HN_PPPOE, 0, 30}}, 51},
        {"atm", filler(30), {{HN_ATM, 0, 30}}, 11},
        {"fddi", filler(30), {{HN_FDDI, 0, 30}}, 10},
        {"tokenring_type_4", filler(30), {{HN_TOKENRING, 0, 30}}, 4},
        {"ieee80211", filler(30), {{HN_IEEE80211, 0, 30}}, 105},
        {"ieee8025_type_6_is_data", filler(30), {{HN_DATA, 0, 30}}, 6},
        {"unknown_link_type", filler(30), {{HN_DATA, 0, 30}}, 147},
        {"empty_frame_on_ppp", {}, {}, 9},
        // IPv4.
        {"udp_without_payload", ipv4Frame(17, udp(1, 2, {})), {{HN_ETHERNET, 0, 42}, {HN_IPV4, 14, 28}, {HN_UDP, 34, 8}}},
        {"udp_one_payload_byte", ipv4Frame(17, udp(1, 2, {9})),
         {{HN_ETHERNET, 0, 43}, {HN_IPV4, 14, 29}, {HN_UDP, 34, 9}, {HN_UDP_DATA, 42, 1}}},
        {"udp_under_8_bytes", ipv4Frame(17, filler(7)), {}},
        {"ipv4_options", ethernet(kEtherIpv4, ipv4(17, udp(1, 2, {1, 2}), {10, 0, 0, 1}, {10, 0, 0, 2}, 1)),
         {{HN_ETHERNET, 0, 48}, {HN_IPV4, 14, 34}, {HN_IPV4_OPTIONS, 34, 4}, {HN_UDP, 38, 10}, {HN_UDP_DATA, 46, 2}}},
        {"ipv4_under_20_bytes", ethernet(kEtherIpv4, withByte(filler(19), 0, 0x45)), {}},
        {"ipv4_wrong_version", withByte(ipv4Frame(17, udp(1, 2, {})), 14, 0x55), {}},
        {"ipv4_header_length_0_ip_in_ip", ethernet(kEtherIpv4, ipv4(4, filler(40), {1, 1, 1, 1}, {2, 2, 2, 2}, 0, 0)), {}},
        {"ipv4_header_length_16", ethernet(kEtherIpv4, ipv4(17, udp(1, 2, {}), {1, 1, 1, 1}, {2, 2, 2, 2}, 0, 4)), {}},
        {"icmpv4", ipv4Frame(1, filler(8)), {{HN_ETHERNET, 0, 42}, {HN_IPV4, 14, 28}, {HN_ICMPV4, 34, 8}}},
        {"unknown_ip_protocol", ipv4Frame(253, filler(4)), {{HN_ETHERNET, 0, 38}, {HN_IPV4, 14, 24}, {HN_DATA, 34, 4}}},
        {"ip_in_ip", ipv4Frame(4, ipv4(17, udp(1, 2, {}))),
         {{HN_ETHERNET, 0, 62}, {HN_IPV4, 14, 48}, {HN_IPV4, 34, 28}, {HN_UDP, 54, 8}}},
        {"ipv6_in_ipv4", ipv4Frame(41, ipv6(17, udp(1, 2, {1}))),
         {{HN_ETHERNET, 0, 83}, {HN_IPV4, 14, 69}, {HN_IPV6, 34, 49}, {HN_UDP, 74, 9}, {HN_UDP_DATA, 82, 1}}},
        // TCP.
        {"tcp_without_payload", ipv4Frame(6, tcp(1, 2, {})), {{HN_ETHERNET, 0, 54}, {HN_IPV4, 14, 40}, {HN_TCP, 34, 20}}},
        {"tcp_options_and_payload", ipv4Frame(6, tcp(1, 2, filler(10), 8)),
         {{HN_ETHERNET, 0, 76}, {HN_IPV4, 14, 62}, {HN_TCP, 34, 42}, {HN_TCP_OPTIONS, 54, 12}, {HN_TCP_DATA, 66, 10}}},
        {"tcp_under_20_bytes", ipv4Frame(6, filler(19)), {}},
        {"tcp_options_cut_short_stay_in_frame", ipv4Frame(6, cut(tcp(1, 2, {}, 15), 24)),
         {{HN_ETHERNET, 0, 58}, {HN_IPV4, 14, 44}, {HN_TCP, 34, 24}, {HN_TCP_OPTIONS, 54, 4}}},
        // IPv6 and its extension headers.
        {"ipv6_extension_chain", kIpv6ExtensionChain,
         {{HN_ETHERNET, 0, 88}, {HN_IPV6, 14, 74}, {HN_IPV6_HOPBYHOP, 54, 8}, {HN_IPV6_ROUTING, 62, 16},
          {HN_UDP, 78, 10}, {HN_UDP_DATA, 86, 2}}},
        {"ipv6_without_payload", ipv6Frame(17, {}), {}},
        {"ipv6_payload_length_mismatch", ipv6Frame(17, udp(1, 2, {})) + filler(4, 0), {}},
        {"ipv6_wrong_version", withByte(ipv6Frame(17, udp(1, 2, {})), 14, 0x40), {}},
        {"ipv6_no_next_header", ipv6Frame(59, {0}), {{HN_ETHERNET, 0, 55}, {HN_IPV6, 14, 41}}},
        {"later_fragment_stops_at_fragment_header", ipv6Frame(44, ipv6Fragment(17, 100, false) + Bytes{0x55}),
         {{HN_ETHERNET, 0, 63}, {HN_IPV6, 14, 49}, {HN_IPV6_FRAGMENT, 54, 8}}},
        {"later_fragment_without_following_byte", ipv6Frame(44, ipv6Fragment(17, 100, false)), {}},
        {"first_fragment_decoded_onwards", ipv6Frame(44, ipv6Fragment(17, 0, true) + udp(1, 2, {})),
         {{HN_ETHERNET, 0, 70}, {HN_IPV6, 14, 56}, {HN_IPV6_FRAGMENT, 54, 8}, {HN_UDP, 62, 8}}},
        {"extension_header_ends_at_frame_end", ipv6Frame(60, ipv6Extension(6, 0)), {}},
        {"esp_covers_rest", ipv6Frame(50, filler(16)), {{HN_ETHERNET, 0, 70}, {HN_IPV6, 14, 56}, {HN_ESP, 54, 16}}},
        {"authentication_header_then_tcp", ipv6Frame(51, authenticationHeader(6, 1) + tcp(1, 2, {})),
         {{HN_ETHERNET, 0, 86}, {HN_IPV6, 14, 72}, {HN_AH, 54, 12}, {HN_TCP, 66, 20}}},
        {"icmpv6", ipv6Frame(58, filler(8)), {{HN_ETHERNET, 0, 62}, {HN_IPV6, 14, 48}, {HN_ICMPV6, 54, 8}}},
        {"ipv6_in_ipv6", ipv6Frame(41, ipv6(17, udp(1, 2, {}))),
         {{HN_ETHERNET, 0, 102}, {HN_IPV6, 14, 88}, {HN_IPV6, 54, 48}, {HN_UDP, 94, 8}}},
        {"ipv6_next_header_4_is_data", ipv6Frame(4, filler(20)), {{HN_ETHERNET, 0, 74}, {HN_IPV6, 14, 60}, {HN_DATA, 54, 20}}},
        {"extension_length_past_frame_end", ipv6Frame(0, Bytes{17, 10, 0, 0, 0, 0, 0, 0}), {}},
        {"extension_fixed_fields_past_frame_end", ipv6Frame(0, Bytes{17}), {}},
        {"fragment_header_past_frame_end", ipv6Frame(44, Bytes{17, 0, 0, 0}), {}},
        {"authentication_header_past_frame_end", ipv6Frame(51, Bytes{6, 4, 0, 0, 0, 0, 0, 0}), {}},
    };
}

// Makes gtest print a parameter as its case name alone.
void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.name; }

class DecoderTable : public ::testing::TestWithParam<DecoderCase> {};

// checkDecodedChain also requires a zero miss count, byte-for-byte delivery and every node inside
// the frame.
TEST_P(DecoderTable, DeliversExactlyTheExpectedChain)
{
    const DecoderCase& c = GetParam();
    SeenPacket delivered;
    checkDecodedChain(c.frame, c.linkType, c.chain, delivered);
}

// Each case's name becomes its test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Frames, DecoderTable, ::testing::ValuesIn(decoderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decoder, DeliversFramesInFileOrderWithTheirTimestamps)
{
    // Three frames of different kinds; decodeFrames gives frame i the time 1000 + i seconds and
    // 500 microseconds.
    const std::vector<Bytes> frames = {ipv4Frame(17, udp(1, 2, {1})), ethernet(0x1234, {2, 2}), ipv6Frame(59, {3})};
    const DecodedCapture decoded = decodeFrames(frames);
    ASSERT_EQ(decoded.packets.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(decoded.packets[i].bytes, frames[i]);
        EXPECT_EQ(decoded.packets[i].sec, static_cast<int32_t>(1000 + i));
        EXPECT_EQ(decoded.packets[i].usec, 500);
    }
}

TEST(Decoder, FrameShorterThanOnTheWireUsesTheCapturedBytes)
{
    const Bytes frame = ipv4Frame(17, udp(5060, 5060, filler(18)));
    TempPath file;
    {
        // The record holds the 60-byte frame but claims 1500 bytes on the wire.
        CaptureFileWriter writer(file.str(), 1, 60);
        writer.add(frame, 7, 8, 1500);
    }
    Quarvel* module = nullptr;
    ASSERT_EQ(QvrCreateQuarvel(file.source().c_str(), 0, nullptr, &module), QVR_OK);
    std::vector<NodeView> chain;
    uint32_t length = 0;
    // The handler is a capture-less lambda passed as a plain function pointer, so both outputs
    // travel through its single user pointer.
    struct Seen {
        std::vector<NodeView>* chain;
        uint32_t* length;
    } seen{&chain, &length};
    QvrRegisterHandler(
        module,
        [](QvrPacket* p, void* user) -> int32_t {
            auto* s = static_cast<Seen*>(user);
            *s->length = p->length;
            *s->chain = chainOf(*p);
            return 0;
        },
        &seen);
    QvrStartDispatchOfflinePacket(module);
    QvrDeleteQuarvel(module);
    EXPECT_EQ(length, frame.size());
    // Packet length and node ends follow the 60 captured bytes: IPv4 46 = 60 − 14, UDP 26 = 8 +
    // 18, and 18 data bytes at 42.
    EXPECT_EQ(chain, (std::vector<NodeView>{{HN_ETHERNET, 0, 60}, {HN_IPV4, 14, 46}, {HN_UDP, 34, 26}, {HN_UDP_DATA, 42, 18}}));
}

// Frames cut short by the snapshot length: the record's captured length is below its
// length on the wire. Length fields are judged by the wire length, and the frame is
// decoded as far as the captured bytes go.
struct CutCase {
    const char* name;
    Bytes whole;                 // the frame as it was on the wire
    size_t captured;             // the bytes of it in the record
    std::vector<NodeView> chain; // empty: the frame is not delivered
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

std::vector<CutCase> cutCases()
{
    // A payload of over 400 bytes, so a 200-byte cut always lands inside it, past every header.
    const Bytes sip = textBytes("INVITE sip:2035@[2001:db8:2::33] SIP/2.0\r\n") + filler(400, 'x');
    const Bytes ipv6Sip = ipv6Frame(17, udp(5060, 5060, sip));
    const Bytes ipv4Sip = ipv4Frame(17, udp(5060, 5060, sip));
    // Worked example, ipv6_udp_payload_cut: every node ends at byte 200, giving IPv6 186 = 200 −
    // 14, UDP 146 = 200 − 54 and data 138 = 200 − 62. A cut inside a header keeps the nodes before
    // it: at 58, IPv6 ends with length 44; at 70, the hop-by-hop header ending at 62 stays, but
    // the routing header that would end at 78 does not. A payload length too big even for the wire
    // length, a wrong version, or a cut inside Ethernet's 14 bytes still drops the frame.
    return {
        {"ipv6_udp_payload_cut", ipv6Sip, 200,
         {{HN_ETHERNET, 0, 200}, {HN_IPV6, 14, 186}, {HN_UDP, 54, 146}, {HN_UDP_DATA, 62, 138}}},
        {"ipv6_tcp_payload_cut", ipv6Frame(6, tcp(5060, 5060, sip)), 200,
         {{HN_ETHERNET, 0, 200}, {HN_IPV6, 14, 186}, {HN_TCP, 54, 146}, {HN_TCP_DATA, 74, 126}}},
        {"ipv6_cut_after_the_udp_header", ipv6Sip, 62, {{HN_ETHERNET, 0, 62}, {HN_IPV6, 14, 48}, {HN_UDP, 54, 8}}},
        {"ipv6_cut_in_the_udp_header", ipv6Sip, 58, {{HN_ETHERNET, 0, 58}, {HN_IPV6, 14, 44}}},
        {"ipv6_cut_in_its_fixed_header", ipv6Sip, 40, {{HN_ETHERNET, 0, 40}}},
        {"ipv6_cut_right_behind_its_fixed_header", ipv6Sip, 54, {{HN_ETHERNET, 0, 54}, {HN_IPV6, 14, 40}}},
        {"ipv6_cut_in_an_extension_header", ipv6Frame(0, ipv6Extension(43, 0) + ipv6Extension(17, 1) + udp(1, 2, sip)), 70,
         {{HN_ETHERNET, 0, 70}, {HN_IPV6, 14, 56}, {HN_IPV6_HOPBYHOP, 54, 8}}},
        {"ipv6_payload_length_wrong_for_the_wire_too", withByte(ipv6Sip, 18, 0x7f), 200, {}},
        {"ipv6_in_ipv4_cut", ipv4Frame(41, ipv6(17, udp(1, 2, sip))), 200,
         {{HN_ETHERNET, 0, 200}, {HN_IPV4, 14, 186}, {HN_IPV6, 34, 166}, {HN_UDP, 74, 126}, {HN_UDP_DATA, 82, 118}}},
        {"ipv4_udp_payload_cut", ipv4Sip, 200,
         {{HN_ETHERNET, 0, 200}, {HN_IPV4, 14, 186}, {HN_UDP, 34, 166}, {HN_UDP_DATA, 42, 158}}},
        {"ipv4_cut_in_its_options", ethernet(kEtherIpv4, ipv4(17, udp(1, 2, sip), {10, 0, 0, 1}, {10, 0, 0, 2}, 2)),
         36, {{HN_ETHERNET, 0, 36}, {HN_IPV4, 14, 22}, {HN_IPV4_OPTIONS, 34, 2}}},
        {"ipv4_wrong_version_still_dropped", withByte(ipv4Sip, 14, 0x55), 200, {}},
        {"ethernet_cut_in_its_header", ipv4Sip, 10, {}},
    };
}

class CutFrames : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutFrames, AreDecodedAsFarAsTheCapturedBytesGo)
{
    const CutCase& c = GetParam();
    // The case must really cut the frame, or it would test a whole one.
    ASSERT_LT(c.captured, c.whole.size());
    const Bytes captured = cut(c.whole, c.captured);
    // The wire length is the whole frame's size, so length fields are judged against it rather
    // than against the captured bytes.
    const DecodedCapture decoded = decodeFrames({captured}, 1, {static_cast<uint32_t>(c.whole.size())});
    EXPECT_EQ(decoded.missCount, 0);
    if (c.chain.empty()) {
        EXPECT_TRUE(decoded.packets.empty()) << "frame was delivered";
        return;
    }
    ASSERT_EQ(decoded.packets.size(), 1u);
    EXPECT_EQ(decoded.packets[0].chain, c.chain);
    EXPECT_EQ(decoded.packets[0].bytes, captured);
    for (const NodeView& n : decoded.packets[0].chain)
        EXPECT_LE(uint64_t{n.offset} + n.length, captured.size()) << "node " << n.kind << " reaches past the bytes";
}

INSTANTIATE_TEST_SUITE_P(Frames, CutFrames, ::testing::ValuesIn(cutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame captured whole keeps the exact rules: a short header or an IPv6 payload length
// that does not fill the datagram is not delivered, whatever follows in the file.
TEST(Decoder, WholeFramesKeepTheExactLengthRules)
{
    // Wire lengths of 0 make each record its whole frame. The 200-byte cut now falls short of its
    // IPv6 payload length, byte 18 set to 0x7f breaks the length, and 4 bytes are too few for
    // UDP's 8, so only the intact last frame arrives.
    const Bytes sip = ipv6Frame(17, udp(5060, 5060, filler(300)));
    const DecodedCapture decoded =
        decodeFrames({cut(sip, 200), withByte(sip, 18, 0x7f), ipv6Frame(17, filler(4)), sip}, 1, {0, 0, 0, 0});
    ASSERT_EQ(decoded.packets.size(), 1u);
    EXPECT_EQ(decoded.packets[0].bytes, sip);
}

// A record may give more than 999,999 microseconds: the packet has them carried into its
// seconds.
TEST(Decoder, MicrosecondsBeyondASecondAreCarriedIntoTheSeconds)
{
    TempPath file;
    const Bytes frame = ipv4Frame(17, udp(1, 2, {1}));
    {
        CaptureFileWriter writer(file.str());
        // 1500000 microseconds carry 1 second: 1001 s and 500000 µs. 999999 needs no carry.
        writer.add(frame, 1000, 1500000);
        writer.add(frame, 1000, 999999);
        writer.add(frame, 0xFFFFFFFFu, 2000001); // the unsigned seconds wrap as in the file
    }
    Quarvel* module = nullptr;
    ASSERT_EQ(QvrCreateQuarvel(file.source().c_str(), 0, nullptr, &module), QVR_OK);
    std::vector<std::pair<int32_t, int32_t>> times;
    QvrRegisterHandler(
        module,
        [](QvrPacket* p, void* user) -> int32_t {
            static_cast<std::vector<std::pair<int32_t, int32_t>>*>(user)->emplace_back(p->ts_sec, p->ts_usec);
            return 0;
        },
        &times);
    QvrStartDispatchOfflinePacket(module);
    QvrDeleteQuarvel(module);
    // In the last record 2000001 µs carries 2 seconds, and 0xFFFFFFFF + 2 wraps in 32 bits to 1,
    // leaving 1 µs.
    EXPECT_EQ(times, (std::vector<std::pair<int32_t, int32_t>>{{1001, 500000}, {1000, 999999}, {1, 1}}));
}

TEST(Decoder, LongExtensionChainsKeepEveryNode)
{
    // More nodes than one block of the node pool holds, then an ordinary frame.
    Bytes extensions;
    const int count = 40;
    // Every header but the last names hop-by-hop (0) as its next, keeping the chain going for 40
    // headers; the last names UDP (17).
    for (int i = 0; i < count; ++i)
        extensions = extensions + ipv6Extension(i + 1 < count ? 0 : 17, 0);
    const Bytes longFrame = ipv6Frame(0, extensions + udp(1, 2, {}));
    const DecodedCapture decoded = decodeFrames({longFrame, kIpv6ExtensionChain, longFrame});
    ASSERT_EQ(decoded.packets.size(), 3u);
    const auto& chain = decoded.packets[0].chain;
    // Ethernet, IPv6, 40 extension headers and UDP make 43 nodes. Header i sits at 54 + 8i, and
    // UDP at 54 + 320 = 374; a UDP header with no payload has no data node.
    ASSERT_EQ(chain.size(), size_t{count} + 3);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(chain[i + 2], (NodeView{HN_IPV6_HOPBYHOP, 54u + 8u * i, 8}));
    EXPECT_EQ(chain.back(), (NodeView{HN_UDP, 54u + 8u * count, 8}));
    // The six-node middle frame and the third frame's identical chain check that a long chain
    // leaves nothing behind for later frames.
    EXPECT_EQ(decoded.packets[1].chain.size(), 6u);
    EXPECT_EQ(decoded.packets[2].chain, chain);
}

// A node that cannot be allocated, at any depth, drops exactly that frame and counts it.
class NodeAllocationFailure : public ::testing::TestWithParam<int> {};

TEST_P(NodeAllocationFailure, CountsOneMissAndDeliversNothingOfThatFrame)
{
    // Range(0, 6) gives one parameter per node of the six-node chain. Failures are switched off
    // with 0 right after decoding, so later tests allocate normally.
    quarvel::testing::failNodeAllocations(1, GetParam());
    const DecodedCapture decoded = decodeFrames({kIpv6ExtensionChain, kIpv6ExtensionChain});
    quarvel::testing::failNodeAllocations(0);
    // One frame is dropped and counted; the other arrives with all six nodes, never a partial
    // chain.
    EXPECT_EQ(decoded.missCount, 1);
    ASSERT_EQ(decoded.packets.size(), 1u);
    EXPECT_EQ(decoded.packets[0].chain.size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(AtEveryNode, NodeAllocationFailure, ::testing::Range(0, 6));

TEST(Decoder, MissCountRisesByOnePerFailedFrame)
{
    // With 3 the test expects three of the four frames dropped, each adding one to the miss count,
    // and only one delivered.
    quarvel::testing::failNodeAllocations(3);
    const DecodedCapture decoded =
        decodeFrames({kIpv6ExtensionChain, kIpv6ExtensionChain, kIpv6ExtensionChain, kIpv6ExtensionChain});
    quarvel::testing::failNodeAllocations(0);
    EXPECT_EQ(decoded.missCount, 3);
    EXPECT_EQ(decoded.packets.size(), 1u);
}

} // namespace
