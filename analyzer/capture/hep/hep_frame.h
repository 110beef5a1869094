// The frame that a HEP packet stands for, as the pages read every other frame: a raw IP
// frame (IPv4 or IPv6 by the packet's family) with a UDP header, or a TCP header for IP
// protocol 6, built from the packet's addresses and ports, and its payload after them.
// The decoded packet carries the header chain the decoder would give that frame read from
// a raw IP capture file, so the session stores it like any captured one, and a saved HEP
// capture (link type raw IP) opens again with the same pages.
//
// TCP payloads get sequence numbers that follow on per flow, so that the SIP page's
// stream reassembly sees a stream rather than one segment repeated; the flows followed are
// bounded (when there are too many, they start again from the beginning).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <quarvel.h>

#include "capture/hep/hep_codec.h"

namespace AnalyzerProject {

// Frames of HEP sources are raw IP, as libpcap names the link type on Linux.
constexpr int32_t kHepLinkType = 12;

class HepFrameMaker {
public:
    // Makes the frame of `record`, timed by the packet's own time, or `receivedSec` and
    // `receivedUsec` when it has none. False when the payload does not fit an IP datagram.
    // The packet answered stays valid until the next call.
    bool Make(const HepRecord& record, int32_t receivedSec, int32_t receivedUsec);
    QvrPacket* Packet() { return &packet_; }

    static constexpr size_t kMaxFlows = 4096;

private:
    uint32_t NextSequence(const HepRecord& record, uint32_t length);

    std::vector<uint8_t> bytes_;
    std::array<HeaderNode, 3> nodes_{};
    QvrPacket packet_{};
    std::unordered_map<std::string, uint32_t> sequences_; // TCP flow -> next sequence number
    std::string flowKey_;
};

} // namespace AnalyzerProject
