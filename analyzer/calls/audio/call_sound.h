// A call of the Calls page as sound: the RTP packets of its first audio stream in each
// direction, read from the stored frames, made into the stereo recording (caller left,
// callee right) that "Play call" plays and "Save call audio" writes.
#pragma once

#include <string>

#include "calls/audio/call_audio.h"
#include "calls/call_model.h"

namespace AnalyzerProject {

// The packets of a stream's frames as the audio unit takes them: each frame's RTP payload
// (behind the header, CSRC list and extension, without padding), with the late flag the
// stream recorded. Frames whose transport payload is no RTP packet are left out.
CallAudioDirection CallStreamAudio(const CallStream& stream);

// Both directions of the call on one timeline; each direction is its first stream whose
// payload type the audio unit plays.
CallAudio CallStereoAudio(const Call& call);

// Writes the call's stereo recording as a WAV file. False with `error` set when the call
// has no playable audio or the file cannot be written.
bool SaveCallAudio(const Call& call, const std::string& path, std::string& error);

// A Call-ID as part of a file name: characters other than letters, digits, '-', '_' and
// '.' become '_'.
std::string SafeCallFileName(const std::string& callId);

} // namespace AnalyzerProject
