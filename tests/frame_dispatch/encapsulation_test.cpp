// The decoder on cooked, loopback and raw IP links, VLAN tags, GRE, ERSPAN and VXLAN, and
// on later IPv4 fragments: which frames are delivered and with which chain, headers cut
// short at every depth, tags inside tunnels, and allocation failures inside tunnels.
#include <gtest/gtest.h>

#include <algorithm>

#include "allocation_failures.h"
#include "decoded_capture.h"
#include "encapsulation_builder.h"

using namespace testsupport;
using namespace testsupport::encap;

namespace {

// Link types as the capture files carry them (libpcap reports 101 as 12 on Linux).
constexpr uint32_t kNull = 0, kRaw = 101, kLoop = 108, kSll = 113, kRawIpv4 = 228, kRawIpv6 = 229, kSll2 = 276;

// One table row: a frame, the link type it is decoded under, and the exact node chain expected for
// it. The name also serves as the test name and the failure label.
struct EncapCase {
    const char* name;
    Bytes frame;
    std::vector<NodeView> chain; // empty: the frame is not delivered
    // Rows for tag, fragment and tunnel frames omit this field, so they are decoded as Ethernet,
    // the usual pcap link type 1.
    uint32_t linkType = 1;
};

// Googletest finds this overload by argument-dependent lookup and uses it when it prints a
// parameter, so failure messages show the case name instead of a dump of the bytes.
void PrintTo(const EncapCase& c, std::ostream* os) { *os << c.name; }

// Returns a copy of the frame truncated to its first `size` bytes, so a case can end a frame at an
// exact byte. The argument is taken by value, so the caller's bytes stay whole. If `size` exceeded
// the length, resize would pad the copy with zero bytes; every call here passes a smaller size.
Bytes cut(Bytes b, size_t size)
{
    b.resize(size);
    return b;
}

const Bytes kSip = textBytes("INVITE sip:b@x SIP/2.0\r\nCall-ID: c12\r\n\r\n"); // 40 bytes
// The 8-byte UDP header plus the 40-byte SIP text gives 48.
const Bytes kUdpSip = udp(5060, 5060, kSip);                                     // 48 bytes
// The 20-byte IPv4 header without options plus 48 gives 68.
const Bytes kIpUdpSip = ipv4(17, kUdpSip);                                       // 68 bytes
// The 40-byte IPv6 header plus 48 gives 88.
const Bytes kIp6UdpSip = ipv6(17, kUdpSip);                                      // 88 bytes
// The 14-byte Ethernet header plus 68 gives 82.
const Bytes kInnerFrame = ethernet(kEtherIpv4, kIpUdpSip);                       // 82 bytes

// The nodes of kInnerFrame decoded at `at` in a frame that ends with it.
std::vector<NodeView> innerChain(uint32_t at)
{
    // Each node runs to the end of the frame, so the lengths shrink by the size of each header:
    // IPv4 starts 14 bytes in, UDP 20 bytes later and the payload 8 bytes after that. For example,
    // at = 50 gives IPv4 at 64, UDP at 84 and the payload at 92.
    return {{HN_ETHERNET, at, 82}, {HN_IPV4, at + 14, 68}, {HN_UDP, at + 34, 48}, {HN_UDP_DATA, at + 42, 40}};
}

// The nodes of kIpUdpSip at `at`, at the end of the frame.
std::vector<NodeView> ipChain(uint32_t at)
{
    // Same layout without the Ethernet header: UDP starts at at+20 and the payload at at+28, and
    // the lengths are 68, 48 and 40.
    return {{HN_IPV4, at, 68}, {HN_UDP, at + 20, 48}, {HN_UDP_DATA, at + 28, 40}};
}

using testsupport::operator+;

// Concatenates two expected chains, such as a link prefix and ipChain. The using-declaration above
// keeps the Bytes overload from testsupport visible to unqualified lookup beside this one.
std::vector<NodeView> operator+(std::vector<NodeView> a, const std::vector<NodeView>& b)
{
    // `a` is a by-value copy, so appending to it leaves the caller's vector untouched.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<EncapCase> linkCases()
{
    // The cooked v1 header takes 16 bytes (84 = 16 + 68), the v2 header 20 bytes (88) and the
    // loopback family word 4 bytes (72). An unknown protocol or family ends in a DATA node after
    // the link node. The cut rows stop one byte short of a header. For example, 35 = 16 + 19
    // leaves the IPv4 header one byte short, 23 = 4 + 19 does the same after loopback, and 15, 19
    // and 3 bytes fall short of the link headers. A link header with nothing after it is not
    // delivered. The IPv4-only and IPv6-only raw link types drop a packet of the other version
    // entirely.
    return {
        // Linux cooked capture v1.
        {"sll_ipv4_udp", sll(kEtherIpv4, kIpUdpSip), std::vector<NodeView>{{HN_LINUX_SLL, 0, 84}} + ipChain(16), kSll},
        {"sll_ipv6_udp", sll(kEtherIpv6, kIp6UdpSip),
         {{HN_LINUX_SLL, 0, 104}, {HN_IPV6, 16, 88}, {HN_UDP, 56, 48}, {HN_UDP_DATA, 64, 40}}, kSll},
        {"sll_arp", sll(kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 2})), {{HN_LINUX_SLL, 0, 44}, {HN_ARP, 16, 28}},
         kSll},
        {"sll_unknown_protocol", sll(0x0004, filler(10)), {{HN_LINUX_SLL, 0, 26}, {HN_DATA, 16, 10}}, kSll},
        {"sll_tagged", sll(kEtherVlan, vlanTag(7, kEtherIpv4) + kIpUdpSip),
         std::vector<NodeView>{{HN_LINUX_SLL, 0, 88}, {HN_VLAN, 16, 4}} + ipChain(20), kSll},
        {"sll_15_bytes", filler(15), {}, kSll},
        {"sll_header_only", sll(kEtherIpv4, {}), {}, kSll},
        {"sll_ipv4_cut", cut(sll(kEtherIpv4, kIpUdpSip), 35), {}, kSll},
        // Linux cooked capture v2.
        {"sll2_ipv4_udp", sll2(kEtherIpv4, kIpUdpSip), std::vector<NodeView>{{HN_LINUX_SLL2, 0, 88}} + ipChain(20),
         kSll2},
        {"sll2_ipv6_udp", sll2(kEtherIpv6, kIp6UdpSip),
         {{HN_LINUX_SLL2, 0, 108}, {HN_IPV6, 20, 88}, {HN_UDP, 60, 48}, {HN_UDP_DATA, 68, 40}}, kSll2},
        {"sll2_two_tags", sll2(kEtherQinQ, vlanTag(100, kEtherVlan) + vlanTag(200, kEtherIpv4) + kIpUdpSip),
         std::vector<NodeView>{{HN_LINUX_SLL2, 0, 96}, {HN_VLAN, 20, 4}, {HN_VLAN, 24, 4}} + ipChain(28), kSll2},
        {"sll2_unknown_protocol", sll2(0x0001, filler(3)), {{HN_LINUX_SLL2, 0, 23}, {HN_DATA, 20, 3}}, kSll2},
        {"sll2_19_bytes", filler(19), {}, kSll2},
        {"sll2_header_only", sll2(kEtherIpv6, {}), {}, kSll2},
        // BSD loopback: the family in either byte order, on both link types.
        {"null_inet_little_endian", loopback(2, kIpUdpSip, false),
         std::vector<NodeView>{{HN_LOOPBACK, 0, 72}} + ipChain(4), kNull},
        {"null_inet_big_endian", loopback(2, kIpUdpSip, true), std::vector<NodeView>{{HN_LOOPBACK, 0, 72}} + ipChain(4),
         kNull},
        {"loop_inet_big_endian", loopback(2, kIpUdpSip, true), std::vector<NodeView>{{HN_LOOPBACK, 0, 72}} + ipChain(4),
         kLoop},
        {"loop_inet_little_endian", loopback(2, kIpUdpSip, false),
         std::vector<NodeView>{{HN_LOOPBACK, 0, 72}} + ipChain(4), kLoop},
        {"null_inet6_linux", loopback(10, kIp6UdpSip, false),
         {{HN_LOOPBACK, 0, 92}, {HN_IPV6, 4, 88}, {HN_UDP, 44, 48}, {HN_UDP_DATA, 52, 40}}, kNull},
        {"null_inet6_bsd", loopback(24, kIp6UdpSip, false),
         {{HN_LOOPBACK, 0, 92}, {HN_IPV6, 4, 88}, {HN_UDP, 44, 48}, {HN_UDP_DATA, 52, 40}}, kNull},
        {"null_inet6_freebsd", loopback(28, kIp6UdpSip, true),
         {{HN_LOOPBACK, 0, 92}, {HN_IPV6, 4, 88}, {HN_UDP, 44, 48}, {HN_UDP_DATA, 52, 40}}, kNull},
        {"loop_inet6_darwin", loopback(30, kIp6UdpSip, true),
         {{HN_LOOPBACK, 0, 92}, {HN_IPV6, 4, 88}, {HN_UDP, 44, 48}, {HN_UDP_DATA, 52, 40}}, kLoop},
        {"null_unknown_family", loopback(7, filler(20), false), {{HN_LOOPBACK, 0, 24}, {HN_DATA, 4, 20}}, kNull},
        {"null_zero_family", loopback(0, filler(20)), {{HN_LOOPBACK, 0, 24}, {HN_DATA, 4, 20}}, kNull},
        {"null_3_bytes", Bytes{2, 0, 0}, {}, kNull},
        {"null_family_only", loopback(2, {}, false), {}, kNull},
        {"loop_ipv4_cut", cut(loopback(2, kIpUdpSip), 23), {}, kLoop},
        // Raw IP: no link node.
        {"raw_ipv4", kIpUdpSip, ipChain(0), kRaw},
        {"raw_ipv6", kIp6UdpSip, {{HN_IPV6, 0, 88}, {HN_UDP, 40, 48}, {HN_UDP_DATA, 48, 40}}, kRaw},
        {"raw_unknown_version", Bytes{0x50} + filler(30), {{HN_DATA, 0, 31}}, kRaw},
        {"raw_ipv4_19_bytes", cut(kIpUdpSip, 19), {}, kRaw},
        {"raw_empty", {}, {}, kRaw},
        {"raw_ipv4_link_type", kIpUdpSip, ipChain(0), kRawIpv4},
        {"raw_ipv4_link_type_with_ipv6", kIp6UdpSip, {}, kRawIpv4},
        {"raw_ipv6_link_type", kIp6UdpSip, {{HN_IPV6, 0, 88}, {HN_UDP, 40, 48}, {HN_UDP_DATA, 48, 40}}, kRawIpv6},
        {"raw_ipv6_link_type_with_ipv4", kIpUdpSip, {}, kRawIpv6},
    };
}

