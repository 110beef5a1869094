// The texts of a selected call's details as the Calls page shows them: one row per stream
// (direction, ends, codec, the stream's own figures, MOS and what the far end reported by
// RTCP) and one row per DTMF digit. Widget-free, so the report's readers and the page agree.
#pragma once

#include <array>
#include <string>

#include "calls/call_model.h"

namespace AnalyzerProject {

enum CallStreamColumn : int {
    CALL_STREAM_DIRECTION = 0,
    CALL_STREAM_SOURCE,
    CALL_STREAM_DESTINATION,
    CALL_STREAM_CODEC,
    CALL_STREAM_PACKETS,
    CALL_STREAM_LOST,
    CALL_STREAM_MAX_DELTA,
    CALL_STREAM_MAX_JITTER,
    CALL_STREAM_MEAN_JITTER,
    CALL_STREAM_MOS,
    CALL_STREAM_FAR_LOST,
    CALL_STREAM_FAR_JITTER,
    CALL_STREAM_RTT,
    CALL_STREAM_COLUMN_COUNT
};
inline constexpr std::array<const char*, CALL_STREAM_COLUMN_COUNT> kCallStreamColumnTitles = {
    "Direction",  "Source",      "Destination", "Codec",           "Packets",           "Lost",    "Max Delta(ms)",
    "Max Jitter(ms)", "Mean Jitter(ms)", "MOS", "Far-end Lost %", "Far-end Jitter(ms)", "RTT(ms)"};

// "caller -> callee" or "callee -> caller".
const char* CallDirectionText(CallDirection direction);
// A stream row's cell; far-end cells are empty without RTCP reports, the RTT cell without a
// round-trip time.
std::string CallStreamCell(const CallStream& stream, int column);

enum CallDtmfColumn : int { CALL_DTMF_DIGIT = 0, CALL_DTMF_START, CALL_DTMF_DURATION, CALL_DTMF_CARRIED, CALL_DTMF_COLUMN_COUNT };
inline constexpr std::array<const char*, CALL_DTMF_COLUMN_COUNT> kCallDtmfColumnTitles = {"Digit", "Start(s)",
                                                                                         "Duration(ms)", "Carried as"};
// A digit row's cell: the start in seconds after the call's start with 3 decimals, the
// duration in ms, "RTP event" or "SIP INFO".
std::string CallDtmfCell(const Call& call, const DtmfEvent& event, int column);

} // namespace AnalyzerProject
