// Frames for the Statistic tests: written to a capture file, decoded by the real decoder and
// kept as stored copies, as the capture session keeps them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_file.h"
#include "frame_builder.h"
#include "rtp_packet.h"
#include "stored_packets.h"
#include "quarvel.h"
#include "capture/quarvel_handles.h"
#include "pages/stat_application_tests.h"
#include "statistic/statistic_logic.h"

namespace stattest {

using testsupport::Bytes;

using testsupport::ReadStored;

inline std::vector<AnalyzerProject::PacketCopy> Store(const std::vector<Bytes>& frames, uint32_t linkType = 1)
{
    testsupport::TempPath file;
    {
        testsupport::CaptureFileWriter writer(file.str(), linkType);
        uint32_t usec = 0;
        for (const Bytes& f : frames)
            writer.add(f, 1700000000, usec++);
    }
    return ReadStored(file.str());
}

// A SIP request that libosip2 reads.
inline std::string SipInvite()
{
    return "INVITE sip:bob@192.0.2.2 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK776asdhds\r\n"
           "Max-Forwards: 70\r\n"
           "To: Bob <sip:bob@192.0.2.2>\r\n"
           "From: Alice <sip:alice@192.0.2.1>;tag=1928301774\r\n"
           "Call-ID: a84b4c76e66710@192.0.2.1\r\n"
           "CSeq: 314159 INVITE\r\n"
           "Contact: <sip:alice@192.0.2.1>\r\n"
           "Content-Length: 0\r\n\r\n";
}

// An RTP packet: version 2, PCMU, 160 payload bytes.
// Timestamp and SSRC bytes 4 to 11 read 4, 5, ... 11.
inline Bytes Rtp(uint16_t seq = 1)
{
    return testsupport::Rtp(0, seq, 0x04050607, 0x08090A0B, 160, false, 0xFF);
}

} // namespace stattest
