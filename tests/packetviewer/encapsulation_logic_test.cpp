// Packet list row texts of cooked, loopback and raw IP links, VLAN tags, GRE, ERSPAN and
// VXLAN, and of later IPv4 fragments: frames built in code, read back through the decoder;
// then real captures made here (tcpdump on the "any" device, text2pcap with a chosen link
// type, tunnelled frames written as a capture file) whose addresses and SIP Call-IDs must
// agree with tshark's reading of the same file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_file.h"
#include "tcpdump_capture.h"
#include "encapsulation_builder.h"
#include "frame_builder.h"
#include "loopback_net.h"
#include "packetviewer/packet_row_text.h"
#include "quarvel.h"
#include "capture/quarvel_handles.h"

extern char** environ;

using namespace AnalyzerProject;
using namespace testsupport;
using namespace testsupport::encap;

namespace {

// Capture-file link types used by the cases below. The Ethernet cases write 1 inline, and their
// rows begin with ETH2.
constexpr uint32_t kNull = 0, kRaw = 101, kLoop = 108, kSll = 113, kSll2 = 276;
// The text a row shows for a missing address. TsharkRows uses the same text for frames with
// neither an IPv4 nor an IPv6 address, so the two readings compare equal there.
const char* const kNone = " * ";

// What the list shows for one delivered packet, and the Call-ID of the SIP message in its
// TCP or UDP payload node, if any.
struct SeenRow {
    // Made by MakeRowTexts with the packet's position in delivery order as its row number.
    PacketRowTexts texts;
    // Empty when the packet has no UDP or TCP data node, or when that node has no Call-ID header.
    std::string callId;
};

// Walks the decoded header chain from its head and looks only at the first UDP or TCP data node;
// whether or not that node holds a Call-ID, the search ends there. For kSip, the text after
// "\r\nCall-ID: " up to the next CRLF is "c12".
std::string CallIdOf(const QvrPacket& packet)
{
    for (const HeaderNode* n = packet.head; n; n = n->next) {
        if (n->kind != HN_UDP_DATA && n->kind != HN_TCP_DATA)
            continue;
        // Copies the node's bytes out of the packet at the node's offset and length.
        const std::string payload(reinterpret_cast<const char*>(packet.data) + n->offset, n->length);
        // The leading CRLF keeps the match off the request line, and the header name must appear
        // in exactly this case.
        const std::string name = "\r\nCall-ID: ";
        const size_t at = payload.find(name);
        if (at == std::string::npos)
            return {};
        const size_t start = at + name.size();
        // If no CRLF follows the value, find gives npos, and substr then takes the rest of the
        // payload.
        return payload.substr(start, payload.find("\r\n", start) - start);
    }
    return {};
}

int32_t KeepRow(QvrPacket* packet, void* user)
{
    // `user` is the vector registered in ReadRows, so each row's number is the count of rows kept
    // before it: 0, 1, 2, … in delivery order.
    auto* rows = static_cast<std::vector<SeenRow>*>(user);
    rows->push_back({MakeRowTexts(static_cast<uint32_t>(rows->size()), *packet), CallIdOf(*packet)});
    // Every packet gets the same answer, 0, whatever it holds.
    return 0;
}

std::vector<SeenRow> ReadRows(const std::string& path)
{
    const QuarvelModule module = OpenModule(("file://" + path).c_str(), 0, nullptr);
    if (!module) {
        // The failure is recorded but an empty list is returned, so callers fail on their size
        // checks instead of stopping here.
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    std::vector<SeenRow> rows;
    // The handler fills the local `rows`. The list is returned as soon as dispatch returns, so
    // every packet of the file must have been handed over by then.
    EXPECT_EQ(QvrRegisterHandler(module.get(), KeepRow, &rows), QVR_OK);
    EXPECT_EQ(QvrStartDispatchOfflinePacket(module.get()), QVR_OK);
    return rows;
}

std::vector<SeenRow> DecodeFrames(const std::vector<Bytes>& frames, uint32_t linkType)
{
    // The temporary capture file lives only for this call. Rows keep their own texts and Call-IDs,
    // not pointers into the file.
    TempPath file;
    {
        // The writer sits in its own block so that it is destroyed, and the file finished, before
        // ReadRows opens it. Every frame gets the same timestamp.
        CaptureFileWriter writer(file.str(), linkType);
        for (const Bytes& f : frames)
            writer.add(f, 1000, 1);
    }
    return ReadRows(file.str());
}

std::optional<PacketRowTexts> DecodeRow(const Bytes& frame, uint32_t linkType)
{
    // A frame that is dropped, or split into several rows, yields nullopt, and the caller's ASSERT
    // fails.
    std::vector<SeenRow> rows = DecodeFrames({frame}, linkType);
    if (rows.size() != 1)
        return std::nullopt;
    return rows.front().texts;
}

// SIP payload whose Call-ID is "c12". CallIdOf finds it because the header follows a CRLF.
const Bytes kSip = textBytes("INVITE sip:b@x SIP/2.0\r\nCall-ID: c12\r\n\r\n"); // 40 bytes
const Ipv4 kInnerSrc{192, 168, 7, 1}, kInnerDst{192, 168, 7, 2};
// Protocol 17 is UDP. Its 68 bytes are 40 of SIP, 8 of UDP header and 20 of IPv4 header.
const Bytes kInnerIp = ipv4(17, udp(5060, 5060, kSip), kInnerSrc, kInnerDst); // 68 bytes
// Adding a 14-byte Ethernet header gives 82, which is why the tunnel rows show ETH2,len:82 for the
// inner frame.
const Bytes kInnerFrame = ethernet(kEtherIpv4, kInnerIp);                      // 82 bytes
// The encapsulation text that kInnerIp adds to every row that carries it; Data,len:40 is the SIP
// payload.
const char* const kInnerTexts = "IPv4,id:0;UDP,sport:5060,dport:5060;Data,len:40";

// One frame, the link type it is written with, and the three texts its single row must show.
struct RowCase {
    const char* name;
    Bytes frame;
    uint32_t linkType;
    // Node labels joined by ";", with some labels followed by their fields.
    std::string encapsulation;
    std::string source;
    std::string destination;
};

std::vector<RowCase> RowCases()
{
    // IPv6 addresses appear in rows fully expanded, eight groups of four hex digits, never in the
    // compressed form.
    const Ipv6 v6a = ipv6FromText("2001:db8::a"), v6b = ipv6FromText("fe80::b");
    const char* const v6aText = "2001:0db8:0000:0000:0000:0000:0000:000a";
    const char* const v6bText = "fe80:0000:0000:0000:0000:0000:0000:000b";
    // Destination port 5062 tells the IPv6 rows apart from the IPv4 ones in the UDP text.
    const Bytes ip6 = ipv6(17, udp(5060, 5062, kSip), v6a, v6b);
    const std::string in = kInnerTexts;
    // Length worked for the plain GRE case: 14 Ethernet + 20 outer IPv4 + 4 GRE + 68 inner IPv4
    // gives ETH2,len:106. Each VLAN tag adds 4 bytes, giving 86 for one tag and 90 for two on
    // kInnerIp.
    return {
        // Cooked and loopback headers open the address rule like Ethernet.
        {"cooked v1", sll(kEtherIpv4, kInnerIp), kSll, "SLL;" + in, "192.168.7.1", "192.168.7.2"},
        {"cooked v2 with IPv6", sll2(kEtherIpv6, ip6), kSll2, "SLL2;IPv6;UDP,sport:5060,dport:5062;Data,len:40",
         v6aText, v6bText},
        {"cooked ARP has no address pair", sll(kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 2})), kSll, "SLL;ARP",
         kNone, kNone},
        {"cooked unknown protocol", sll2(0x0004, filler(12)), kSll2, "SLL2;UNKNOWN_TYPE", kNone, kNone},
        {"cooked tag", sll(kEtherVlan, vlanTag(12, kEtherIpv4) + kInnerIp), kSll, "SLL;VLAN,id:12;" + in,
         "192.168.7.1", "192.168.7.2"},
        {"loopback IPv4", loopback(2, kInnerIp, false), kNull, "NULL;" + in, "192.168.7.1", "192.168.7.2"},
        {"loopback IPv6", loopback(30, ip6, true), kLoop, "NULL;IPv6;UDP,sport:5060,dport:5062;Data,len:40", v6aText,
         v6bText},
        {"loopback unknown family", loopback(7, filler(12)), kNull, "NULL;UNKNOWN_TYPE", kNone, kNone},
        // Raw IP: the first node fixes the address kind.
        {"raw IPv4", kInnerIp, kRaw, in, "192.168.7.1", "192.168.7.2"},
        {"raw IPv6", ip6, kRaw, "IPv6;UDP,sport:5060,dport:5062;Data,len:40", v6aText, v6bText},
        {"raw unknown version", Bytes{0x70} + filler(20), kRaw, "UNKNOWN_TYPE", kNone, kNone},
        {"raw IPv4 in IPv4 shows the inner addresses", ipv4(4, kInnerIp, {1, 1, 1, 1}, {2, 2, 2, 2}), kRaw,
         "IPv4,id:0;" + in, "192.168.7.1", "192.168.7.2"},
        // Tags change nothing about the addresses.
        {"tagged frame", taggedEthernet({42}, kEtherIpv4, kInnerIp), 1, "ETH2,len:86;VLAN,id:42;" + in,
         "192.168.7.1", "192.168.7.2"},
        {"two tags and the priority bits", ethernet(kEtherQinQ, vlanTag(4095, kEtherVlan, 7) + vlanTag(1, kEtherIpv4, 5) + kInnerIp),
         1, "ETH2,len:90;VLAN,id:4095;VLAN,id:1;" + in, "192.168.7.1", "192.168.7.2"},
        {"tagged ARP shows MAC addresses", taggedEthernet({3}, kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 2})), 1,
         "ETH2,len:46;VLAN,id:3;ARP", "00:66:77:88:99:aa", "00:11:22:33:44:55"},
        // Tunnels: the first IP header fixes the kind, the innermost of that kind gives
        // the addresses.
        {"GRE", ethernet(kEtherIpv4, ipv4(47, gre(kEtherIpv4, kInnerIp))), 1, "ETH2,len:106;IPv4,id:0;GRE;" + in,
         "192.168.7.1", "192.168.7.2"},
        {"GRE bridging", ethernet(kEtherIpv4, ipv4(47, gre(kGreBridging, kInnerFrame))), 1,
         "ETH2,len:120;IPv4,id:0;GRE;ETH2,len:82;" + in, "192.168.7.1", "192.168.7.2"},
        {"ERSPAN type II", ethernet(kEtherIpv4, ipv4(47, gre(kGreErspan2, erspan2(5, kInnerFrame), kGreSequence))), 1,
         "ETH2,len:132;IPv4,id:0;GRE;ERSPAN;ETH2,len:82;" + in, "192.168.7.1", "192.168.7.2"},
        {"ERSPAN type III", ethernet(kEtherIpv4, ipv4(47, gre(kGreErspan3, erspan3(5, kInnerFrame)))), 1,
         "ETH2,len:132;IPv4,id:0;GRE;ERSPAN;ETH2,len:82;" + in, "192.168.7.1", "192.168.7.2"},
        {"VXLAN", ethernet(kEtherIpv4, ipv4(17, udp(49152, kVxlanPort, vxlan(5000, kInnerFrame)))), 1,
         "ETH2,len:132;IPv4,id:0;UDP,sport:49152,dport:4789;VXLAN,vni:5000;ETH2,len:82;" + in, "192.168.7.1",
         "192.168.7.2"},
        {"VXLAN with the largest VNI and a tag inside",
         ethernet(kEtherIpv4,
                  ipv4(17, udp(1, kVxlanPort, vxlan(0xFFFFFF, taggedEthernet({77}, kEtherIpv4, kInnerIp), 0xFF)))),
         1, "ETH2,len:136;IPv4,id:0;UDP,sport:1,dport:4789;VXLAN,vni:16777215;ETH2,len:86;VLAN,id:77;" + in,
         "192.168.7.1", "192.168.7.2"},
        {"VXLAN carrying ARP keeps the outer IPv4 addresses",
         ethernet(kEtherIpv4, ipv4(17, udp(1, kVxlanPort, vxlan(9, ethernet(kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 2})))))),
         1, "ETH2,len:92;IPv4,id:0;UDP,sport:1,dport:4789;VXLAN,vni:9;ETH2,len:42;ARP", "10.0.0.1", "10.0.0.2"},
        // A later IPv4 fragment is data, whatever its bytes look like.
        {"later IPv4 fragment", ethernet(kEtherIpv4, withFragmentWord(kInnerIp, 185)), 1,
         "ETH2,len:82;IPv4,id:0;UNKNOWN_TYPE", "192.168.7.1", "192.168.7.2"},
    };
}

