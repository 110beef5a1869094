// H.263 over RTP: the RTP header, the payload formats (RFC 2190 modes A, B and C for
// payload type 34; RFC 4629 for the H263-1998/2000 payload), and the assembly of whole
// coded pictures from the packets of one stream. No state beyond one stream; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace videoengine {

constexpr uint8_t kPayloadTypeH263 = 34;
constexpr uint32_t kVideoClockRate = 90000;

// One RTP packet as found in a datagram; `payload` points into the datagram (padding
// removed, CSRC list and header extension skipped).
struct RtpPacketView {
    uint8_t payloadType = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
};

// Version 2 with a header that fits; false for anything else.
bool parseRtpPacket(const uint8_t* data, size_t size, RtpPacketView& out);

enum class H263Packing { Rfc2190, Rfc4629 };

// Which payload format a packet of payload type 34 really uses: a first byte with F, P
// and SBIT clear, a source format that RFC 2190 does not allow (0, 6, 7) and reserved
// bits set is an RFC 4629 header sent under the static type.
H263Packing packingOfPayload(uint8_t payloadType, const uint8_t* payload, size_t size);

// Whether the payload's data starts a picture (picture start code right after the payload
// header), and if so whether that picture is intra coded.
bool payloadStartsPicture(H263Packing packing, const uint8_t* payload, size_t size, bool& intra);

// Reads the picture header at the start of an H.263 bitstream (baseline PTYPE or
// PLUSPTYPE): false when the data does not begin with a picture start code.
bool readPictureHeader(const uint8_t* bits, size_t size, bool& intra);

// A payload of the "filler" kind that the RTP page stores for a late packet: every byte
// 0xF0. Such packets carry no picture data and count as lost.
bool isFillerPayload(const uint8_t* payload, size_t size);

// One coded picture: the H.263 bitstream of all its packets that arrived, in sequence
// order, with the payload headers removed and the bit offsets of RFC 2190 joined.
struct CodedPicture {
    uint32_t timestamp = 0;  // RTP timestamp of its packets
    std::vector<uint8_t> bits;
    bool intra = false;      // from the picture header, when it arrived
    bool startsPicture = false; // the data begins with the picture start code
    bool complete = true;    // no sequence gap inside, marker seen, no bad payload header
    uint32_t packets = 0;
};

// Collects the packets of one stream into pictures: a picture ends with the packet that
// carries the marker bit, or when a packet of another timestamp comes. Within a picture
// the packets are put in sequence order (duplicates dropped) before their payloads are
// joined; a gap in the sequence numbers is joined at a byte boundary so the decoder can
// resynchronise at the next GOB or slice start code. A packet of a picture that was
// already given out is dropped.
class PictureAssembler {
public:
    explicit PictureAssembler(H263Packing packing) : packing_(packing) {}

    // Completed pictures are appended to `out` (zero, one or two of them).
    void push(const RtpPacketView& packet, std::vector<CodedPicture>& out);
    // Gives out the picture in progress, if any.
    void finish(std::vector<CodedPicture>& out);
    // Forgets the picture in progress and what was given out (after a seek).
    void reset();

    H263Packing packing() const { return packing_; }

private:
    struct Part {
        uint16_t sequence;
        bool marker;
        std::vector<uint8_t> payload;
    };
    void emit(std::vector<CodedPicture>& out);

    H263Packing packing_;
    std::vector<Part> parts_;
    uint32_t timestamp_ = 0;
    bool open_ = false;
    bool haveLast_ = false;
    uint32_t lastTimestamp_ = 0; // of the last picture given out
};

// Joins the payloads (in order) of one picture into `picture`; exposed for the tests and
// the fuzzer. `gapBefore[i]` tells that packets are missing before payload i.
void joinPayloads(H263Packing packing, const std::vector<const std::vector<uint8_t>*>& payloads,
                  const std::vector<bool>& gapBefore, CodedPicture& picture);

} // namespace videoengine
