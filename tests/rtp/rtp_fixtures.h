// Packets for the RTP Spy tests: frames go through a capture file and the real decoder,
// and the page gets the stored copies, as in the window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture_file.h"
#include "frame_builder.h"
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

// Stored copies of every packet of a capture file, in file order.
inline std::vector<AnalyzerProject::PacketCopy> ReadStored(const std::string& path)
{
    std::vector<AnalyzerProject::PacketCopy> stored;
    const AnalyzerProject::QuarvelModule module = AnalyzerProject::OpenModule(("file://" + path).c_str(), 0, nullptr);
    if (!module)
        return stored;
    auto keep = [](QvrPacket* packet, void* user) -> int32_t {
        QvrPacket* copy = nullptr;
        if (QvrPacketDuplicate(&copy, packet) == QVR_OK)
            static_cast<std::vector<AnalyzerProject::PacketCopy>*>(user)->emplace_back(copy);
        return 0;
    };
    QvrRegisterHandler(module.get(), keep, &stored);
    QvrStartDispatchOfflinePacket(module.get());
    return stored;
}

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

// An RTP packet: version 2, no padding, extension or CSRC unless the caller edits it.
inline Bytes Rtp(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, size_t payload, bool marker = false,
                 uint8_t fill = 0x55)
{
    Bytes b(12 + payload, fill);
    b[0] = 0x80;
    b[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | pt);
    b[2] = static_cast<uint8_t>(seq >> 8);
    b[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
        b[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    return b;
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
