// The application tests that the Statistic page borrows from the other pages, as the plain
// functions it is given: SIP as the SIP Viewer reads it (its pre-filter, then libosip2; any
// refusal of the parser means "not SIP"), RTP as the RTP Spy's acceptance test.
#pragma once

#include <cstdint>

#include "rtp/rtp_header.h"
#include "sip/sip_parse.h"
#include "statistic/statistic_logic.h"

namespace AnalyzerProject {

// A UDP payload of `length` bytes.
inline bool StatIsSip(const uint8_t* bytes, uint32_t length) { return IsSipPayload(bytes, length); }
inline bool StatIsRtp(const uint8_t* bytes, int32_t length) { return IsRtpPacket(bytes, length); }

inline StatApplicationTests StatPageTests() { return {&StatIsSip, &StatIsRtp}; }

} // namespace AnalyzerProject
