// RTCP of a call's audio streams: each side sends, to the port above the other side's RTP
// port (or the one its SDP names), a compound packet of a Sender Report about its own
// stream with one report block about the stream it receives, and an SDES CNAME. The
// figures are those of the packets as they appear in the capture: what each side has
// sent and what has reached it through the network trouble of the options.
#pragma once

#include <vector>

#include "impairment.h"
#include "plan.h"
#include "source.h"

namespace gencap {

// The call's RTCP frames in time order; none unless the plan asks for RTCP.
std::vector<TimedFrame> rtcpFrames(const CallPlan& call, const Impairments& impairments);

} // namespace gencap
