#include "calls/audio/call_audio.h"

#include <algorithm>

#include "rtp/audio/audio_decoder.h"
#include "rtp/audio/wav_writer.h"

namespace AnalyzerProject {

std::vector<int16_t> DecodeCallDirection(const CallAudioDirection& direction)
{
    std::vector<int16_t> pcm;
    if (direction.packets.empty() || !IsPlayableAudioType(direction.payloadType))
        return pcm;
    RtpAudioDecoder decoder(direction.payloadType);
    if (!decoder.Ready())
        return pcm;
    for (const CallAudioPacket& p : direction.packets) {
        if (p.payloadType != direction.payloadType || (!p.payload && p.length))
            continue;
        // As the RTP page: a late packet, or one whose payload the page already replaced
        // by filler, is silence of its length.
        if (p.late || RtpAudioDecoder::IsFiller(p.payload, p.length))
            pcm.resize(pcm.size() + RtpAudioDecoder::PayloadSamples(direction.payloadType, p.length), 0);
        else
            decoder.DecodePayload(p.payload, p.length, pcm);
    }
    return pcm;
}

namespace {

// Samples of silence from `from` to `to` (microseconds) at 8000 a second.
size_t SamplesBetween(int64_t from, int64_t to)
{
    return to <= from ? 0 : static_cast<size_t>((to - from) * kAudioSampleRate / 1'000'000);
}

} // namespace

CallAudio MakeCallAudio(const CallAudioDirection& callerToCallee, const CallAudioDirection& calleeToCaller)
{
    CallAudio audio;
    const std::vector<int16_t> left = DecodeCallDirection(callerToCallee);
    const std::vector<int16_t> right = DecodeCallDirection(calleeToCaller);
    // A direction counts when it decodes at all; its first packet sets its start.
    audio.callerPlayable = !callerToCallee.packets.empty() && IsPlayableAudioType(callerToCallee.payloadType) &&
                           RtpAudioDecoder(callerToCallee.payloadType).Ready();
    audio.calleePlayable = !calleeToCaller.packets.empty() && IsPlayableAudioType(calleeToCaller.payloadType) &&
                           RtpAudioDecoder(calleeToCaller.payloadType).Ready();
    if (!audio.callerPlayable && !audio.calleePlayable)
        return audio;
    const int64_t leftStart = audio.callerPlayable ? callerToCallee.packets.front().captureUs : 0;
    const int64_t rightStart = audio.calleePlayable ? calleeToCaller.packets.front().captureUs : 0;
    audio.startUs = !audio.callerPlayable   ? rightStart
                    : !audio.calleePlayable ? leftStart
                                            : std::min(leftStart, rightStart);
    const size_t leftOffset = audio.callerPlayable ? SamplesBetween(audio.startUs, leftStart) : 0;
    const size_t rightOffset = audio.calleePlayable ? SamplesBetween(audio.startUs, rightStart) : 0;
    const size_t frames = std::max(leftOffset + left.size(), rightOffset + right.size());
    audio.pcm.assign(frames * 2, 0);
    for (size_t i = 0; i < left.size(); ++i)
        audio.pcm[2 * (leftOffset + i)] = left[i];
    for (size_t i = 0; i < right.size(); ++i)
        audio.pcm[2 * (rightOffset + i) + 1] = right[i];
    return audio;
}

bool SaveCallWav(const std::string& path, const std::vector<int16_t>& pcm, std::string& error)
{
    if (pcm.size() % 2) {
        error = "stereo audio needs a sample for each channel: " + path;
        return false;
    }
    return WriteWavFile(path, pcm, error, 2);
}

} // namespace AnalyzerProject
