// Reads a capture file through a Quarvel module and keeps what the handlers saw.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "capture_file.h"
#include "quarvel.h"

namespace testsupport {

struct NodeView {
    int32_t kind;
    uint32_t offset;
    uint32_t length;
    bool operator==(const NodeView&) const = default;
};

inline void PrintTo(const NodeView& n, std::ostream* os)
{
    *os << "{kind " << n.kind << ", offset " << n.offset << ", length " << n.length << "}";
}

struct SeenPacket {
    int32_t sec;
    int32_t usec;
    Bytes bytes;
    std::vector<NodeView> chain;
};

std::vector<NodeView> chainOf(const QvrPacket& packet);

// Every packet delivered while reading `frames` (as a capture file of `linkType`), plus
// the module's miss count at the end.
struct DecodedCapture {
    std::vector<SeenPacket> packets;
    int32_t missCount = -1;
};
// `wireLengths`, when given, are the frames' lengths on the wire, one per frame (0: the
// frame's own size): a frame shorter than that was cut short by the snapshot length.
DecodedCapture decodeFrames(const std::vector<Bytes>& frames, uint32_t linkType = 1,
                            const std::vector<uint32_t>& wireLengths = {});

// Decodes `frame` alone and checks what is delivered, with no miss: nothing when `chain` is
// empty, else one packet of exactly `chain` over the whole frame, every node inside it.
// `delivered` gets that packet. A fatal failure when the frame is not delivered once.
void checkDecodedChain(const Bytes& frame, uint32_t linkType, const std::vector<NodeView>& chain,
                       SeenPacket& delivered);

} // namespace testsupport
