// The application tests that the Statistic page borrows from the other pages, as the plain
// functions it is given: SIP as the SIP Viewer reads it (its pre-filter, then libosip2; any
// refusal of the parser means "not SIP"), RTP as the RTP Spy lends it (IsRtpDatagram).
#pragma once

#include <cstdint>

#include "rtp/rtp_header.h"
#include "sip/sip_parse.h"
#include "statistic/statistic_logic.h"

namespace AnalyzerProject {

// A UDP payload of `length` bytes.
inline bool StatIsSip(const uint8_t* bytes, uint32_t length) { return IsSipPayload(bytes, length); }

// RTP by the media endpoints that `announced` holds (none when null); it must outlive the
// tests.
inline StatApplicationTests StatPageTests(const SdpEndpoints* announced = nullptr)
{
    static const SdpEndpoints kNone;
    const SdpEndpoints& set = announced ? *announced : kNone;
    return {&StatIsSip, [&set](const UdpDatagramEnds& ends, const uint8_t* bytes, int32_t length) {
                return IsRtpDatagram(set, ends, bytes, length);
            }};
}

} // namespace AnalyzerProject