std::vector<EncapCase> tagCases()
{
    // Each tag adds 4 bytes after the 14-byte Ethernet header, so one tag puts IPv4 at 18 (86 = 14
    // + 4 + 68). Three tags put IPv6 at 26. In tag_then_unknown_type the 10 filler bytes supply
    // both the tag and the 6 data bytes. The cut rows are not delivered. For example, 20 = 14 + 4
    // + 2 ends inside the second tag, and 37 = 18 + 19 ends inside the IPv4 header. A tag with
    // nothing behind it is not delivered either.
    return {
        {"one_tag", taggedEthernet({42}, kEtherIpv4, kIpUdpSip),
         std::vector<NodeView>{{HN_ETHERNET, 0, 86}, {HN_VLAN, 14, 4}} + ipChain(18)},
        {"service_and_customer_tag", taggedEthernet({10, 20}, kEtherIpv4, kIpUdpSip, kEtherQinQ),
         std::vector<NodeView>{{HN_ETHERNET, 0, 90}, {HN_VLAN, 14, 4}, {HN_VLAN, 18, 4}} + ipChain(22)},
        {"pre_standard_service_tag", taggedEthernet({10, 20}, kEtherIpv4, kIpUdpSip, 0x9100),
         std::vector<NodeView>{{HN_ETHERNET, 0, 90}, {HN_VLAN, 14, 4}, {HN_VLAN, 18, 4}} + ipChain(22)},
        {"three_tags_then_ipv6", taggedEthernet({1, 2, 4095}, kEtherIpv6, kIp6UdpSip),
         {{HN_ETHERNET, 0, 114}, {HN_VLAN, 14, 4}, {HN_VLAN, 18, 4}, {HN_VLAN, 22, 4}, {HN_IPV6, 26, 88},
          {HN_UDP, 66, 48}, {HN_UDP_DATA, 74, 40}}},
        {"tag_then_arp", taggedEthernet({5}, kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 2})),
         {{HN_ETHERNET, 0, 46}, {HN_VLAN, 14, 4}, {HN_ARP, 18, 28}}},
        {"tag_then_unknown_type", ethernet(kEtherVlan, filler(10)),
         {{HN_ETHERNET, 0, 24}, {HN_VLAN, 14, 4}, {HN_DATA, 18, 6}}},
        {"tag_then_length_field", taggedEthernet({5}, 0x0040, filler(20)),
         {{HN_ETHERNET, 0, 38}, {HN_VLAN, 14, 4}, {HN_DATA, 18, 20}}},
        {"tag_3_bytes", ethernet(kEtherVlan, Bytes{0, 5, 8}), {}},
        {"tag_only", ethernet(kEtherVlan, vlanTag(5, kEtherIpv4)), {}},
        {"second_tag_cut", cut(taggedEthernet({10, 20}, kEtherIpv4, kIpUdpSip), 20), {}},
        {"tagged_ipv4_cut", cut(taggedEthernet({42}, kEtherIpv4, kIpUdpSip), 37), {}},
    };
}