TEST(EncapsulationRowText, DecodedFramesGiveTheirRowTexts)
{
    // Every case is decoded from its own one-frame capture file, so no case depends on another.
    for (const RowCase& c : RowCases()) {
        SCOPED_TRACE(c.name);
        const std::optional<PacketRowTexts> row = DecodeRow(c.frame, c.linkType);
        // ASSERT leaves the loop at the first case that yields no single row; cases after it are
        // not run.
        ASSERT_TRUE(row) << "frame not delivered";
        EXPECT_EQ(row->encapsulation, c.encapsulation);
        EXPECT_EQ(row->source, c.source);
        EXPECT_EQ(row->destination, c.destination);
    }
}

TEST(EncapsulationRowText, NewKindsHaveTheirLabels)
{
    // Labels of the header kinds the row texts use for cooked, loopback, tag and tunnel headers.
    EXPECT_STREQ(NodeKindLabel(HN_LINUX_SLL), "SLL");
    EXPECT_STREQ(NodeKindLabel(HN_LINUX_SLL2), "SLL2");
    EXPECT_STREQ(NodeKindLabel(HN_LOOPBACK), "NULL");
    EXPECT_STREQ(NodeKindLabel(HN_VLAN), "VLAN");
    EXPECT_STREQ(NodeKindLabel(HN_GRE), "GRE");
    EXPECT_STREQ(NodeKindLabel(HN_ERSPAN), "ERSPAN");
    EXPECT_STREQ(NodeKindLabel(HN_VXLAN), "VXLAN");
    // A kind number just past HN_VXLAN gets the fallback label.
    EXPECT_STREQ(NodeKindLabel(HN_VXLAN + 1), "UNKNOWN_TYPE");
}

