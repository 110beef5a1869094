#include "rtp/rtp_header.h"

#include "capture/iputil.h"

namespace AnalyzerProject {

namespace {

// Length of the header, or 0 when it does not fit in `length` bytes.
uint32_t HeaderLength(const uint8_t* b, uint32_t length)
{
    uint32_t header = 12 + 4u * (b[0] & 0x0F);
    if (b[0] & 0x10) {
        if (header + 4 > length)
            return 0;
        const uint32_t words = static_cast<uint32_t>(b[header + 2]) << 8 | b[header + 3];
        header += 4 + 4 * words;
    }
    return header <= length ? header : 0;
}

bool IsOtherServicePort(uint16_t port)
{
    switch (port) {
    case 1900:  // SSDP
    case 3478:  // STUN, TURN
    case 3479:
    case 4500:  // IPsec NAT traversal
    case 4789:  // VXLAN
    case 5060:  // SIP
    case 5061:
    case 5349:  // STUN over TLS
    case 5353:  // mDNS
    case 5355:  // LLMNR
    case 6081:  // Geneve
        return true;
    default:
        return false;
    }
}

} // namespace

const char* const RtpPayloadTypeNames[128] = {
    /*   0 */ "PCMU(8000Hz,Audio,1CH)",
    /*   1 */ "1016(8000Hz,Audio,1CH)",
    /*   2 */ "G.721(8000Hz,Audio,1CH)",
    /*   3 */ "GSM(8000Hz,Audio,1CH)",
    /*   4 */ "G.723(8000Hz,Audio,1CH)",
    /*   5 */ "DVI4(8000Hz,Audio,1CH)",
    /*   6 */ "DVI4(16000Hz,Audio,1CH)",
    /*   7 */ "LPC(8000Hz,Audio,1CH)",
    /*   8 */ "PCMA(8000Hz,Audio,1CH)",
    /*   9 */ "G.722(8000Hz,Audio,1CH)",
    /*  10 */ "L16(44100Hz,Audio,2CH)",
    /*  11 */ "L16(44100Hz,Audio,1CH)",
    /*  12 */ "QCELP(8000Hz,Audio,1CH)",
    /*  13 */ "CN(8000Hz,Audio,1CH)",
    /*  14 */ "MPA(90000Hz,Audio)",
    /*  15 */ "G.728(8000Hz,Audio,1CH)",
    /*  16 */ "DVI4(11025Hz,Audio)",
    /*  17 */ "DVI4(22050Hz,Audio)",
    /*  18 */ "G.729(8000Hz,Audio)",
    /*  19 */ nullptr,
    /*  20 */ nullptr,
    /*  21 */ nullptr,
    /*  22 */ nullptr,
    /*  23 */ nullptr,
    /*  24 */ nullptr,
    /*  25 */ "CELB(90000Hz,Video)",
    /*  26 */ "JPEG(90000Hz,Video)",
    /*  27 */ nullptr,
    /*  28 */ "NV(90000Hz,Video)",
    /*  29 */ nullptr,
    /*  30 */ nullptr,
    /*  31 */ "H.261(90000Hz,Video)",
    /*  32 */ "MPV(90000Hz,Video)",
    /*  33 */ "MP2T(90000Hz,Video/Audio)",
    /*  34 */ "H.263(90000Hz,Video)",
    /*  35 */ "unassigned",
    /*  36 */ "unassigned",
    /*  37 */ "unassigned",
    /*  38 */ "unassigned",
    /*  39 */ "unassigned",
    /*  40 */ "unassigned",
    /*  41 */ "unassigned",
    /*  42 */ "unassigned",
    /*  43 */ "unassigned",
    /*  44 */ "unassigned",
    /*  45 */ "unassigned",
    /*  46 */ "unassigned",
    /*  47 */ "unassigned",
    /*  48 */ "unassigned",
    /*  49 */ "unassigned",
    /*  50 */ "unassigned",
    /*  51 */ "unassigned",
    /*  52 */ "unassigned",
    /*  53 */ "unassigned",
    /*  54 */ "unassigned",
    /*  55 */ "unassigned",
    /*  56 */ "unassigned",
    /*  57 */ "unassigned",
    /*  58 */ "unassigned",
    /*  59 */ "unassigned",
    /*  60 */ "unassigned",
    /*  61 */ "unassigned",
    /*  62 */ "unassigned",
    /*  63 */ "unassigned",
    /*  64 */ "unassigned",
    /*  65 */ "unassigned",
    /*  66 */ "unassigned",
    /*  67 */ "unassigned",
    /*  68 */ "unassigned",
    /*  69 */ "unassigned",
    /*  70 */ "unassigned",
    /*  71 */ "unassigned",
    /*  72 */ "reserved",
    /*  73 */ "reserved",
    /*  74 */ "reserved",
    /*  75 */ "reserved",
    /*  76 */ "reserved",
    /*  77 */ "unassigned",
    /*  78 */ "unassigned",
    /*  79 */ "unassigned",
    /*  80 */ "unassigned",
    /*  81 */ "unassigned",
    /*  82 */ "unassigned",
    /*  83 */ "unassigned",
    /*  84 */ "unassigned",
    /*  85 */ "unassigned",
    /*  86 */ "unassigned",
    /*  87 */ "unassigned",
    /*  88 */ "unassigned",
    /*  89 */ "unassigned",
    /*  90 */ "unassigned",
    /*  91 */ "unassigned",
    /*  92 */ "unassigned",
    /*  93 */ "unassigned",
    /*  94 */ "unassigned",
    /*  95 */ "unassigned",
    /*  96 */ "dynamic",
    /*  97 */ "dynamic",
    /*  98 */ "dynamic",
    /*  99 */ "dynamic",
    /* 100 */ "dynamic",
    /* 101 */ "dynamic",
    /* 102 */ "dynamic",
    /* 103 */ "dynamic",
    /* 104 */ "dynamic",
    /* 105 */ "dynamic",
    /* 106 */ "dynamic",
    /* 107 */ "dynamic",
    /* 108 */ "dynamic",
    /* 109 */ "dynamic",
    /* 110 */ "dynamic",
    /* 111 */ "dynamic",
    /* 112 */ "dynamic",
    /* 113 */ "dynamic",
    /* 114 */ "dynamic",
    /* 115 */ "dynamic",
    /* 116 */ "dynamic",
    /* 117 */ "dynamic",
    /* 118 */ "dynamic",
    /* 119 */ "dynamic",
    /* 120 */ "dynamic",
    /* 121 */ "dynamic",
    /* 122 */ "dynamic",
    /* 123 */ "dynamic",
    /* 124 */ "dynamic",
    /* 125 */ "dynamic",
    /* 126 */ "dynamic",
    /* 127 */ "dynamic",
};

bool IsRtpPacket(const uint8_t* bytes, int32_t length)
{
    if (!bytes || length == 0 || length < 12)
        return false;
    if ((bytes[0] >> 6) != 2)
        return false;
    if (bytes[1] >= 200 && bytes[1] <= 204)
        return false;
    const uint32_t size = static_cast<uint32_t>(length);
    const uint32_t header = HeaderLength(bytes, size);
    if (header == 0)
        return false;
    if ((bytes[0] & 0x20) && bytes[size - 1] > size - header)
        return false;
    return true;
}

RtpHeaderFields ReadRtpHeader(const uint8_t* b, uint32_t length)
{
    RtpHeaderFields f;
    f.headerLength = HeaderLength(b, length);
    f.paddingCount = (b[0] & 0x20) ? b[length - 1] : 0;
    f.payloadType = b[1] & 0x7F;
    f.marker = (b[1] & 0x80) != 0;
    f.sequence = static_cast<uint16_t>(b[2] << 8 | b[3]);
    f.timestamp = static_cast<uint32_t>(b[4]) << 24 | static_cast<uint32_t>(b[5]) << 16 |
                  static_cast<uint32_t>(b[6]) << 8 | b[7];
    f.ssrc = static_cast<uint32_t>(b[8]) << 24 | static_cast<uint32_t>(b[9]) << 16 |
             static_cast<uint32_t>(b[10]) << 8 | b[11];
    return f;
}

bool IsLikelyUnannouncedRtp(const uint8_t* bytes, int32_t length, uint16_t srcPort, uint16_t dstPort)
{
    if (!IsRtpPacket(bytes, length))
        return false;
    if (srcPort < 1024 || dstPort < 1024 || IsOtherServicePort(srcPort) || IsOtherServicePort(dstPort))
        return false;
    const uint8_t pt = bytes[1] & 0x7F;
    if (pt >= 72 && pt <= 95)
        return false;
    if (pt < 96 && (pt >= 35 || !RtpPayloadTypeNames[pt]))
        return false;
    const RtpHeaderFields f = ReadRtpHeader(bytes, static_cast<uint32_t>(length));
    if ((bytes[0] & 0x20) && f.paddingCount == 0)
        return false;
    return static_cast<uint32_t>(length) > f.headerLength + f.paddingCount;
}

std::string EndpointKeyText(const uint8_t* address, bool ipv6, uint16_t port)
{
    std::string text = ipv6 ? IPv6ToString(address) : IPv4ToString(address);
    text += ':';
    text += std::to_string(port);
    return text;
}

bool IsRtpDatagram(const SdpEndpoints& announced, const UdpDatagramEnds& ends, const uint8_t* bytes,
                   int32_t length)
{
    if (!IsRtpPacket(bytes, length) || ends.destinationPort == 0)
        return false;
    if (ends.sourcePort != 0 && IsLikelyUnannouncedRtp(bytes, length, ends.sourcePort, ends.destinationPort))
        return true;
    // An SDP body may announce port 0 (a refused stream): never a destination here.
    return ends.destination && announced.Size() != 0 &&
           announced.Contains(EndpointKeyText(ends.destination, ends.ipv6, ends.destinationPort));
}

uint32_t RtpClockRate(uint8_t pt)
{
    switch (pt) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 9:
    case 12: case 13: case 15: case 18: case 19:
        return 8000;
    case 6:
        return 16000;
    case 10: case 11:
        return 44100;
    case 16:
        return 11025;
    case 17:
        return 22050;
    case 14: case 25: case 26: case 28: case 31: case 32: case 33: case 34:
        return 90000;
    default:
        return 0;
    }
}

uint32_t RtpPayloadSeconds(uint32_t payloadType, uint32_t bytes)
{
    switch (payloadType) {
    case 0:
    case 8:
        return bytes / 8000;
    case 18:
        return bytes / 1000;
    case 3:
        return bytes / 1625;
    case 34:
        return bytes / 9000;
    default:
        return 0;
    }
}

} // namespace AnalyzerProject