std::vector<EncapCase> fragmentCases()
{
    // The same 68-byte IPv4/UDP packet as kIpUdpSip. Each row below rewrites only its fragment
    // word.
    const Bytes udpPacket = ipv4(17, kUdpSip);
    // A nonzero fragment offset stops decoding after the IPv4 header and any options. The rest
    // becomes one DATA node, for example 48 bytes at 34, even when the protocol is TCP or GRE.
    // Offset zero is decoded onwards with the More Fragments bit (0x2000) or the Don't Fragment
    // bit (0x4000) set. 0x1FFF is the largest 13-bit offset. In the options row the 8-byte options
    // node moves DATA to 42. A later fragment with no payload bytes is not delivered.
    return {
        {"later_fragment_is_data", ethernet(kEtherIpv4, withFragmentWord(udpPacket, 185)),
         {{HN_ETHERNET, 0, 82}, {HN_IPV4, 14, 68}, {HN_DATA, 34, 48}}},
        {"last_fragment_is_data", ethernet(kEtherIpv4, withFragmentWord(udpPacket, 1)),
         {{HN_ETHERNET, 0, 82}, {HN_IPV4, 14, 68}, {HN_DATA, 34, 48}}},
        {"later_fragment_with_more_fragments_is_data", ethernet(kEtherIpv4, withFragmentWord(udpPacket, 0x2000 | 3)),
         {{HN_ETHERNET, 0, 82}, {HN_IPV4, 14, 68}, {HN_DATA, 34, 48}}},
        {"later_fragment_of_tcp_is_data", ethernet(kEtherIpv4, withFragmentWord(ipv4(6, tcp(1, 2, filler(8))), 0x1FFF)),
         {{HN_ETHERNET, 0, 62}, {HN_IPV4, 14, 48}, {HN_DATA, 34, 28}}},
        {"later_fragment_with_options",
         ethernet(kEtherIpv4, withFragmentWord(ipv4(17, kUdpSip, {10, 0, 0, 1}, {10, 0, 0, 2}, 2), 20)),
         {{HN_ETHERNET, 0, 90}, {HN_IPV4, 14, 76}, {HN_IPV4_OPTIONS, 34, 8}, {HN_DATA, 42, 48}}},
        {"later_fragment_without_data", ethernet(kEtherIpv4, withFragmentWord(ipv4(17, {}), 100)), {}},
        {"first_fragment_decoded_onwards", ethernet(kEtherIpv4, withFragmentWord(udpPacket, 0x2000)),
         std::vector<NodeView>{{HN_ETHERNET, 0, 82}} + ipChain(14)},
        {"dont_fragment_decoded_onwards", ethernet(kEtherIpv4, withFragmentWord(udpPacket, 0x4000)),
         std::vector<NodeView>{{HN_ETHERNET, 0, 82}} + ipChain(14)},
        {"later_fragment_of_gre_is_data", ethernet(kEtherIpv4, withFragmentWord(ipv4(47, gre(kEtherIpv4, kIpUdpSip)), 9)),
         {{HN_ETHERNET, 0, 106}, {HN_IPV4, 14, 92}, {HN_DATA, 34, 72}}},
    };
}