// Hand-made chains whose tag and VXLAN fields lie outside the frame print bare labels.
TEST(EncapsulationRowText, FieldsOutsideTheFrameAreLeftOut)
{
    // Ten bytes of filler. Each node's position and size below reach past the end of these bytes,
    // so no field can be read.
    Bytes frame = filler(10);
    // The two VXLAN nodes differ only in position. The second lies near the 32-bit limit, where
    // adding its size to its position wraps around.
    std::vector<HeaderNode> nodes = {{HN_LINUX_SLL, 10, 0, nullptr},
                                     {HN_VLAN, 4, 9, nullptr},
                                     {HN_VXLAN, 8, 4, nullptr},
                                     {HN_VXLAN, 8, 0xFFFFFFFCu, nullptr},
                                     {HN_IPV4, 2, 8, nullptr}};
    // The nodes are chained by pointers into the vector. The vector is not resized afterwards, so
    // the pointers stay valid.
    for (size_t i = 0; i + 1 < nodes.size(); ++i)
        nodes[i].next = &nodes[i + 1];
    // Built by hand rather than decoded. Members not set here stay zero-initialised.
    QvrPacket packet{};
    packet.data = frame.data();
    packet.length = static_cast<uint32_t>(frame.size());
    packet.head = &nodes.front();
    packet.tail = &nodes.back();
    // The IPv4 node is too short to hold its addresses, so both address texts fall back to kNone
    // while the label still appears.
    const PacketRowTexts row = MakeRowTexts(0, packet);
    EXPECT_EQ(row.encapsulation, "SLL;VLAN;VXLAN;VXLAN;IPv4");
    EXPECT_EQ(row.source, kNone);
    EXPECT_EQ(row.destination, kNone);
}

