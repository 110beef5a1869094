// HEP version 3: the encapsulation that capture agents use to hand a captured packet (its
// addresses, ports, protocol, time and payload) to a collector, as one datagram or one
// record of a TCP stream. A packet is the magic "HEP3", its total length, and chunks of
// (vendor, type, length, value), the length counting the chunk's own six bytes.
//
// ReadHep takes what vendor 0 defines that a frame can be made of and skips every other
// chunk by its length. It never reads past the bytes it is given, and a packet it refuses
// yields nothing at all: the caller counts it and stores no part of it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace AnalyzerProject {

// The chunk types of vendor 0 that this program reads or writes.
enum HepChunk : uint16_t {
    kHepFamily = 1,
    kHepIpProtocol = 2,
    kHepIpv4Source = 3,
    kHepIpv4Destination = 4,
    kHepIpv6Source = 5,
    kHepIpv6Destination = 6,
    kHepSourcePort = 7,
    kHepDestinationPort = 8,
    kHepSeconds = 9,
    kHepMicroseconds = 10,
    kHepProtocolType = 11,
    kHepAgentId = 12,
    kHepPassword = 14,
    kHepPayload = 15,
    kHepCorrelationId = 17,
};

constexpr uint8_t kHepFamilyIpv4 = 2;
constexpr uint8_t kHepFamilyIpv6 = 10;
// Protocol types (chunk 11) that the sender uses.
constexpr uint8_t kHepTypeSip = 1;
constexpr uint8_t kHepTypeRtp = 4;
constexpr uint8_t kHepTypeRtcp = 5;

constexpr size_t kHepHeaderSize = 6; // "HEP3" and the total length
constexpr size_t kHepChunkHeaderSize = 6;

// One HEP packet as read. The views point into the bytes given to ReadHep.
struct HepRecord {
    uint8_t family = 0;     // kHepFamilyIpv4 or kHepFamilyIpv6
    uint8_t ipProtocol = 0; // 17 UDP, 6 TCP, ...
    std::array<uint8_t, 16> source{};
    std::array<uint8_t, 16> destination{}; // IPv4 addresses in the first four bytes
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    bool hasTime = false; // both the seconds and the microseconds chunks were there
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    uint8_t protocolType = 0;
    bool hasAgent = false;
    uint32_t agentId = 0;
    bool hasPassword = false;
    std::string_view password;
    std::span<const uint8_t> payload;
    std::string_view correlationId;
};

// Why a packet was refused.
enum class HepError {
    None,
    TooShort,       // fewer bytes than the packet header
    Magic,          // not "HEP3"
    Length,         // the total length is below the header's size or beyond the bytes given
    ChunkLength,    // a chunk length below six, or a chunk running past the packet's end
    ChunkValue,     // a chunk of vendor 0 whose value has the wrong size or meaning
    NoPayload,      // no payload chunk
    Password,       // a password is required and the packet has another one, or none
};

const char* HepErrorText(HepError error);

// The total length a packet announces, once its six header bytes are there; 0 when they
// do not start with the magic.
size_t HepAnnouncedLength(std::span<const uint8_t> header);

// Reads one packet from the start of `bytes`, which must hold at least its total length;
// bytes after it are not looked at. `size` (when given) gets the packet's total length.
HepError ReadHep(std::span<const uint8_t> bytes, HepRecord& out, size_t* size = nullptr);

// ReadHep, and with a non-empty `password` the packet must carry exactly that one.
HepError ReadHepChecked(std::span<const uint8_t> bytes, const std::string& password, HepRecord& out,
                        size_t* size = nullptr);

// The packet for `record` (addresses of its family, ports, protocol, time, protocol type,
// agent, and the password and correlation ID when they are set), appended to `out`. False,
// with nothing appended, when it would not fit HEP's 16-bit total length.
bool WriteHep(const HepRecord& record, std::vector<uint8_t>& out);

} // namespace AnalyzerProject
