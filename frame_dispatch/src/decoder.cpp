// The header chain decoder: walks a frame from the link layer inwards, appending one node
// per header, and hands the packet to the handlers once the innermost known header is
// reached. A frame that fails a bounds check at any depth is not delivered; one whose node
// cannot be allocated is counted as a miss.
//
// A frame cut short by the snapshot length (fewer bytes captured than it had on the wire)
// is judged by its length on the wire where a header states a length (the IPv6 payload
// length), and decoded as far as the captured bytes go: where they end before a header
// does, the packet is delivered with the chain built so far. No node reaches beyond the
// captured bytes.
#include "quarvel_module.h"

namespace quarvel {

namespace {

enum class Step {
    Ethernet, LinuxSll, LinuxSll2, Loopback, RawIp, Vlan, IPv4, IPv6, Gre, Erspan, Tcp, Udp, Leaf, Data
};
enum class Outcome { Deliver, Drop, Miss, GoOn };

// Link types as the capture library reports them for a source.
constexpr int32_t kLinkNull = 0;        // BSD loopback, family in the capturing host's byte order
constexpr int32_t kLinkEthernet = 1;
constexpr int32_t kLinkRaw = 12;        // raw IP as libpcap names it on Linux
constexpr int32_t kLinkRawFile = 101;   // raw IP as capture files name it
constexpr int32_t kLinkLoop = 108;      // OpenBSD loopback, family in network byte order
constexpr int32_t kLinkLinuxSll = 113;  // Linux cooked capture v1 ("any" device)
constexpr int32_t kLinkIpv4 = 228;
constexpr int32_t kLinkIpv6 = 229;
constexpr int32_t kLinkLinuxSll2 = 276; // Linux cooked capture v2

// Ethertypes that the link steps and GRE share.
constexpr uint16_t kTypeIpv4 = 0x0800;
constexpr uint16_t kTypeArp = 0x0806;
constexpr uint16_t kTypeIpv6 = 0x86DD;
constexpr uint16_t kTypeVlan = 0x8100;      // 802.1Q
constexpr uint16_t kTypeQinQ = 0x88A8;      // 802.1ad service tag
constexpr uint16_t kTypeQinQOld = 0x9100;   // service tag before 802.1ad
constexpr uint16_t kTypeBridging = 0x6558;  // GRE: transparent Ethernet bridging
constexpr uint16_t kTypeErspan2 = 0x88BE;   // GRE: ERSPAN type I (no sequence) or II
constexpr uint16_t kTypeErspan3 = 0x22EB;   // GRE: ERSPAN type III

constexpr uint16_t kVxlanPort = 4789;

// Loopback family values: AF_INET everywhere, AF_INET6 of Linux, NetBSD/OpenBSD, FreeBSD
// and Darwin.
constexpr uint32_t kFamilyInet = 2;
constexpr uint32_t kFamilyInet6Linux = 10;
constexpr uint32_t kFamilyInet6Bsd = 24;
constexpr uint32_t kFamilyInet6FreeBsd = 28;
constexpr uint32_t kFamilyInet6Darwin = 30;

struct Decoding {
    QvrPacket* packet;
    NodePool& pool;
    uint32_t wireLength; // the frame's length on the wire, at least length()

    const uint8_t* bytes() const { return packet->data; }
    uint32_t length() const { return packet->length; }
    bool cut() const { return wireLength > length(); }
    // A header that the captured bytes do not hold: the end of the decoding for a frame
    // cut short, which is delivered as far as it got; a bad frame otherwise.
    Outcome capturedBytesEnd() const { return cut() && packet->head ? Outcome::Deliver : Outcome::Drop; }
    uint16_t be16(uint32_t at) const { return static_cast<uint16_t>(bytes()[at] << 8 | bytes()[at + 1]); }
    uint32_t be32(uint32_t at) const
    {
        return static_cast<uint32_t>(bytes()[at]) << 24 | static_cast<uint32_t>(bytes()[at + 1]) << 16 |
               static_cast<uint32_t>(bytes()[at + 2]) << 8 | bytes()[at + 3];
    }