// --- Real captures, read by tshark as well ---------------------------------------------

// Runs `argv` and waits for it; its standard output is kept when `out` is given.
int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr)
{
    // The child's standard output goes to a temporary file when `out` is given and to /dev/null
    // otherwise. Standard error always goes to /dev/null.
    TempPath outFile(".txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out ? outFile.c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp takes non-const char pointers. The strings in `argv` outlive the call, and the
    // list ends with the null pointer exec needs.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // The "p" form searches PATH for args[0], so tools are named without a directory.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A program that cannot be started gives -1, the same as one that does not exit normally.
    if (spawned != 0)
        return -1;
    int status = 0;
    // The output file is read only after the child has exited, so all of its output is there.
    waitpid(pid, &status, 0);
    if (out) {
        std::ifstream in(outFile.str());
        std::stringstream text;
        text << in.rdbuf();
        *out = text.str();
    }
    // A child killed by a signal also gives -1. Otherwise the result is its exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `command -v` exits 0 only when the shell finds the name.
bool HaveProgram(const char* name) { return RunTool({"sh", "-c", std::string("command -v ") + name}) == 0; }

// tshark's addresses (the innermost IP header's) and Call-ID of every frame in `path`,
// written as the list writes them.
struct TsharkRow {
    // Addresses are IPv4 when the frame has any IPv4 header, else IPv6 in the list's expanded
    // form, else kNone.
    std::string source;
    std::string destination;
    std::string callId;
};

// Turns tshark's compressed IPv6 text into the list's form; "::1" becomes
// "0000:0000:0000:0000:0000:0000:0000:0001".
std::string FullIpv6(const std::string& text)
{
    in6_addr a{};
    // Text that does not parse comes back as a marker, so the comparison fails with the bad text
    // shown.
    if (inet_pton(AF_INET6, text.c_str(), &a) != 1)
        return "(not an IPv6 address: " + text + ")";
    // Eight groups of four digits plus seven colons is 39 characters; the 40th byte holds the
    // terminating NUL.
    char out[40];
    // Each group takes 5 bytes at offset 5*g, four hex digits and a colon. The last group has no
    // colon.
    for (int g = 0; g < 8; ++g)
        std::snprintf(out + 5 * g, sizeof out - 5 * g, g < 7 ? "%02x%02x:" : "%02x%02x", a.s6_addr[2 * g],
                      a.s6_addr[2 * g + 1]);
    return out;
}

std::vector<TsharkRow> TsharkRows(const std::string& path)
{
    std::string out;
    // -n turns off name resolution. occurrence=l keeps the last value of each field, so tunnelled
    // frames report their innermost header. Output is one tab-separated line per frame.
    EXPECT_EQ(RunTool({"tshark", "-n", "-r", path, "-T", "fields", "-E", "occurrence=l", "-e", "ip.src", "-e", "ip.dst",
                   "-e", "ipv6.src", "-e", "ipv6.dst", "-e", "sip.Call-ID"},
                  &out),
              0);
    std::vector<TsharkRow> rows;
    std::istringstream lines(out);
    std::string line;
    // One line per frame in file order, matching the order in which ReadRows delivers them.
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t'))
            f.push_back(field);
        // getline yields no field for trailing empty columns, so the list is padded to the five
        // requested fields.
        f.resize(5);
        TsharkRow row;
        // IPv4 wins when a frame has both kinds of address.
        if (!f[0].empty()) {
            row.source = f[0];
            row.destination = f[1];
        } else if (!f[2].empty()) {
            row.source = FullIpv6(f[2]);
            row.destination = FullIpv6(f[3]);
        } else {
            row.source = row.destination = kNone;
        }
        // tshark writes nothing for a frame without SIP, giving an empty Call-ID, the same as
        // CallIdOf.
        row.callId = f[4];
        rows.push_back(row);
    }
    return rows;
}

// Our rows of `path` agree with tshark's, and every packet is there.
void ExpectAgreesWithTshark(const std::string& path, size_t expectedRows, const std::string& firstEncapsulation)
{
    // Both readers must see exactly `expectedRows` frames before any row is compared.
    const std::vector<SeenRow> ours = ReadRows(path);
    const std::vector<TsharkRow> theirs = TsharkRows(path);
    ASSERT_EQ(ours.size(), expectedRows);
    ASSERT_EQ(theirs.size(), expectedRows);
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i) + ": " + ours[i].texts.encapsulation);
        EXPECT_EQ(ours[i].texts.source, theirs[i].source);
        EXPECT_EQ(ours[i].texts.destination, theirs[i].destination);
        EXPECT_EQ(ours[i].callId, theirs[i].callId);
        // Every frame here carries SIP. A non-empty Call-ID keeps a decoder that misses the
        // payload from agreeing with tshark by both being empty.
        EXPECT_FALSE(ours[i].callId.empty());
    }
    if (!ours.empty()) {
        // rfind at position 0 tests that the first row's encapsulation starts with
        // `firstEncapsulation`.
        EXPECT_EQ(ours[0].texts.encapsulation.rfind(firstEncapsulation, 0), 0u) << ours[0].texts.encapsulation;
    }
}