std::vector<EncapCase> tunnelCases()
{
    // The 4-byte base GRE header plus 68.
    const Bytes greIp = gre(kEtherIpv4, kIpUdpSip);                         // 72 bytes
    const Bytes erspanII = gre(kGreErspan2, erspan2(5, kInnerFrame), kGreSequence); // 8 + 8 + 82
    const Bytes erspanIII = gre(kGreErspan3, erspan3(9, kInnerFrame));              // 4 + 12 + 82
    const Bytes vxlanUdp = udp(49152, kVxlanPort, vxlan(5000, kInnerFrame));        // 8 + 8 + 82
    // With all three optional GRE fields, the header grows to 16 bytes, so the GRE node is 84 long
    // and the inner IPv4 starts at 34 + 16 = 50. A key alone gives 8 bytes, putting the inner IPv6
    // at 62. Version 1 and source routing keep the GRE node but turn the rest into DATA. The
    // sequence flag decides whether an ERSPAN node is present: without it the mirrored Ethernet
    // follows GRE directly at 38. Type 3 is 12 bytes, or 20 with the platform subheader. Cuts land
    // inside a header, for example erspan_type_2_cut at 15 = 8 + 7, or vxlan_inner_udp_cut at 16 +
    // 34 + 7, inside the inner UDP header.
    return {
        // GRE.
        {"gre_ipv4_in_ipv4", ethernet(kEtherIpv4, ipv4(47, greIp)),
         std::vector<NodeView>{{HN_ETHERNET, 0, 106}, {HN_IPV4, 14, 92}, {HN_GRE, 34, 72}} + ipChain(38)},
        {"gre_key_sequence_checksum",
         ethernet(kEtherIpv4, ipv4(47, gre(kEtherIpv4, kIpUdpSip, kGreChecksum | kGreKey | kGreSequence))),
         std::vector<NodeView>{{HN_ETHERNET, 0, 118}, {HN_IPV4, 14, 104}, {HN_GRE, 34, 84}} + ipChain(50)},
        {"gre_ipv6_in_ipv6", ethernet(kEtherIpv6, ipv6(47, gre(kEtherIpv6, kIp6UdpSip, kGreKey))),
         {{HN_ETHERNET, 0, 150}, {HN_IPV6, 14, 136}, {HN_GRE, 54, 96}, {HN_IPV6, 62, 88}, {HN_UDP, 102, 48},
          {HN_UDP_DATA, 110, 40}}},
        {"gre_after_ipv6_extension", ethernet(kEtherIpv6, ipv6(60, ipv6Extension(47, 0) + greIp)),
         std::vector<NodeView>{{HN_ETHERNET, 0, 134}, {HN_IPV6, 14, 120}, {HN_IPV6_DSTOPTS, 54, 8}, {HN_GRE, 62, 72}} +
             ipChain(66)},
        {"gre_bridged_ethernet", ethernet(kEtherIpv4, ipv4(47, gre(kGreBridging, kInnerFrame))),
         std::vector<NodeView>{{HN_ETHERNET, 0, 120}, {HN_IPV4, 14, 106}, {HN_GRE, 34, 86}} + innerChain(38)},
        {"gre_bridged_tagged_frame",
         ethernet(kEtherIpv4, ipv4(47, gre(kGreBridging, taggedEthernet({300}, kEtherIpv4, kIpUdpSip)))),
         std::vector<NodeView>{{HN_ETHERNET, 0, 124}, {HN_IPV4, 14, 110}, {HN_GRE, 34, 90}, {HN_ETHERNET, 38, 86},
                               {HN_VLAN, 52, 4}} +
             ipChain(56)},
        {"gre_over_cooked_link", sll(kEtherIpv4, ipv4(47, greIp)),
         std::vector<NodeView>{{HN_LINUX_SLL, 0, 108}, {HN_IPV4, 16, 92}, {HN_GRE, 36, 72}} + ipChain(40), kSll},
        {"gre_unknown_protocol", ethernet(kEtherIpv4, ipv4(47, gre(0x880B, filler(6)))),
         {{HN_ETHERNET, 0, 44}, {HN_IPV4, 14, 30}, {HN_GRE, 34, 10}, {HN_DATA, 38, 6}}},
        {"gre_version_1_is_data", ethernet(kEtherIpv4, ipv4(47, Bytes{0x30, 0x01, 0x88, 0x0B, 0, 4, 0, 1, 0, 0, 0, 9} +
                                                                    filler(4))),
         {{HN_ETHERNET, 0, 50}, {HN_IPV4, 14, 36}, {HN_GRE, 34, 16}, {HN_DATA, 46, 4}}},
        {"gre_source_routing_is_data", ethernet(kEtherIpv4, ipv4(47, gre(kEtherIpv4, filler(24), kGreRouting))),
         {{HN_ETHERNET, 0, 66}, {HN_IPV4, 14, 52}, {HN_GRE, 34, 32}, {HN_DATA, 42, 24}}},
        {"gre_3_bytes", ethernet(kEtherIpv4, ipv4(47, Bytes{0, 0, 8})), {}},
        {"gre_key_cut", ethernet(kEtherIpv4, ipv4(47, cut(gre(kEtherIpv4, {}, kGreKey), 7))), {}},
        {"gre_without_payload", ethernet(kEtherIpv4, ipv4(47, gre(kEtherIpv4, {}))), {}},
        {"gre_inner_ipv4_cut", ethernet(kEtherIpv4, ipv4(47, cut(greIp, 23))), {}},
        // ERSPAN.
        {"erspan_type_2", ethernet(kEtherIpv4, ipv4(47, erspanII)),
         std::vector<NodeView>{{HN_ETHERNET, 0, 132}, {HN_IPV4, 14, 118}, {HN_GRE, 34, 98}, {HN_ERSPAN, 42, 8}} +
             innerChain(50)},
        {"erspan_type_1_has_no_header", ethernet(kEtherIpv4, ipv4(47, gre(kGreErspan2, kInnerFrame))),
         std::vector<NodeView>{{HN_ETHERNET, 0, 120}, {HN_IPV4, 14, 106}, {HN_GRE, 34, 86}} + innerChain(38)},
        {"erspan_type_3", ethernet(kEtherIpv4, ipv4(47, erspanIII)),
         std::vector<NodeView>{{HN_ETHERNET, 0, 132}, {HN_IPV4, 14, 118}, {HN_GRE, 34, 98}, {HN_ERSPAN, 38, 12}} +
             innerChain(50)},
        {"erspan_type_3_platform_subheader",
         ethernet(kEtherIpv4, ipv4(47, gre(kGreErspan3, erspan3(9, kInnerFrame, true), kGreSequence))),
         std::vector<NodeView>{{HN_ETHERNET, 0, 144}, {HN_IPV4, 14, 130}, {HN_GRE, 34, 110}, {HN_ERSPAN, 42, 20}} +
             innerChain(62)},
        {"erspan_type_3_ip_frame_is_data", ethernet(kEtherIpv4, ipv4(47, gre(kGreErspan3, erspan3(9, kIpUdpSip, false, 2)))),
         {{HN_ETHERNET, 0, 118}, {HN_IPV4, 14, 104}, {HN_GRE, 34, 84}, {HN_ERSPAN, 38, 12}, {HN_DATA, 50, 68}}},
        {"erspan_mirrors_tagged_frame",
         ethernet(kEtherIpv4,
                  ipv4(47, gre(kGreErspan2, erspan2(5, taggedEthernet({7, 8}, kEtherIpv4, kIpUdpSip)), kGreSequence))),
         std::vector<NodeView>{{HN_ETHERNET, 0, 140}, {HN_IPV4, 14, 126}, {HN_GRE, 34, 106}, {HN_ERSPAN, 42, 8},
                               {HN_ETHERNET, 50, 90}, {HN_VLAN, 64, 4}, {HN_VLAN, 68, 4}} +
             ipChain(72)},
        {"erspan_wrong_version_is_data",
         ethernet(kEtherIpv4, ipv4(47, gre(kGreErspan2, erspan3(9, kInnerFrame), kGreSequence))),
         {{HN_ETHERNET, 0, 136}, {HN_IPV4, 14, 122}, {HN_GRE, 34, 102}, {HN_DATA, 42, 94}}},
        {"erspan_type_2_cut", ethernet(kEtherIpv4, ipv4(47, cut(erspanII, 15))), {}},
        {"erspan_type_3_cut", ethernet(kEtherIpv4, ipv4(47, cut(erspanIII, 15))), {}},
        {"erspan_subheader_cut",
         ethernet(kEtherIpv4, ipv4(47, cut(gre(kGreErspan3, erspan3(9, kInnerFrame, true)), 23))), {}},
        {"erspan_mirrored_ethernet_cut", ethernet(kEtherIpv4, ipv4(47, cut(erspanII, 29))), {}},
        // VXLAN.
        {"vxlan", ethernet(kEtherIpv4, ipv4(17, vxlanUdp)),
         std::vector<NodeView>{{HN_ETHERNET, 0, 132}, {HN_IPV4, 14, 118}, {HN_UDP, 34, 98}, {HN_VXLAN, 42, 8}} +
             innerChain(50)},
        {"vxlan_over_ipv6", ethernet(kEtherIpv6, ipv6(17, vxlanUdp)),
         std::vector<NodeView>{{HN_ETHERNET, 0, 152}, {HN_IPV6, 14, 138}, {HN_UDP, 54, 98}, {HN_VXLAN, 62, 8}} +
             innerChain(70)},
        {"vxlan_inner_tag", ethernet(kEtherIpv4, ipv4(17, udp(1, kVxlanPort, vxlan(1, taggedEthernet({99}, kEtherIpv4, kIpUdpSip))))),
         std::vector<NodeView>{{HN_ETHERNET, 0, 136}, {HN_IPV4, 14, 122}, {HN_UDP, 34, 102}, {HN_VXLAN, 42, 8},
                               {HN_ETHERNET, 50, 86}, {HN_VLAN, 64, 4}} +
             ipChain(68)},
        {"vxlan_in_tagged_frame", taggedEthernet({11}, kEtherIpv4, ipv4(17, vxlanUdp)),
         std::vector<NodeView>{{HN_ETHERNET, 0, 136}, {HN_VLAN, 14, 4}, {HN_IPV4, 18, 118}, {HN_UDP, 38, 98},
                               {HN_VXLAN, 46, 8}} +
             innerChain(54)},
        {"vxlan_in_gre", ethernet(kEtherIpv4, ipv4(47, gre(kEtherIpv4, ipv4(17, vxlanUdp)))),
         std::vector<NodeView>{{HN_ETHERNET, 0, 156}, {HN_IPV4, 14, 142}, {HN_GRE, 34, 122}, {HN_IPV4, 38, 118},
                               {HN_UDP, 58, 98}, {HN_VXLAN, 66, 8}} +
             innerChain(74)},
        {"vxlan_without_i_flag_is_udp_data", ethernet(kEtherIpv4, ipv4(17, udp(1, kVxlanPort, vxlan(1, kInnerFrame, 0)))),
         {{HN_ETHERNET, 0, 132}, {HN_IPV4, 14, 118}, {HN_UDP, 34, 98}, {HN_UDP_DATA, 42, 90}}},
        {"vxlan_source_port_is_udp_data", ethernet(kEtherIpv4, ipv4(17, udp(kVxlanPort, 1, vxlan(1, kInnerFrame)))),
         {{HN_ETHERNET, 0, 132}, {HN_IPV4, 14, 118}, {HN_UDP, 34, 98}, {HN_UDP_DATA, 42, 90}}},
        {"vxlan_port_without_payload", ethernet(kEtherIpv4, ipv4(17, udp(1, kVxlanPort, {}))),
         {{HN_ETHERNET, 0, 42}, {HN_IPV4, 14, 28}, {HN_UDP, 34, 8}}},
        {"vxlan_header_cut", ethernet(kEtherIpv4, ipv4(17, cut(vxlanUdp, 15))), {}},
        {"vxlan_header_only", ethernet(kEtherIpv4, ipv4(17, cut(vxlanUdp, 16))), {}},
        {"vxlan_inner_ethernet_cut", ethernet(kEtherIpv4, ipv4(17, cut(vxlanUdp, 29))), {}},
        {"vxlan_inner_tag_cut",
         ethernet(kEtherIpv4, ipv4(17, cut(udp(1, kVxlanPort, vxlan(1, taggedEthernet({99}, kEtherIpv4, kIpUdpSip))), 33))),
         {}},
        {"vxlan_inner_udp_cut", ethernet(kEtherIpv4, ipv4(17, cut(vxlanUdp, 16 + 34 + 7))), {}},
    };
}

