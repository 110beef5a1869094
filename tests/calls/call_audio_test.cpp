// A call's stereo audio: with payloads coded by real encoders (FFmpeg's pcm_mulaw,
// pcm_alaw and libgsm, bcg729 for G.729), the WAV file's two channels are the two mono
// decodes of the RTP page's decoder, each starting at its first packet's capture time.
#include <gtest/gtest.h>

extern "C" {
#include <bcg729/encoder.h>
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "calls/audio/call_audio.h"
#include "capture_file.h"
#include "rtp/audio/audio_decoder.h"
#include "rtp/audio/wav_writer.h"

using namespace AnalyzerProject;

namespace {

constexpr int kPacketSamples = 160; // 20 ms

std::vector<int16_t> Tone(double hz, size_t samples, int amplitude)
{
    std::vector<int16_t> pcm(samples);
    for (size_t n = 0; n < samples; ++n) {
        // A little noise under the tone: GSM's analysis needs more than a pure sine.
        const int noise = static_cast<int>((n * 2654435761u >> 13) % 33) - 16;
        pcm[n] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * n / 8000.0)) + noise);
    }
    return pcm;
}

// The encoder's output for `pcm`, 20 ms at a time, as one payload per 20 ms.
std::vector<std::vector<uint8_t>> EncodeFfmpeg(const char* name, const std::vector<int16_t>& pcm)
{
    std::vector<std::vector<uint8_t>> payloads;
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    EXPECT_NE(codec, nullptr) << name;
    if (!codec)
        return payloads;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = 8000;
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&context->ch_layout, 1);
    EXPECT_GE(avcodec_open2(context, codec, nullptr), 0) << name;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    for (size_t at = 0; at + kPacketSamples <= pcm.size(); at += kPacketSamples) {
        frame->nb_samples = kPacketSamples;
        frame->format = AV_SAMPLE_FMT_S16;
        frame->sample_rate = 8000;
        av_channel_layout_default(&frame->ch_layout, 1);
        EXPECT_GE(av_frame_get_buffer(frame, 0), 0);
        std::memcpy(frame->data[0], pcm.data() + at, kPacketSamples * sizeof(int16_t));
        EXPECT_GE(avcodec_send_frame(context, frame), 0);
        av_frame_unref(frame);
        std::vector<uint8_t> payload;
        while (avcodec_receive_packet(context, packet) >= 0) {
            payload.insert(payload.end(), packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
        payloads.push_back(payload);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return payloads;
}

std::vector<std::vector<uint8_t>> EncodeG729(const std::vector<int16_t>& pcm)
{
    std::vector<std::vector<uint8_t>> payloads;
    bcg729EncoderChannelContextStruct* encoder = initBcg729EncoderChannel(0);
    EXPECT_NE(encoder, nullptr);
    if (!encoder)
        return payloads;
    for (size_t at = 0; at + kPacketSamples <= pcm.size(); at += kPacketSamples) {
        std::vector<uint8_t> payload;
        for (size_t half = 0; half < 2; ++half) {
            uint8_t bits[10];
            uint8_t length = 0;
            bcg729Encoder(encoder, pcm.data() + at + 80 * half, bits, &length);
            payload.insert(payload.end(), bits, bits + length);
        }
        payloads.push_back(payload);
    }
    closeBcg729EncoderChannel(encoder);
    return payloads;
}

std::vector<std::vector<uint8_t>> Encode(uint8_t payloadType, const std::vector<int16_t>& pcm)
{
    switch (payloadType) {
    case 0: return EncodeFfmpeg("pcm_mulaw", pcm);
    case 8: return EncodeFfmpeg("pcm_alaw", pcm);
    case 3: return EncodeFfmpeg("libgsm", pcm);
    case 18: return EncodeG729(pcm);
    default: return {};
    }
}

// A direction as the Calls page hands it over: payloads every 20 ms from `firstUs`, with
// a little jitter, some marked late, and telephone-event packets among them.
struct Direction {
    std::vector<std::vector<uint8_t>> payloads; // owns what the packets point at
    CallAudioDirection direction;
    std::vector<bool> late;                     // per audio payload
};

const uint8_t kEvent[4] = {5, 0x0A, 0x01, 0x90};

Direction MakeDirection(uint8_t payloadType, double hz, int64_t firstUs, size_t packets, size_t lateEvery,
                        bool events)
{
    Direction d;
    d.payloads = Encode(payloadType, Tone(hz, packets * kPacketSamples, 6000));
    d.direction.payloadType = payloadType;
    for (size_t i = 0; i < d.payloads.size(); ++i) {
        const int64_t t = firstUs + static_cast<int64_t>(i) * 20'000 + static_cast<int64_t>((i * 7919) % 900);
        const bool late = lateEvery && i % lateEvery == lateEvery - 1;
        d.late.push_back(late);
        d.direction.packets.push_back({t, payloadType, d.payloads[i].data(), static_cast<uint32_t>(d.payloads[i].size()),
                                       late});
        // Digits in the same stream give no audio of their own.
        if (events && i % 25 == 10)
            d.direction.packets.push_back({t + 5'000, 101, kEvent, sizeof kEvent, false});
    }
    return d;
}

// The RTP page's mono decode of the direction's audio payloads, late ones as silence.
std::vector<int16_t> MonoReference(const Direction& d)
{
    std::vector<int16_t> pcm;
    if (d.direction.packets.empty() || !IsPlayableAudioType(d.direction.payloadType))
        return pcm;
    RtpAudioDecoder decoder(d.direction.payloadType);
    EXPECT_TRUE(decoder.Ready());
    for (size_t i = 0; i < d.payloads.size(); ++i) {
        if (d.late[i])
            pcm.resize(pcm.size() + RtpAudioDecoder::PayloadSamples(d.direction.payloadType, d.payloads[i].size()), 0);
        else
            decoder.DecodePayload(d.payloads[i].data(), d.payloads[i].size(), pcm);
    }
    return pcm;
}

uint32_t Le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Wav {
    bool ok = false;
    uint16_t channels = 0, bits = 0, blockAlign = 0;
    uint32_t rate = 0, byteRate = 0;
    std::vector<int16_t> left, right;
};

// The RIFF header and the interleaved samples of a written file.
Wav ReadWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Wav w;
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVEfmt ", 8) ||
        std::memcmp(b.data() + 36, "data", 4))
        return w;
    EXPECT_EQ(Le32(b.data() + 4), b.size() - 8);
    EXPECT_EQ(Le32(b.data() + 16), 16u);
    EXPECT_EQ(Le16(b.data() + 20), 1u); // linear PCM
    w.channels = Le16(b.data() + 22);
    w.rate = Le32(b.data() + 24);
    w.byteRate = Le32(b.data() + 28);
    w.blockAlign = Le16(b.data() + 32);
    w.bits = Le16(b.data() + 34);
    const uint32_t data = Le32(b.data() + 40);
    EXPECT_EQ(data, b.size() - 44);
    for (size_t at = 44; at + 3 < b.size(); at += 4) {
        w.left.push_back(static_cast<int16_t>(Le16(b.data() + at)));
        w.right.push_back(static_cast<int16_t>(Le16(b.data() + at + 2)));
    }
    w.ok = true;
    return w;
}

struct Side {
    uint8_t payloadType;
    double hz;
    int64_t firstUs; // capture time of the first packet
    size_t packets;  // 0: the direction is missing
    size_t lateEvery;
    bool events;
};

struct StereoCase {
    const char* name;
    Side caller, callee;
};

TEST(CallAudio, StereoWavHoldsBothDecodesOnOneTimeline)
{
    constexpr int64_t t0 = 1'718'870'401'000'000;
    const StereoCase cases[] = {
        {"same start", {0, 1000, t0, 150, 0, false}, {0, 600, t0, 150, 0, false}},
        {"callee later by 1.25 s", {8, 1000, t0, 200, 0, true}, {8, 600, t0 + 1'250'000, 120, 0, false}},
        {"caller later by 0.5 s", {3, 1000, t0 + 500'000, 100, 0, false}, {3, 600, t0, 150, 0, false}},
        {"callee missing", {0, 1000, t0, 100, 0, false}, {0, 600, t0, 0, 0, false}},
        {"caller missing", {18, 1000, t0, 0, 0, false}, {18, 600, t0 + 300'000, 100, 0, false}},
        {"late packets", {0, 1000, t0, 150, 4, true}, {3, 600, t0 + 40'000, 150, 7, false}},
        {"G.729 and PCMA", {18, 1000, t0 + 20'000, 160, 0, true}, {8, 600, t0, 140, 9, false}},
    };
    for (const StereoCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Direction caller = MakeDirection(c.caller.payloadType, c.caller.hz, c.caller.firstUs, c.caller.packets,
                                               c.caller.lateEvery, c.caller.events);
        const Direction callee = MakeDirection(c.callee.payloadType, c.callee.hz, c.callee.firstUs, c.callee.packets,
                                               c.callee.lateEvery, c.callee.events);
        const std::vector<int16_t> left = MonoReference(caller), right = MonoReference(callee);
        ASSERT_EQ(left.empty(), c.caller.packets == 0);
        ASSERT_EQ(right.empty(), c.callee.packets == 0);

        const CallAudio audio = MakeCallAudio(caller.direction, callee.direction);
        EXPECT_EQ(audio.callerPlayable, c.caller.packets > 0);
        EXPECT_EQ(audio.calleePlayable, c.callee.packets > 0);
        int64_t start = INT64_MAX;
        if (c.caller.packets)
            start = std::min(start, c.caller.firstUs);
        if (c.callee.packets)
            start = std::min(start, c.callee.firstUs);
        EXPECT_EQ(audio.startUs, start);
        const size_t leftOffset = c.caller.packets ? static_cast<size_t>((c.caller.firstUs - start) * 8 / 1000) : 0;
        const size_t rightOffset = c.callee.packets ? static_cast<size_t>((c.callee.firstUs - start) * 8 / 1000) : 0;
        const size_t frames = std::max(leftOffset + left.size(), rightOffset + right.size());

        testsupport::TempPath file(".wav");
        std::string error;
        ASSERT_TRUE(SaveCallWav(file.str(), audio.pcm, error)) << error;
        const Wav wav = ReadWav(file.str());
        ASSERT_TRUE(wav.ok);
        EXPECT_EQ(wav.channels, 2u);
        EXPECT_EQ(wav.rate, 8000u);
        EXPECT_EQ(wav.byteRate, 32000u);
        EXPECT_EQ(wav.blockAlign, 4u);
        EXPECT_EQ(wav.bits, 16u);
        ASSERT_EQ(wav.left.size(), frames);
        ASSERT_EQ(wav.right.size(), frames);
        // Each channel: silence up to its first packet, its mono decode, silence after.
        auto expectChannel = [&](const std::vector<int16_t>& got, const std::vector<int16_t>& mono, size_t offset,
                                 const char* side) {
            size_t mismatches = 0;
            for (size_t i = 0; i < frames; ++i) {
                const int16_t want = i >= offset && i - offset < mono.size() ? mono[i - offset] : 0;
                mismatches += got[i] != want;
            }
            EXPECT_EQ(mismatches, 0u) << side;
        };
        expectChannel(wav.left, left, leftOffset, "left");
        expectChannel(wav.right, right, rightOffset, "right");
        // Real signal on each present side (not a decode of silence).
        auto energy = [](const std::vector<int16_t>& s) {
            double e = 0;
            for (int16_t v : s)
                e += static_cast<double>(v) * v;
            return s.empty() ? 0.0 : e / static_cast<double>(s.size());
        };
        if (c.caller.packets) {
            EXPECT_GT(energy(left), 1e6);
        }
        if (c.callee.packets) {
            EXPECT_GT(energy(right), 1e6);
        }
        EXPECT_EQ(audio.Frames(), frames);
    }
}

TEST(CallAudio, NothingPlayableIsSilenceOfNoLength)
{
    const Direction events = MakeDirection(0, 1000, 1'000'000, 0, 0, false);
    CallAudioDirection video;
    video.payloadType = 34;
    const uint8_t bytes[20] = {};
    video.packets.push_back({1'000'000, 34, bytes, sizeof bytes, false});
    const CallAudio audio = MakeCallAudio(video, events.direction);
    EXPECT_FALSE(audio.callerPlayable);
    EXPECT_FALSE(audio.calleePlayable);
    EXPECT_TRUE(audio.pcm.empty());
    // An unplayable side next to a playable one is silent for the whole call.
    const Direction voice = MakeDirection(8, 600, 2'000'000, 50, 0, false);
    const CallAudio half = MakeCallAudio(video, voice.direction);
    EXPECT_FALSE(half.callerPlayable);
    EXPECT_TRUE(half.calleePlayable);
    EXPECT_EQ(half.startUs, 2'000'000);
    ASSERT_EQ(half.Frames(), 50u * kPacketSamples);
    for (size_t i = 0; i < half.Frames(); ++i)
        ASSERT_EQ(half.pcm[2 * i], 0) << i;
}

TEST(CallAudio, MonoFilesKeepTheirHeader)
{
    testsupport::TempPath file(".wav");
    std::string error;
    ASSERT_TRUE(WriteWavFile(file.str(), {1, -2, 3}, error)) << error;
    std::ifstream in(file.str(), std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(b.size(), 44u + 6u);
    EXPECT_EQ(Le16(b.data() + 22), 1u);
    EXPECT_EQ(Le32(b.data() + 28), 16000u);
    EXPECT_EQ(Le16(b.data() + 32), 2u);
    EXPECT_EQ(static_cast<int16_t>(Le16(b.data() + 46)), -2);
}

TEST(CallAudio, FailedSaveLeavesNothing)
{
    std::string error;
    EXPECT_FALSE(SaveCallWav("/nonexistent-folder/call.wav", {1, 2}, error));
    EXPECT_FALSE(error.empty());
    error.clear();
    testsupport::TempPath file(".wav");
    std::remove(file.c_str());
    EXPECT_FALSE(SaveCallWav(file.str(), {1, 2, 3}, error)); // not whole frames
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::ifstream(file.str()).good());
}

} // namespace
