// The audio decoders on any payload bytes: the input's first byte picks the codec (PCMU,
// GSM, PCMA, G.729), the rest is cut into payloads by a length byte each and decoded in
// turn with one decoder, as a stream plays. Every payload must give exactly the samples
// of its duration, and a payload of the stream's type that is not a filler must decode.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rtp/audio/audio_decoder.h"

using namespace AnalyzerProject;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const uint8_t kTypes[] = {0, 3, 8, 18};
    const uint8_t type = kTypes[data[0] % 4];
    RtpAudioDecoder decoder(type);
    if (!decoder.Ready())
        std::abort();
    std::vector<int16_t> out;
    std::vector<uint8_t> frame;
    for (size_t at = 1; at < size;) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        const uint8_t* payload = data + at + 1;
        at += 1 + length;

        out.clear();
        decoder.DecodePayload(payload, length, out);
        if (out.size() != RtpAudioDecoder::PayloadSamples(type, length))
            std::abort();

        // The same bytes as a stream packet: RTP header, then the payload.
        frame.assign(12, 0);
        frame[0] = 0x80;
        frame[1] = static_cast<uint8_t>(length % 7 == 0 ? 101 : type);
        frame.insert(frame.end(), payload, payload + length);
        QvrPacket record{};
        record.data = frame.data();
        record.length = static_cast<uint32_t>(frame.size());
        const RTP_Packet packet{&record, 0, 12, static_cast<int32_t>(length)};
        out.clear();
        const auto outcome = decoder.DecodePacket(packet, out);
        if (outcome == RtpAudioDecoder::Outcome::Skipped ? !out.empty() || frame[1] == type
                                                         : out.size() != RtpAudioDecoder::PayloadSamples(type, length))
            std::abort();
    }
    return 0;
}