Bytes SipInvite(const std::string& callId)
{
    // The Call-ID is the only part that changes, so each frame is recognised by its Call-ID.
    return textBytes("INVITE sip:bob@example.com SIP/2.0\r\nVia: SIP/2.0/UDP host;branch=z9hG4bK1\r\n"
                     "From: <sip:alice@example.com>;tag=1\r\nTo: <sip:bob@example.com>\r\nCall-ID: " +
                     callId + "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
}

bool SendUdp(int family, const char* address, uint16_t port, const Bytes& payload)
{
    // A new socket for each datagram, closed before returning.
    const int fd = socket(family, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ssize_t sent = -1;
    if (family == AF_INET) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        // The address text is taken as given; the result of inet_pton is not checked.
        inet_pton(AF_INET, address, &to.sin_addr);
        sent = sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } else {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(port);
        inet_pton(AF_INET6, address, &to.sin6_addr);
        sent = sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(fd);
    // True only when the whole payload went out in one datagram.
    return sent == static_cast<ssize_t>(payload.size());
}

// Takes tcpdump's -y link-type name, LINUX_SLL or LINUX_SLL2.
class CookedCapture : public ::testing::TestWithParam<const char*> {};

// `tcpdump -i any` on lo writes Linux cooked frames (v1 or v2 by its -y option): a SIP
// INVITE over IPv4 and one over IPv6 must show their loopback addresses and Call-IDs.
TEST_P(CookedCapture, SipOverLoopbackAgreesWithTshark)
{
    // Capturing on the "any" device needs root, and without root the test is skipped rather than
    // failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "capturing on the any device needs root";
    if (!HaveProgram("tcpdump") || !HaveProgram("tshark"))
        GTEST_SKIP() << "tcpdump or tshark missing";
    const std::string linkType = GetParam();
    // A port found free on loopback, used in the capture filter so unrelated traffic stays out of
    // the file.
    const uint16_t port = freeLoopbackPort(SOCK_DGRAM);
    TcpdumpOnAny tcpdump("udp port " + std::to_string(port), linkType);
    // Datagrams are sent only once tcpdump reports it is listening; anything sent earlier would
    // not be captured.
    const bool listening = tcpdump.WaitListening();
    bool sent = false;
    if (listening) {
        // The IPv4 datagram is sent first, so it is row 0. The Call-IDs carry the link-type name
        // and so differ between the two instances.
        sent = SendUdp(AF_INET, "127.0.0.1", port, SipInvite("cooked-v4-" + linkType)) &&
               SendUdp(AF_INET6, "::1", port, SipInvite("cooked-v6-" + linkType));
        tcpdump.WaitRecords(2);
    }
    // Stopped before any assertion, so the capture ends whatever the outcome and its log is
    // available for the failure message.
    tcpdump.Stop();
    ASSERT_TRUE(listening) << tcpdump.Log();
    ASSERT_TRUE(sent);
    const TempPath& file = tcpdump.File();
    // The first row starts with the cooked label of the version asked for, followed by IPv4.
    ExpectAgreesWithTshark(file.str(), 2, linkType == "LINUX_SLL" ? "SLL;IPv4" : "SLL2;IPv4");
    const std::vector<SeenRow> rows = ReadRows(file.str());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].texts.source, "127.0.0.1");
    // The IPv6 loopback source ::1 in the expanded form.
    EXPECT_EQ(rows[1].texts.source, "0000:0000:0000:0000:0000:0000:0000:0001");
    EXPECT_EQ(rows[0].callId, "cooked-v4-" + linkType);
}

