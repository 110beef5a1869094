// IPv4 and IPv6 datagrams put back together from their fragments, by source, destination,
// protocol and identification: fragments in any order, duplicates, the datagram complete at
// the frame that brings its last missing piece. Bounded: a datagram is at most 64 KiB, only
// so many are pending at once, pending pieces expire by capture time, and an overlap with
// different bytes refuses the datagram.
#pragma once

#include <vector>

#include "capture/reassembly/payload_store.h"
#include "capture/reassembly/reassembled_payload.h"
#include "quarvel.h"

namespace AnalyzerProject {

class IpFragments {
public:
    // When `frame` is a fragment that completes a UDP datagram, adds the datagram's whole
    // UDP payload (kept in `store`) to `completed`.
    void Feed(const QvrPacket& frame, PayloadStore& store, std::vector<ReassembledPayload>& completed);
    void Clear();
};

} // namespace AnalyzerProject
