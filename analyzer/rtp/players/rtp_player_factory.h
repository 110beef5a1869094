// The players the program has, by payload type: G.711, GSM and G.729 audio through SDL, and
// H.263 video through the engine program. The RTP Spy page logic knows only the player
// framework; whoever composes the page (the pages table) hands it this factory.
#pragma once

#include <cstdint>
#include <memory>

#include "rtp/rtp_player.h"

namespace AnalyzerProject {

// The player for a stream's payload type with its payload type set, or null when the type
// cannot be played.
std::unique_ptr<CRTPPlayer> CreateRtpPlayer(int32_t payloadType);

} // namespace AnalyzerProject