// Every table row runs through the single test below, with its EncapCase as the parameter.
class EncapsulationTable : public ::testing::TestWithParam<EncapCase> {};

TEST_P(EncapsulationTable, DeliversExactlyTheExpectedChain)
{
    const EncapCase& c = GetParam();
    SeenPacket p;
    // p is read afterwards for the delivered chain.
    checkDecodedChain(c.frame, c.linkType, c.chain, p);
    // Rows that expect no delivery have nothing further to check. After a fatal failure inside the
    // helper, p may be incomplete, so the count below would only add noise.
    if (c.chain.empty() || ::testing::Test::HasFatalFailure())
        return;
    // At most one payload node, and it belongs to the innermost transport header.
    const auto payloads = std::count_if(p.chain.begin(), p.chain.end(), [](const NodeView& n) {
        // TCP and UDP payload nodes are counted together. In a VXLAN row, for example, the outer
        // UDP must not carry a payload node once VXLAN is decoded; only the innermost UDP may.
        return n.kind == HN_TCP_DATA || n.kind == HN_UDP_DATA;
    });
    EXPECT_LE(payloads, 1);
}

// The case name becomes the test name suffix, so names must be unique within each table and
// contain only letters, digits and underscores.
auto caseName = [](const auto& info) { return std::string(info.param.name); };

