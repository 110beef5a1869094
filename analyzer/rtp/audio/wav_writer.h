// Saving the audio of the RTP Spy page's streams as WAV files: 16-bit mono PCM at 8000 Hz,
// the very samples the audio player plays (late packets as silence, packets of another
// payload type skipped). A file is written beside its name and put in place only when
// every write succeeded, so a failed save never leaves a partial file under the name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtp/rtp_packet_list.h"

namespace AnalyzerProject {

class RtpSpyLogic;
struct RTP_SSRC_Instance;

// Writes `samples` as a WAV file named `path`: mono, or with `channels` interleaved
// channels. False with `error` set on failure.
bool WriteWavFile(const std::string& path, const std::vector<int16_t>& samples, std::string& error, int channels = 1);

// The decoded first `count` packets of a stream of payload type 0, 3, 8 or 18 as a WAV
// file; false with `error` set when the type is not one of them or the file cannot be
// written.
bool SaveStreamWav(uint8_t payloadType, const RtpPacketList& packets, size_t count, const std::string& path,
                   std::string& error);
bool SaveStreamWav(const RTP_SSRC_Instance& stream, const std::string& path, std::string& error);

// "<destination>_<port>_<ssrc as 8 lower-case hex digits>.wav" for a stream under the
// session key "address:port" (the last colon ends the address; IPv6 colons become '-').
std::string StreamWavName(const std::string& sessionKey, uint32_t ssrc);

// One WAV file per audio stream (payload types 0, 3, 8 and 18) of the page, in list
// order, into `folder`; the paths written go to `written`. False with `error` set at the
// first file that cannot be written.
bool SaveAudioStreams(const RtpSpyLogic& page, const std::string& folder, std::vector<std::string>& written,
                      std::string& error);

} // namespace AnalyzerProject