    bool append(int32_t kind, uint32_t offset, uint32_t length)
    {
        HeaderNode* node = pool.take();
        if (!node)
            return false;
        *node = {kind, length, offset, nullptr};
        (packet->tail ? packet->tail->next : packet->head) = node;
        packet->tail = node;
        return true;
    }
};

Step stepForLinkType(int32_t linkType, int32_t& leafKind)
{
    switch (linkType) {
    case kLinkEthernet: return Step::Ethernet;
    case 9: leafKind = HN_PPP; return Step::Leaf;
    case 51: leafKind = HN_PPPOE; return Step::Leaf;
    case 11: leafKind = HN_ATM; return Step::Leaf;
    case 10: leafKind = HN_FDDI; return Step::Leaf;
    case 4: leafKind = HN_TOKENRING; return Step::Leaf;
    case 105: leafKind = HN_IEEE80211; return Step::Leaf;
    case kLinkNull:
    case kLinkLoop: return Step::Loopback;
    case kLinkRaw:
    case kLinkRawFile: return Step::RawIp;
    case kLinkIpv4: return Step::IPv4;
    case kLinkIpv6: return Step::IPv6;
    case kLinkLinuxSll: return Step::LinuxSll;
    case kLinkLinuxSll2: return Step::LinuxSll2;
    default: return Step::Data;
    }
}

// What follows a link header, a VLAN tag or GRE, by its ethertype. Anything unknown (802.3
// length values included) is data.
Step stepForEthertype(uint16_t type, int32_t& leafKind)
{
    switch (type) {
    case kTypeIpv4: return Step::IPv4;
    case kTypeIpv6: return Step::IPv6;
    case kTypeArp: leafKind = HN_ARP; return Step::Leaf;
    case kTypeVlan:
    case kTypeQinQ:
    case kTypeQinQOld: return Step::Vlan;
    default: return Step::Data;
    }
}

Step stepForIpProtocol(uint8_t protocol, int32_t& leafKind)
{
    switch (protocol) {
    case 1: leafKind = HN_ICMPV4; return Step::Leaf;
    case 4: return Step::IPv4;
    case 6: return Step::Tcp;
    case 17: return Step::Udp;
    case 41: return Step::IPv6;
    case 47: return Step::Gre;
    default: return Step::Data;
    }
}

// IPv6 extension header loop, entered with the cursor just behind the fixed header and
// its next header value. Delivers the chain as it stands (no next header), or answers
// GoOn with the step that decodes what follows at the cursor, or drops the frame.
Outcome walkIpv6Extensions(Decoding& d, uint8_t nh, uint32_t& c, Step& step, int32_t& leafKind)
{
    const uint32_t end = d.length();
    while (c < end) {
        uint32_t size = 0;
        int32_t kind = -1;
        switch (nh) {
        case 0: kind = HN_IPV6_HOPBYHOP; break;
        case 43: kind = HN_IPV6_ROUTING; break;
        case 60: kind = HN_IPV6_DSTOPTS; break;
        case 44: kind = HN_IPV6_FRAGMENT; break;
        case 51: kind = HN_AH; break;
        case 50:
            if (!d.append(HN_ESP, c, end - c))
                return Outcome::Miss;
            nh = 59; // the ESP payload is opaque
            continue;
        case 59: return Outcome::Deliver;
        case 6: step = Step::Tcp; return Outcome::GoOn;
        case 17: step = Step::Udp; return Outcome::GoOn;
        case 58: step = Step::Leaf; leafKind = HN_ICMPV6; return Outcome::GoOn;
        case 41: step = Step::IPv6; return Outcome::GoOn;
        case 47: step = Step::Gre; return Outcome::GoOn;
        default: step = Step::Data; return Outcome::GoOn;
        }
        // An extension header whose fields or length run past the frame is not delivered.
        const uint32_t fixed = kind == HN_IPV6_FRAGMENT ? 8 : 2;
        if (end - c < fixed)
            return d.capturedBytesEnd();
        if (kind == HN_IPV6_FRAGMENT)
            size = 8;
        else if (kind == HN_AH)
            size = 4u * (2u + d.bytes()[c + 1]);
        else
            size = 8u * (1u + d.bytes()[c + 1]);
        if (size > end - c)
            return d.capturedBytesEnd();
        if (!d.append(kind, c, size))
            return Outcome::Miss;
        const uint8_t following = d.bytes()[c];
        if (kind == HN_IPV6_FRAGMENT && (d.be16(c + 2) & 0xFFF8) != 0)
            nh = 59; // a later fragment: its payload cannot be decoded
        else
            nh = following;
        c += size;
    }
    return d.capturedBytesEnd();
}

// GRE header size by its flags (RFC 2784/2890 for version 0, RFC 2637 for version 1; the
// 4 fixed bytes for any other version). Sets `decodable` when the payload that follows the
// header can be decoded by its protocol type: version 0 without source routing.
uint32_t greHeaderSize(uint16_t flags, bool& decodable)
{
    const uint32_t version = flags & 0x0007;
    const bool checksumOrRouting = flags & 0xC000, key = flags & 0x2000, sequence = flags & 0x1000;
    decodable = false;
    if (version == 0) {
        // Source routing (deprecated) puts a list of entries before the payload: not followed.
        decodable = !(flags & 0x4000);
        return 4 + (checksumOrRouting ? 4 : 0) + (key ? 4 : 0) + (sequence ? 4 : 0);
    }
    if (version == 1) // enhanced GRE carries PPP: key always, acknowledgement on flag A
        return 8 + (sequence ? 4 : 0) + ((flags & 0x0080) ? 4 : 0);
    return 4;
}

Outcome walk(Decoding& d, int32_t linkType)
{
    int32_t leafKind = HN_DATA;
    Step step = stepForLinkType(linkType, leafKind);
    uint32_t off = 0;
    const uint32_t end = d.length();
    const uint8_t* b = d.bytes();
    uint32_t erspanVersion = 0; // the ERSPAN header version that GRE's protocol type announced

    for (;;) {
        if (off >= end)
            return d.capturedBytesEnd();
        const uint32_t rest = end - off;
        switch (step) {
        case Step::Leaf:
        case Step::Data:
            return d.append(step == Step::Leaf ? leafKind : HN_DATA, off, rest) ? Outcome::Deliver
                                                                                : Outcome::Miss;
        case Step::Ethernet: {
            if (rest < 14)
                return d.capturedBytesEnd();
            if (!d.append(HN_ETHERNET, off, rest))
                return Outcome::Miss;
            step = stepForEthertype(d.be16(off + 12), leafKind);
            off += 14;
            break;
        }
        case Step::LinuxSll: {
            // Packet type, ARPHRD type, address length, 8 address bytes, protocol.
            if (rest < 16)
                return d.capturedBytesEnd();
            if (!d.append(HN_LINUX_SLL, off, rest))
                return Outcome::Miss;
            step = stepForEthertype(d.be16(off + 14), leafKind);
            off += 16;
            break;
        }
        case Step::LinuxSll2: {
            // Protocol, reserved, interface index, ARPHRD type, packet type, address
            // length, 8 address bytes.
            if (rest < 20)
                return d.capturedBytesEnd();
            if (!d.append(HN_LINUX_SLL2, off, rest))
                return Outcome::Miss;
            step = stepForEthertype(d.be16(off), leafKind);
            off += 20;
            break;
        }
        case Step::Loopback: {
            // The family is written in the byte order of the host that captured; the values
            // are small, so a word whose high half is set was written the other way round.
            if (rest < 4)
                return d.capturedBytesEnd();
            if (!d.append(HN_LOOPBACK, off, rest))
                return Outcome::Miss;
            uint32_t family = d.be32(off);
            if (family & 0xFFFF0000u)
                family = __builtin_bswap32(family);
            switch (family) {
            case kFamilyInet: step = Step::IPv4; break;
            case kFamilyInet6Linux:
            case kFamilyInet6Bsd:
            case kFamilyInet6FreeBsd:
            case kFamilyInet6Darwin: step = Step::IPv6; break;
            default: step = Step::Data; break;
            }
            off += 4;
            break;
        }
        case Step::RawIp:
            // No link header: the version nibble tells the network header.
            step = b[off] >> 4 == 4 ? Step::IPv4 : b[off] >> 4 == 6 ? Step::IPv6 : Step::Data;
            break;
        case Step::Vlan: {
            // Tag control information (priority, DEI, 12-bit VLAN id), then the next type.
            if (rest < 4)
                return d.capturedBytesEnd();
            if (!d.append(HN_VLAN, off, 4))
                return Outcome::Miss;
            step = stepForEthertype(d.be16(off + 2), leafKind);
            off += 4;
            break;
        }
        case Step::IPv4: {
            if (rest < 20)
                return d.capturedBytesEnd();
            if (b[off] >> 4 != 4)
                return Outcome::Drop;
            const uint32_t headerLength = 4u * (b[off] & 0x0F);
            // A header length below 20 would start the next step inside this header
            // (and with protocol 4 decode it again without end).
            if (headerLength < 20)
                return Outcome::Drop;
            if (!d.append(HN_IPV4, off, rest))
                return Outcome::Miss;
            if (headerLength > rest) {
                // Options that the captured bytes end in: those present, and no further.
                if (rest > 20 && d.cut() && !d.append(HN_IPV4_OPTIONS, off + 20, rest - 20))
                    return Outcome::Miss;
                return d.capturedBytesEnd();
            }
            if (headerLength > 20 && !d.append(HN_IPV4_OPTIONS, off + 20, headerLength - 20))
                return Outcome::Miss;
            // Only the first fragment starts with the transport header; the data of a
            // later one is opaque.
            if (d.be16(off + 6) & 0x1FFF)
                step = Step::Data;
            else
                step = stepForIpProtocol(b[off + 9], leafKind);
            off += headerLength;
            break;
        }
        case Step::IPv6: {
            if (rest < 40)
                return d.capturedBytesEnd();
            // The payload length must fill the datagram exactly (Ethernet padding and
            // jumbograms are not decoded); a frame cut short is judged by its wire length.
            const uint32_t datagram = d.cut() ? d.wireLength - off : rest;
            if (b[off] >> 4 != 6 || d.be16(off + 4) != datagram - 40)
                return Outcome::Drop;
            if (!d.append(HN_IPV6, off, rest))
                return Outcome::Miss;
            const uint8_t nextHeader = b[off + 6];
            off += 40;
            const Outcome o = walkIpv6Extensions(d, nextHeader, off, step, leafKind);
            if (o != Outcome::GoOn)
                return o;
            break;
        }
        case Step::Gre: {
            if (rest < 4)
                return d.capturedBytesEnd();
            const uint16_t flags = d.be16(off);
            const uint16_t protocol = d.be16(off + 2);
            bool decodable = false;
            const uint32_t size = greHeaderSize(flags, decodable);
            if (size > rest)
                return d.capturedBytesEnd();
            if (!d.append(HN_GRE, off, rest))
                return Outcome::Miss;
            if (!decodable)
                step = Step::Data;
            else if (protocol == kTypeBridging)
                step = Step::Ethernet;
            else if (protocol == kTypeErspan2 && !(flags & 0x1000))
                step = Step::Ethernet; // ERSPAN type I: the mirrored frame follows GRE directly
            else if (protocol == kTypeErspan2 || protocol == kTypeErspan3) {
                step = Step::Erspan;
                erspanVersion = protocol == kTypeErspan2 ? 1 : 2;
            } else
                step = stepForEthertype(protocol, leafKind);
            off += size;
            break;
        }
        case Step::Erspan: {
            // Version nibble 1: type II, 8 bytes. Version 2: type III, 12 bytes, and an
            // 8-byte platform subheader when its last bit (O) is set; its frame type
            // (FT, 0 for Ethernet) tells what was mirrored.
            // A header of another version is not decoded: what follows GRE is data.
            if (b[off] >> 4 != erspanVersion) {
                step = Step::Data;
                break;
            }
            uint32_t size = erspanVersion == 2 ? 12 : 8;
            if (size > rest)
                return d.capturedBytesEnd();
            bool ethernet = true;
            if (erspanVersion == 2) {
                const uint16_t word = d.be16(off + 10);
                size = (word & 0x0001) ? 20 : 12;
                ethernet = ((word >> 10) & 0x1F) == 0;
                if (size > rest)
                    return d.capturedBytesEnd();
            }
            if (!d.append(HN_ERSPAN, off, size))
                return Outcome::Miss;
            step = ethernet ? Step::Ethernet : Step::Data;
            off += size;
            break;
        }
        case Step::Tcp: {
            if (rest < 20)
                return d.capturedBytesEnd();
            const uint32_t dataOffset = 4u * (b[off + 12] >> 4);
            if (!d.append(HN_TCP, off, rest))
                return Outcome::Miss;
            // Options of a header cut short by the snapshot length are clamped to the
            // bytes present: no node reaches beyond the frame.
            if (dataOffset > 20) {
                const uint32_t options = dataOffset - 20 < rest - 20 ? dataOffset - 20 : rest - 20;
                if (options > 0 && !d.append(HN_TCP_OPTIONS, off + 20, options))
                    return Outcome::Miss;
            }
            if (dataOffset < rest && !d.append(HN_TCP_DATA, off + dataOffset, rest - dataOffset))
                return Outcome::Miss;
            return Outcome::Deliver;
        }
        case Step::Udp:
            if (rest < 8)
                return d.capturedBytesEnd();
            if (!d.append(HN_UDP, off, rest))
                return Outcome::Miss;
            // VXLAN: a payload to the VXLAN port whose first byte has the VNI flag (I) is
            // an 8-byte header and an Ethernet frame, which take the place of the payload
            // node; a header cut short is not delivered.
            if (d.be16(off + 2) == kVxlanPort && rest > 8 && (b[off + 8] & 0x08)) {
                if (rest < 16)
                    return d.capturedBytesEnd();
                if (!d.append(HN_VXLAN, off + 8, 8))
                    return Outcome::Miss;
                step = Step::Ethernet;
                off += 16;
                break;
            }
            if (rest > 8 && !d.append(HN_UDP_DATA, off + 8, rest - 8))
                return Outcome::Miss;
            return Outcome::Deliver;
        }
    }
}

} // namespace

void callHandlers(Quarvel* module, QvrPacket* packet)
{
    module->handlers.call(packet);
}

void decodeFrame(Quarvel* module, QvrPacket* packet, uint32_t wireLength)
{
    const NodePool::Mark start = module->nodes.mark();
    Decoding d{packet, module->nodes, wireLength > packet->length ? wireLength : packet->length};
    switch (walk(d, module->linkType)) {
    case Outcome::Deliver: callHandlers(module, packet); break;
    case Outcome::Miss: ++module->missCount; break;
    case Outcome::Drop:
    case Outcome::GoOn: break;
    }
    module->nodes.release(start);
    packet->head = packet->tail = nullptr;
}

QvrPacket packetRecord(const TsmTime* time, const uint8_t* frame, uint32_t length)
{
    // A capture file may give a record more than 999,999 microseconds: they are carried
    // into the seconds here, once, so that every time made from a packet (the lists, the
    // dumps, a saved file) reads as the same instant. The seconds are unsigned 32-bit, as
    // in the file, and wrap as they do.
    const uint32_t usec = static_cast<uint32_t>(time->usec);
    const uint32_t sec = static_cast<uint32_t>(time->sec) + usec / 1000000u;
    return {static_cast<int32_t>(sec), static_cast<int32_t>(usec % 1000000u), const_cast<uint8_t*>(frame), length,
            nullptr, nullptr};
}

int32_t onFrame(const TsmTime* time, const uint32_t* length, const uint8_t* frame, void* user)
{
    QvrPacket packet = packetRecord(time, frame, *length);
    decodeFrame(static_cast<Quarvel*>(user), &packet, *length);
    return 1;
}

int32_t onDriverFrame(const TsmTime* time, const uint32_t* length, const uint8_t* frame, void* user)
{
    QvrPacket packet = packetRecord(time, frame, length[0]);
    decodeFrame(static_cast<Quarvel*>(user), &packet, length[kDriverWireLengthWord]);
    return 1;
}

} // namespace quarvel
