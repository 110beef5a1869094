#include "rtp/audio/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>

namespace AnalyzerProject {

namespace {

constexpr size_t kGsmFrameBytes = 33;
constexpr size_t kGsmFrameSamples = 160;
constexpr size_t kG729FrameBytes = 10;
constexpr size_t kG729FrameSamples = 80;

AVCodecID CodecOf(uint8_t payloadType)
{
    switch (payloadType) {
    case 0: return AV_CODEC_ID_PCM_MULAW;
    case 3: return AV_CODEC_ID_GSM;
    case 8: return AV_CODEC_ID_PCM_ALAW;
    case 18: return AV_CODEC_ID_G729;
    default: return AV_CODEC_ID_NONE;
    }
}

// Captured payloads are often broken; the decoders' complaints are not the operator's.
void QuietCodecLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() > AV_LOG_FATAL)
            av_log_set_level(AV_LOG_FATAL);
    });
}

int16_t ToS16(float v)
{
    const float scaled = v * 32768.0f;
    return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

} // namespace

bool IsPlayableAudioType(int32_t payloadType)
{
    return payloadType == 0 || payloadType == 3 || payloadType == 8 || payloadType == 18;
}

RtpAudioDecoder::RtpAudioDecoder(uint8_t payloadType) : payloadType_(payloadType)
{
    const AVCodecID id = CodecOf(payloadType);
    if (id == AV_CODEC_ID_NONE)
        return;
    QuietCodecLog();
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec)
        return;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context)
        return;
    context->sample_rate = kAudioSampleRate;
    av_channel_layout_default(&context->ch_layout, 1);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_ || avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return;
    }
    context_ = context;
}

RtpAudioDecoder::~RtpAudioDecoder()
{
    avcodec_free_context(&context_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
}

size_t RtpAudioDecoder::PayloadSamples(uint8_t payloadType, size_t length)
{
    switch (payloadType) {
    case 0:
    case 8: return length;
    case 3: return (length + kGsmFrameBytes - 1) / kGsmFrameBytes * kGsmFrameSamples;
    case 18: return (length + kG729FrameBytes - 1) / kG729FrameBytes * kG729FrameSamples;
    default: return 0;
    }
}

bool RtpAudioDecoder::IsFiller(const uint8_t* payload, size_t length)
{
    if (length == 0)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (payload[i] != 0xF0)
            return false;
    return true;
}

void RtpAudioDecoder::Reset()
{
    if (context_)
        avcodec_flush_buffers(context_);
}

RtpAudioDecoder::Outcome RtpAudioDecoder::DecodePacket(const RTP_Packet& p, std::vector<int16_t>& out)
{
    if (!p.packet || p.payloadLength < 0 || p.rtpOffset < 0 || p.payloadOffset < p.rtpOffset ||
        static_cast<uint64_t>(p.payloadOffset) + static_cast<uint32_t>(p.payloadLength) > p.packet->length ||
        static_cast<uint32_t>(p.rtpOffset) + 2 > p.packet->length)
        return Outcome::Skipped;
    const uint8_t* frame = p.packet->data;
    if ((frame[p.rtpOffset + 1] & 0x7F) != payloadType_)
        return Outcome::Skipped;
    const uint8_t* payload = frame + p.payloadOffset;
    const size_t length = static_cast<size_t>(p.payloadLength);
    if (IsFiller(payload, length)) {
        out.resize(out.size() + PayloadSamples(payloadType_, length), 0);
        return Outcome::Late;
    }
    DecodePayload(payload, length, out);
    return Outcome::Decoded;
}

void RtpAudioDecoder::DecodePayload(const uint8_t* payload, size_t length, std::vector<int16_t>& out)
{
    size_t frameBytes = length, frameSamples = length;
    if (payloadType_ == 3) {
        frameBytes = kGsmFrameBytes;
        frameSamples = kGsmFrameSamples;
    } else if (payloadType_ == 18) {
        frameBytes = kG729FrameBytes;
        frameSamples = kG729FrameSamples;
    }
    if (length == 0 || frameBytes == 0)
        return;
    for (size_t at = 0; at < length; at += frameBytes) {
        const size_t bytes = std::min(frameBytes, length - at);
        if (bytes < frameBytes) // a tail shorter than a frame
            out.resize(out.size() + frameSamples, 0);
        else
            DecodeFrame(payload + at, bytes, frameSamples, out);
    }
}

// One codec frame (a whole G.711 payload): exactly `samples` samples appended, silence
// where the decoder gives fewer.
void RtpAudioDecoder::DecodeFrame(const uint8_t* bytes, size_t length, size_t samples, std::vector<int16_t>& out)
{
    const size_t start = out.size();
    if (context_) {
        packet_->data = const_cast<uint8_t*>(bytes); // copied by the decoder with its padding
        packet_->size = static_cast<int>(length);
        if (avcodec_send_packet(context_, packet_) >= 0) {
            while (avcodec_receive_frame(context_, frame_) >= 0) {
                const size_t have = out.size() - start;
                const size_t n = std::min<size_t>(static_cast<size_t>(frame_->nb_samples), samples - have);
                const size_t at = out.size();
                out.resize(at + n);
                switch (frame_->format) {
                case AV_SAMPLE_FMT_S16:
                case AV_SAMPLE_FMT_S16P:
                    std::memcpy(out.data() + at, frame_->data[0], n * sizeof(int16_t));
                    break;
                case AV_SAMPLE_FMT_FLT:
                case AV_SAMPLE_FMT_FLTP: {
                    const float* f = reinterpret_cast<const float*>(frame_->data[0]);
                    for (size_t i = 0; i < n; ++i)
                        out[at + i] = ToS16(f[i]);
                    break;
                }
                default:
                    std::fill(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), 0);
                    break;
                }
                av_frame_unref(frame_);
            }
        }
        packet_->data = nullptr;
        packet_->size = 0;
    }
    out.resize(start + samples, 0);
}

std::vector<int16_t> DecodeStream(uint8_t payloadType, const RtpPacketList& packets, size_t count)
{
    std::vector<int16_t> pcm;
    RtpAudioDecoder decoder(payloadType);
    if (!decoder.Ready())
        return pcm;
    RtpPacketList::Cursor cursor(packets);
    while (const RTP_Packet* p = cursor.Next(count))
        decoder.DecodePacket(*p, pcm);
    return pcm;
}

} // namespace AnalyzerProject
