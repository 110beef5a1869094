#include "calls/call_detail_texts.h"

#include <cstdio>

namespace AnalyzerProject {

namespace {
std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}
} // namespace

const char* CallDirectionText(CallDirection direction)
{
    return direction == CallDirection::CallerToCallee ? "caller -> callee" : "callee -> caller";
}

std::string CallStreamCell(const CallStream& stream, int column)
{
    switch (column) {
    case CALL_STREAM_DIRECTION:
        return CallDirectionText(stream.direction);
    case CALL_STREAM_SOURCE:
        return stream.source;
    case CALL_STREAM_DESTINATION:
        return stream.destination;
    case CALL_STREAM_CODEC:
        return stream.codec;
    case CALL_STREAM_PACKETS:
        return std::to_string(stream.packets);
    case CALL_STREAM_LOST:
        return std::to_string(stream.lost);
    case CALL_STREAM_MAX_DELTA:
        return Fixed(stream.maxDeltaMs, 3);
    case CALL_STREAM_MAX_JITTER:
        return Fixed(stream.maxJitterMs, 3);
    case CALL_STREAM_MEAN_JITTER:
        return Fixed(stream.meanJitterMs, 3);
    case CALL_STREAM_MOS:
        return Fixed(stream.mos, 2);
    case CALL_STREAM_FAR_LOST:
        return stream.farEnd.present ? Fixed(stream.farEnd.fractionLostPercent, 1) : std::string();
    case CALL_STREAM_FAR_JITTER:
        return stream.farEnd.present ? Fixed(stream.farEnd.jitterMs, 3) : std::string();
    case CALL_STREAM_RTT:
        return stream.farEnd.present && stream.farEnd.rttMs >= 0 ? Fixed(stream.farEnd.rttMs, 3) : std::string();
    default:
        return {};
    }
}

std::string CallDtmfCell(const Call& call, const DtmfEvent& event, int column)
{
    switch (column) {
    case CALL_DTMF_DIGIT:
        return std::string(1, event.digit);
    case CALL_DTMF_START:
        return Fixed(static_cast<double>(event.startUs - call.startUs) / 1e6, 3);
    case CALL_DTMF_DURATION:
        return Fixed(event.durationMs, 0);
    case CALL_DTMF_CARRIED:
        return event.sipInfo ? "SIP INFO" : "RTP event";
    default:
        return {};
    }
}

} // namespace AnalyzerProject