// Each instance is named after its link-type name.
INSTANTIATE_TEST_SUITE_P(Versions, CookedCapture, ::testing::Values("LINUX_SLL", "LINUX_SLL2"),
                         [](const auto& info) { return std::string(info.param); });

// text2pcap turns a hex dump into a capture file of the link type asked for.
std::string HexDump(const std::vector<Bytes>& frames)
{
    // One block per frame. Each line starts with a six-digit hex offset and holds 16 bytes.
    // Offsets restart at 0 for each frame, and frames are separated by a blank line, which is how
    // text2pcap splits the dump into packets.
    std::string text;
    // Large enough for the longest piece written: a newline, six offset digits and a space.
    char line[32];
    for (const Bytes& f : frames) {
        for (size_t i = 0; i < f.size(); ++i) {
            if (i % 16 == 0) {
                std::snprintf(line, sizeof line, "%s%06zx ", i ? "\n" : "", i);
                text += line;
            }
            std::snprintf(line, sizeof line, " %02x", f[i]);
            text += line;
        }
        text += "\n\n";
    }
    return text;
}

// Frames for one text2pcap link type, and the prefix the first row must start with.
struct Text2pcapCase {
    const char* name;
    uint32_t linkType;
    std::vector<Bytes> frames;
    const char* firstEncapsulation;
};

