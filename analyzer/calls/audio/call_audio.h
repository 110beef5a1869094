// A call's audio as one stereo recording: the caller's voice (the caller -> callee stream)
// on the left, the callee's on the right, each decoded exactly as the RTP Spy page's mono
// audio (late packets as silence of their length, packets of another payload type such as
// telephone events giving nothing), and the two placed on one timeline by the capture
// times of their first packets. No widgets, no audio device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace AnalyzerProject {

// One RTP packet of a direction; the payload stays owned by the caller (the session's
// store) while the audio is made.
struct CallAudioPacket {
    int64_t captureUs = 0; // capture time, microseconds
    uint8_t payloadType = 0;
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    bool late = false; // arrived too late for the jitter buffer: silence of its duration
};

// A direction's packets in capture order and its audio payload type. No packets: the
// direction is missing.
struct CallAudioDirection {
    uint8_t payloadType = 0;
    std::vector<CallAudioPacket> packets;
};

struct CallAudio {
    // Interleaved 16-bit samples, left (caller) then right (callee), 8000 frames a second.
    std::vector<int16_t> pcm;
    // Capture time of the first frame: the earlier playable direction's first packet.
    int64_t startUs = 0;
    // Whether each side had audio to decode; a side that had none is silent.
    bool callerPlayable = false, calleePlayable = false;

    size_t Frames() const { return pcm.size() / 2; }
};

// The mono PCM of one direction; empty when it is missing or its payload type is not one
// the RTP page plays (0, 3, 8, 18).
std::vector<int16_t> DecodeCallDirection(const CallAudioDirection& direction);

// Both directions on one timeline: the earlier first packet is time 0, the other channel
// starts with silence until its own first packet (at 8000 samples a second), and the
// shorter channel is padded with silence at the end.
CallAudio MakeCallAudio(const CallAudioDirection& callerToCallee, const CallAudioDirection& calleeToCaller);

// Writes interleaved stereo PCM as a WAV file (16-bit, 8000 Hz, two channels) through the
// checked save: nothing partial is left under `path`. False with `error` set on failure.
bool SaveCallWav(const std::string& path, const std::vector<int16_t>& pcm, std::string& error);

} // namespace AnalyzerProject
