#include "capture/hep/hep_codec.h"

#include <algorithm>
#include <cstring>

namespace AnalyzerProject {

namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

constexpr uint8_t kMagic[4] = {'H', 'E', 'P', '3'};

} // namespace

const char* HepErrorText(HepError error)
{
    switch (error) {
    case HepError::None: return "no error";
    case HepError::TooShort: return "shorter than a HEP header";
    case HepError::Magic: return "not a HEP3 packet";
    case HepError::Length: return "total length beyond the bytes received";
    case HepError::ChunkLength: return "chunk length out of bounds";
    case HepError::ChunkValue: return "chunk value of the wrong size";
    case HepError::NoPayload: return "no payload chunk";
    case HepError::Password: return "wrong password";
    }
    return "unknown";
}

size_t HepAnnouncedLength(std::span<const uint8_t> header)
{
    if (header.size() < kHepHeaderSize || std::memcmp(header.data(), kMagic, 4) != 0)
        return 0;
    return Be16(header.data() + 4);
}

HepError ReadHep(std::span<const uint8_t> bytes, HepRecord& out, size_t* size)
{
    out = HepRecord{};
    if (bytes.size() < kHepHeaderSize)
        return HepError::TooShort;
    if (std::memcmp(bytes.data(), kMagic, 4) != 0)
        return HepError::Magic;
    const size_t total = Be16(bytes.data() + 4);
    if (total < kHepHeaderSize || total > bytes.size())
        return HepError::Length;
    HepRecord r;
    bool payload = false, seconds = false, microseconds = false, family = false;
    const uint8_t* p = bytes.data();
    for (size_t at = kHepHeaderSize; at < total;) {
        if (total - at < kHepChunkHeaderSize)
            return HepError::ChunkLength;
        const uint16_t vendor = Be16(p + at);
        const uint16_t type = Be16(p + at + 2);
        const size_t length = Be16(p + at + 4);
        if (length < kHepChunkHeaderSize || length > total - at)
            return HepError::ChunkLength;
        const uint8_t* value = p + at + kHepChunkHeaderSize;
        const size_t n = length - kHepChunkHeaderSize;
        at += length;
        if (vendor != 0)
            continue;
        // Fixed-size values must have their size: a frame is made of them.
        auto sized = [n](size_t want) { return n == want; };
        switch (type) {
        case kHepFamily:
            if (!sized(1) || (value[0] != kHepFamilyIpv4 && value[0] != kHepFamilyIpv6))
                return HepError::ChunkValue;
            r.family = value[0];
            family = true;
            break;
        case kHepIpProtocol:
            if (!sized(1))
                return HepError::ChunkValue;
            r.ipProtocol = value[0];
            break;
        case kHepIpv4Source:
        case kHepIpv4Destination:
            if (!sized(4))
                return HepError::ChunkValue;
            std::memcpy(type == kHepIpv4Source ? r.source.data() : r.destination.data(), value, 4);
            if (!family)
                r.family = kHepFamilyIpv4;
            break;
        case kHepIpv6Source:
        case kHepIpv6Destination:
            if (!sized(16))
                return HepError::ChunkValue;
            std::memcpy(type == kHepIpv6Source ? r.source.data() : r.destination.data(), value, 16);
            if (!family)
                r.family = kHepFamilyIpv6;
            break;
        case kHepSourcePort:
        case kHepDestinationPort:
            if (!sized(2))
                return HepError::ChunkValue;
            (type == kHepSourcePort ? r.sourcePort : r.destinationPort) = Be16(value);
            break;
        case kHepSeconds:
            if (!sized(4))
                return HepError::ChunkValue;
            r.seconds = Be32(value);
            seconds = true;
            break;
        case kHepMicroseconds:
            if (!sized(4) || Be32(value) >= 1000000)
                return HepError::ChunkValue;
            r.microseconds = Be32(value);
            microseconds = true;
            break;
        case kHepProtocolType:
            if (!sized(1))
                return HepError::ChunkValue;
            r.protocolType = value[0];
            break;
        case kHepAgentId:
            if (!sized(4))
                return HepError::ChunkValue;
            r.agentId = Be32(value);
            r.hasAgent = true;
            break;
        case kHepPassword:
            r.password = std::string_view(reinterpret_cast<const char*>(value), n);
            r.hasPassword = true;
            break;
        case kHepPayload:
            r.payload = std::span<const uint8_t>(value, n);
            payload = true;
            break;
        case kHepCorrelationId:
            r.correlationId = std::string_view(reinterpret_cast<const char*>(value), n);
            break;
        default:
            break; // other vendor 0 chunks carry nothing a frame is made of
        }
    }
    if (!payload)
        return HepError::NoPayload;
    if (r.family == 0)
        r.family = kHepFamilyIpv4;
    // An IPv4 packet's addresses are their first four bytes, whatever an IPv6 address chunk
    // beside the family said: the frame and a packet written again carry only those.
    if (r.family != kHepFamilyIpv6) {
        std::fill(r.source.begin() + 4, r.source.end(), uint8_t{0});
        std::fill(r.destination.begin() + 4, r.destination.end(), uint8_t{0});
    }
    r.hasTime = seconds && microseconds;
    if (!r.hasTime)
        r.seconds = r.microseconds = 0;
    out = r;
    if (size)
        *size = total;
    return HepError::None;
}