TEST(EncapsulationCaptures, Text2pcapLinkTypesAgreeWithTshark)
{
    if (!HaveProgram("text2pcap") || !HaveProgram("tshark"))
        GTEST_SKIP() << "text2pcap or tshark missing";
    // Every frame carries a SIP INVITE with its own Call-ID, over UDP on IPv4, UDP on IPv6, and
    // TCP on IPv4.
    const Bytes v4 = ipv4(17, udp(5060, 5060, SipInvite("t2p-v4")), {10, 1, 2, 3}, {10, 4, 5, 6});
    const Bytes v6 = ipv6(17, udp(5062, 5060, SipInvite("t2p-v6")), ipv6FromText("2001:db8::5"),
                          ipv6FromText("2001:db8:0:1::6"));
    const Bytes tcpV4 = ipv4(6, tcp(5060, 5060, SipInvite("t2p-tcp")), {172, 16, 0, 9}, {172, 16, 0, 10});
    // Each case's frames fit its link type: only the raw IP case mixes IPv4 and IPv6 without a
    // link header.
    const Text2pcapCase cases[] = {
        {"raw IP", kRaw, {v4, v6, tcpV4}, "IPv4,id:0;UDP"},
        {"IPv4 link", 228, {v4, tcpV4}, "IPv4,id:0;UDP"},
        {"IPv6 link", 229, {v6}, "IPv6;UDP"},
        // The family in the byte order of a little-endian capturing host, and in network
        // order; the IPv6 families of NetBSD/OpenBSD, FreeBSD and Darwin.
        {"null, little-endian", kNull,
         {loopback(2, v4, false), loopback(24, v6, false), loopback(28, v6, false), loopback(30, v6, false)},
         "NULL;IPv4,id:0;UDP"},
        {"null, big-endian", kNull, {loopback(2, v4, true), loopback(30, v6, true)}, "NULL;IPv4,id:0;UDP"},
        {"loop", kLoop, {loopback(2, v4, true), loopback(24, v6, true), loopback(2, tcpV4, true)}, "NULL;IPv4,id:0;UDP"},
    };
    for (const Text2pcapCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The hex dump and the capture file are new for every case.
        TempPath dump(".txt");
        {
            // Closed at the end of its block, before text2pcap reads it.
            std::ofstream out(dump.str());
            out << HexDump(c.frames);
        }
        TempPath file;
        // -F pcap asks for the pcap format, -l sets the link type, and -q quiets the tool.
        ASSERT_EQ(RunTool({"text2pcap", "-q", "-F", "pcap", "-l", std::to_string(c.linkType), dump.str(), file.str()}), 0);
        ExpectAgreesWithTshark(file.str(), c.frames.size(), c.firstEncapsulation);
    }
}

