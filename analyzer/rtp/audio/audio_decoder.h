// Audio of the RTP Spy page's streams as 16-bit mono PCM at 8000 samples a second: mu-law
// (PCMU, 0), GSM 6.10 (3), A-law (PCMA, 8) and G.729 (18), decoded with libavcodec. The
// player and the WAV writer hear exactly the same samples.
//
// Every payload gives exactly the samples of its duration: G.711 one sample a byte, GSM
// 160 samples per started 33-byte frame, G.729 80 samples per started 10-byte frame. A
// frame that cannot be decoded (a short tail, a G.729 comfort noise frame, a frame the
// decoder refuses) is silence of that length, so the timing of what follows is kept.
//
// A late packet (the page replaced its payload by 0xF0 filler bytes) is silence of its
// payload's duration; a packet of the stream whose payload type is not the stream's
// (telephone events, comfort noise under the same SSRC) gives nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtp/rtp_packet_list.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace AnalyzerProject {

constexpr int kAudioSampleRate = 8000;

// 0, 3, 8 and 18: the payload types this unit (and the audio player) handles.
bool IsPlayableAudioType(int32_t payloadType);

class RtpAudioDecoder {
public:
    explicit RtpAudioDecoder(uint8_t payloadType);
    ~RtpAudioDecoder();
    RtpAudioDecoder(const RtpAudioDecoder&) = delete;
    RtpAudioDecoder& operator=(const RtpAudioDecoder&) = delete;

    // False when the type is not one of the four or the codec could not be opened.
    bool Ready() const { return context_ != nullptr; }
    uint8_t PayloadType() const { return payloadType_; }

    // Samples that `length` payload bytes of this codec last.
    static size_t PayloadSamples(uint8_t payloadType, size_t length);
    // A late packet's payload: all bytes 0xF0 (no GSM frame starts so; for G.711 it is near
    // silence anyway).
    static bool IsFiller(const uint8_t* payload, size_t length);

    enum class Outcome { Decoded, Late, Skipped };
    // Appends the PCM of one packet of the stream to `out`.
    Outcome DecodePacket(const RTP_Packet& packet, std::vector<int16_t>& out);
    // Appends the PCM of codec bytes (no filler test) to `out`.
    void DecodePayload(const uint8_t* payload, size_t length, std::vector<int16_t>& out);
    // Forgets the codec's history: the next payload decodes as a stream's first.
    void Reset();

private:
    void DecodeFrame(const uint8_t* frame, size_t length, size_t samples, std::vector<int16_t>& out);

    uint8_t payloadType_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

// The PCM of a stream's first `count` packets, late packets as silence, other payload
// types skipped.
std::vector<int16_t> DecodeStream(uint8_t payloadType, const RtpPacketList& packets, size_t count);

} // namespace AnalyzerProject
