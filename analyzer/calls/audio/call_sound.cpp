#include "calls/audio/call_sound.h"

#include <algorithm>
#include <cctype>

#include "capture/capture_time.h"
#include "rtp/audio/audio_decoder.h"
#include "rtp/rtp_header.h"

namespace AnalyzerProject {

CallAudioDirection CallStreamAudio(const CallStream& stream)
{
    CallAudioDirection direction;
    direction.payloadType = stream.payloadType;
    direction.packets.reserve(stream.frames.size());
    size_t nextLate = 0;
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        const QvrPacket& frame = *stream.frames[i];
        const bool late = nextLate < stream.lateFrames.size() && stream.lateFrames[nextLate] == i;
        if (late)
            ++nextLate;
        const HeaderNode* node = frame.head;
        while (node && node->kind != HN_UDP_DATA)
            node = node->next;
        if (!node || !frame.data || node->offset > frame.length || node->length > frame.length - node->offset)
            continue;
        const uint8_t* bytes = frame.data + node->offset;
        const auto length = static_cast<int32_t>(node->length);
        if (!IsRtpPacket(bytes, length))
            continue;
        const RtpHeaderFields header = ReadRtpHeader(bytes, node->length);
        if (header.headerLength + header.paddingCount > node->length)
            continue;
        CallAudioPacket packet;
        packet.captureUs = CaptureMicroseconds(frame);
        packet.payloadType = header.payloadType;
        packet.payload = bytes + header.headerLength;
        packet.length = node->length - header.headerLength - header.paddingCount;
        packet.late = late;
        direction.packets.push_back(packet);
    }
    return direction;
}

CallAudio CallStereoAudio(const Call& call)
{
    CallAudioDirection sides[2];
    bool found[2] = {false, false};
    for (const CallStream& stream : call.streams) {
        const int side = stream.direction == CallDirection::CallerToCallee ? 0 : 1;
        if (found[side] || !IsPlayableAudioType(stream.payloadType))
            continue;
        sides[side] = CallStreamAudio(stream);
        found[side] = true;
    }
    return MakeCallAudio(sides[0], sides[1]);
}

bool SaveCallAudio(const Call& call, const std::string& path, std::string& error)
{
    const CallAudio audio = CallStereoAudio(call);
    if (!audio.callerPlayable && !audio.calleePlayable) {
        error = "The call has no audio that can be played.";
        return false;
    }
    return SaveCallWav(path, audio.pcm, error);
}

std::string SafeCallFileName(const std::string& callId)
{
    std::string name = callId;
    std::replace_if(
        name.begin(), name.end(),
        [](unsigned char c) { return !(std::isalnum(c) || c == '-' || c == '_' || c == '.'); }, '_');
    return name.empty() ? "call" : name;
}

} // namespace AnalyzerProject