// The four tables share one test body; the prefixes Links, Tags, Fragments and Tunnels group them
// in test output.
INSTANTIATE_TEST_SUITE_P(Links, EncapsulationTable, ::testing::ValuesIn(linkCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Tags, EncapsulationTable, ::testing::ValuesIn(tagCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Fragments, EncapsulationTable, ::testing::ValuesIn(fragmentCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Tunnels, EncapsulationTable, ::testing::ValuesIn(tunnelCases()), caseName);

// Relies on the kinds from HN_LINUX_SLL to HN_VXLAN being numbered contiguously, which
// NewKindsFollowTheClassicCodes pins.
bool isNewKind(int32_t kind) { return kind >= HN_LINUX_SLL && kind <= HN_VXLAN; }

// Every prefix of every frame of the tables: a delivered chain lies inside the frame, and
// a frame cut inside one of the new headers (or inside the GRE header's optional fields)
// is never delivered.
TEST(Encapsulation, FramesCutAtEveryByteStayInsideAndDropCutHeaders)
{
    std::vector<EncapCase> all;
    // Each table is copied into `cases` and appended, so all rows are checked together.
    for (auto cases : {linkCases(), tagCases(), fragmentCases(), tunnelCases()})
        all.insert(all.end(), cases.begin(), cases.end());
    for (const EncapCase& c : all) {
        // Rows that expect no delivery have no full chain to compare prefixes against.
        if (c.chain.empty())
            continue;
        std::vector<Bytes> prefixes;
        // Every strict prefix, from 0 bytes up to one byte short of the frame. An 82-byte frame
        // yields 82 prefixes of lengths 0 to 81.
        for (size_t n = 0; n < c.frame.size(); ++n)
            prefixes.push_back(cut(c.frame, n));
        // All prefixes of a row are decoded as one capture under that row's link type.
        const DecodedCapture decoded = decodeFrames(prefixes, c.linkType);
        // A truncated frame must be dropped silently. missCount is reserved for other losses, such
        // as the allocation failures tested below.
        EXPECT_EQ(decoded.missCount, 0) << c.name;
        for (const SeenPacket& p : decoded.packets) {
            for (const NodeView& n : p.chain)
                ASSERT_LE(uint64_t{n.offset} + n.length, p.bytes.size()) << c.name << " cut to " << p.bytes.size();
            for (const NodeView& n : c.chain) {
                // Only the newer header kinds are checked here; older kinds keep whatever
                // truncation handling they already have.
                if (!isNewKind(n.kind))
                    continue;
                // The header's own size: link headers and GRE reach to the frame's end, so
                // their size is where the next node of the full chain starts.
                uint32_t size = n.length;
                if (n.kind == HN_LINUX_SLL || n.kind == HN_LINUX_SLL2 || n.kind == HN_LOOPBACK || n.kind == HN_GRE) {
                    const auto next = std::find(c.chain.begin(), c.chain.end(), n) + 1;
                    // For example, in gre_ipv4_in_ipv4 the GRE node sits at 34 with length 72, and
                    // the next node starts at 38, so its own size is 4. std::find relies on
                    // NodeView equality and finds this node because offsets differ along a chain.
                    // If the node is last, its length is used.
                    size = next != c.chain.end() ? next->offset - n.offset : n.length;
                }
                // A prefix whose length falls strictly between the header's start and its end must
                // not be delivered. For a tag at 14 of size 4, lengths 15, 16 and 17 are
                // forbidden, while 14 and 18 are left to the decoder.
                EXPECT_FALSE(p.bytes.size() > n.offset && p.bytes.size() < n.offset + size)
                    << c.name << " delivered cut to " << p.bytes.size() << " inside the header of kind " << n.kind;
            }
        }
    }
}

// Pins the new kinds to the values right after HN_UDP_DATA. This keeps the range test in isNewKind
// valid and keeps the older codes unchanged.
TEST(Encapsulation, NewKindsFollowTheClassicCodes)
{
    EXPECT_EQ(HN_UDP_DATA, 25);
    EXPECT_EQ(HN_LINUX_SLL, 26);
    EXPECT_EQ(HN_LINUX_SLL2, 27);
    EXPECT_EQ(HN_LOOPBACK, 28);
    EXPECT_EQ(HN_VLAN, 29);
    EXPECT_EQ(HN_GRE, 30);
    EXPECT_EQ(HN_ERSPAN, 31);
    EXPECT_EQ(HN_VXLAN, 32);
}

// A node that cannot be allocated at any depth of a tunnelled frame drops exactly that
// frame and counts it.
class TunnelAllocationFailure : public ::testing::TestWithParam<int> {};

// The frame nests every tunnel kind at once, so each parameter value can target a different depth
// of one frame.
TEST_P(TunnelAllocationFailure, CountsOneMissAndDeliversTheNextFrame)
{
    const Bytes frame = taggedEthernet(
        {3}, kEtherIpv4,
        ipv4(47, gre(kGreErspan2, erspan2(1, ethernet(kEtherIpv4, ipv4(17, udp(2, kVxlanPort, vxlan(7, kInnerFrame))))),
                     kGreSequence)));
    // Ethernet, tag, IPv4, GRE, ERSPAN, Ethernet, IPv4, UDP, VXLAN, then the inner four.
    constexpr size_t kNodes = 13;
    // The parameter takes one value per node, 0 through 12, and selects which allocation fails.
    quarvel::testing::failNodeAllocations(1, GetParam());
    // Two identical frames: one must be dropped and counted, the other must still be delivered
    // whole, which shows the failure does not carry over.
    const DecodedCapture decoded = decodeFrames({frame, frame});
    // Restored before any assertion, so an ASSERT that returns early cannot leave allocations
    // failing for later tests.
    quarvel::testing::failNodeAllocations(0);
    EXPECT_EQ(decoded.missCount, 1);
    // An ASSERT rather than an EXPECT, because the next line indexes packets[0].
    ASSERT_EQ(decoded.packets.size(), 1u);
    EXPECT_EQ(decoded.packets[0].chain.size(), kNodes);
}

// Range(0, 13) yields 0 to 12, one value per node of kNodes. Changing the frame's depth means
// updating both numbers.
INSTANTIATE_TEST_SUITE_P(AtEveryNode, TunnelAllocationFailure, ::testing::Range(0, 13));

} // namespace