// Tagged and tunnelled frames built here, written as an Ethernet capture: addresses of the
// inner packet and its Call-ID, as tshark reads them.
TEST(EncapsulationCaptures, TaggedAndTunnelledFramesAgreeWithTshark)
{
    // The frames are built here, so only tshark is needed.
    if (!HaveProgram("tshark"))
        GTEST_SKIP() << "tshark missing";
    const Ipv4 outerSrc{198, 51, 100, 1}, outerDst{198, 51, 100, 2};
    // An Ethernet frame holding UDP SIP between the inner addresses, with the Call-ID given.
    const auto inner = [](const char* callId) {
        return ethernet(kEtherIpv4, ipv4(17, udp(5060, 5060, SipInvite(callId)), {10, 9, 8, 7}, {10, 6, 5, 4}));
    };
    // The inner frame of the last VXLAN case, which is carried over outer IPv6.
    const Bytes innerV6 = ethernet(kEtherIpv6, ipv6(17, udp(5060, 5060, SipInvite("vxlan-v6")),
                                                    ipv6FromText("2001:db8::77"), ipv6FromText("2001:db8::88")));
    // Frames in order: one tag, two tags, GRE with a key, GRE bridging, ERSPAN type II and III,
    // VXLAN, VXLAN with a tag inside, and VXLAN over IPv6.
    const std::vector<Bytes> frames = {
        taggedEthernet({100}, kEtherIpv4, ipv4(17, udp(5060, 5060, SipInvite("one-tag")), {10, 9, 8, 7}, {10, 6, 5, 4})),
        taggedEthernet({100, 200}, kEtherIpv4, ipv4(17, udp(5060, 5060, SipInvite("two-tags")), {10, 9, 8, 7}, {10, 6, 5, 4}),
                       kEtherQinQ),
        ethernet(kEtherIpv4, ipv4(47, gre(kEtherIpv4, ipv4(17, udp(5060, 5060, SipInvite("gre")), {10, 9, 8, 7},
                                                           {10, 6, 5, 4}),
                                          kGreKey),
                                  outerSrc, outerDst)),
        ethernet(kEtherIpv4, ipv4(47, gre(kGreBridging, inner("gre-bridged")), outerSrc, outerDst)),
        ethernet(kEtherIpv4,
                 ipv4(47, gre(kGreErspan2, erspan2(12, inner("erspan-2")), kGreSequence), outerSrc, outerDst)),
        ethernet(kEtherIpv4, ipv4(47, gre(kGreErspan3, erspan3(12, inner("erspan-3"))), outerSrc, outerDst)),
        ethernet(kEtherIpv4,
                 ipv4(17, udp(40000, kVxlanPort, vxlan(4242, inner("vxlan"))), outerSrc, outerDst)),
        ethernet(kEtherIpv4, ipv4(17, udp(40000, kVxlanPort,
                                         vxlan(4242, taggedEthernet({55}, kEtherIpv4,
                                                                    ipv4(17, udp(5060, 5060, SipInvite("vxlan-tagged")),
                                                                         {10, 9, 8, 7}, {10, 6, 5, 4})))),
                                  outerSrc, outerDst)),
        ethernet(kEtherIpv6, ipv6(17, udp(40000, kVxlanPort, vxlan(1, innerV6)), ipv6FromText("2001:db8::1"),
                                  ipv6FromText("2001:db8::2"))),
    };
    TempPath file;
    {
        CaptureFileWriter writer(file.str(), 1);
        // Each frame gets its own second, starting at 100.
        uint32_t sec = 100;
        for (const Bytes& f : frames)
            writer.add(f, sec++, 0);
    }
    // The first frame is tagged Ethernet, so only the ETH2 prefix is checked; its length differs
    // from frame to frame.
    ExpectAgreesWithTshark(file.str(), frames.size(), "ETH2,len:");
}

} // namespace
