// Packets for the RTP Spy tests: frames go through a capture file and the real decoder,
// and the page gets the stored copies, as in the window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture_file.h"
#include "frame_builder.h"
#include "rtp_packet.h"
#include "stored_packets.h"
#include "quarvel.h"
#include "capture/quarvel_handles.h"
#include "rtp/rtp_spy_logic.h"
#include "pages/sdp_endpoints.h"
#include "sdp_scan.h"

namespace rtptest {

using testsupport::Bytes;

struct TimedFrame {
    Bytes bytes;
    uint32_t sec = 0;
    uint32_t usec = 0;
};

using testsupport::ReadStored;
using testsupport::Rtp;

inline std::vector<AnalyzerProject::PacketCopy> Store(const std::vector<TimedFrame>& frames)
{
    testsupport::TempPath file;
    {
        testsupport::CaptureFileWriter writer(file.str());
        for (const TimedFrame& f : frames)
            writer.add(f.bytes, f.sec, f.usec);
    }
    return ReadStored(file.str());
}

// The UDP or TCP payload of a stored packet.
inline std::string_view PayloadOf(const QvrPacket& p)
{
    for (const HeaderNode* n = p.head; n; n = n->next)
        if (n->kind == HN_UDP_DATA || n->kind == HN_TCP_DATA)
            return {reinterpret_cast<const char*>(p.data + n->offset), n->length};
    return {};
}

// Delivers the packets as the window does: the SDP endpoints of a packet are known before
// the RTP page sees it.
inline void Deliver(AnalyzerProject::RtpSpyLogic& logic, AnalyzerProject::SdpEndpoints& endpoints,
                    const std::vector<AnalyzerProject::PacketCopy>& stored)
{
    for (const auto& p : stored) {
        for (const std::string& e : testsupport::SdpMediaEndpoints(PayloadOf(*p)))
            endpoints.Add(e);
        logic.Deliver(*p);
    }
}

} // namespace rtptest