HepError ReadHepChecked(std::span<const uint8_t> bytes, const std::string& password, HepRecord& out, size_t* size)
{
    size_t total = 0;
    const HepError error = ReadHep(bytes, out, &total);
    if (size)
        *size = total;
    if (error != HepError::None)
        return error;
    if (!password.empty() && (!out.hasPassword || out.password != password)) {
        out = HepRecord{};
        return HepError::Password;
    }
    return HepError::None;
}

bool WriteHep(const HepRecord& r, std::vector<uint8_t>& out)
{
    const bool v6 = r.family == kHepFamilyIpv6;
    const size_t addressSize = v6 ? 16 : 4;
    const size_t total = kHepHeaderSize + (kHepChunkHeaderSize + 1) * 3 /* family, protocol, type */ +
                         2 * (kHepChunkHeaderSize + addressSize) + 2 * (kHepChunkHeaderSize + 2) +
                         3 * (kHepChunkHeaderSize + 4) /* seconds, microseconds, agent */ +
                         (r.hasPassword ? kHepChunkHeaderSize + r.password.size() : 0) +
                         (r.correlationId.empty() ? 0 : kHepChunkHeaderSize + r.correlationId.size()) +
                         kHepChunkHeaderSize + r.payload.size();
    if (total > 0xFFFF)
        return false;
    const size_t start = out.size();
    out.reserve(start + total);
    auto put16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    };
    auto put32 = [&](uint32_t v) {
        put16(static_cast<uint16_t>(v >> 16));
        put16(static_cast<uint16_t>(v));
    };
    auto chunk = [&](uint16_t type, size_t length) {
        put16(0);
        put16(type);
        put16(static_cast<uint16_t>(kHepChunkHeaderSize + length));
    };
    auto bytes = [&](uint16_t type, const void* data, size_t length) {
        chunk(type, length);
        const auto* b = static_cast<const uint8_t*>(data);
        out.insert(out.end(), b, b + length);
    };
    out.insert(out.end(), kMagic, kMagic + 4);
    put16(static_cast<uint16_t>(total));
    const uint8_t family = v6 ? kHepFamilyIpv6 : kHepFamilyIpv4;
    bytes(kHepFamily, &family, 1);
    bytes(kHepIpProtocol, &r.ipProtocol, 1);
    bytes(v6 ? kHepIpv6Source : kHepIpv4Source, r.source.data(), addressSize);
    bytes(v6 ? kHepIpv6Destination : kHepIpv4Destination, r.destination.data(), addressSize);
    chunk(kHepSourcePort, 2);
    put16(r.sourcePort);
    chunk(kHepDestinationPort, 2);
    put16(r.destinationPort);
    chunk(kHepSeconds, 4);
    put32(r.seconds);
    chunk(kHepMicroseconds, 4);
    put32(r.microseconds);
    bytes(kHepProtocolType, &r.protocolType, 1);
    chunk(kHepAgentId, 4);
    put32(r.agentId);
    if (r.hasPassword)
        bytes(kHepPassword, r.password.data(), r.password.size());
    if (!r.correlationId.empty())
        bytes(kHepCorrelationId, r.correlationId.data(), r.correlationId.size());
    bytes(kHepPayload, r.payload.data(), r.payload.size());
    return out.size() - start == total;
}

} // namespace AnalyzerProject
