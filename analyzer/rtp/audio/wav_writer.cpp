#include "rtp/audio/wav_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "rtp/audio/audio_decoder.h"
#include "rtp/rtp_spy_logic.h"
#include "platform/save_beside.h"

namespace AnalyzerProject {

namespace {

void PutLe16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

bool WriteWavFile(const std::string& path, const std::vector<int16_t>& samples, std::string& error, int channels)
{
    if (channels < 1 || channels > 8) {
        error = "cannot write " + std::to_string(channels) + " channels: " + path;
        return false;
    }
    const uint32_t frameBytes = 2 * static_cast<uint32_t>(channels);
    constexpr uint64_t kMaxData = 0xFFFFFFFFull - 36;
    const uint64_t dataBytes = static_cast<uint64_t>(samples.size()) * 2;
    if (dataBytes > kMaxData) {
        error = "too much audio for one WAV file: " + path;
        return false;
    }
    SaveBeside target(path);
    if (!target.Ready()) {
        error = "cannot write in the folder of " + path + ": " + std::strerror(errno);
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(target.TemporaryName(), "wb"));
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, static_cast<uint32_t>(36 + dataBytes));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);                    // format chunk size
    PutLe16(header + 20, 1);                     // linear PCM
    PutLe16(header + 22, static_cast<uint32_t>(channels));
    PutLe32(header + 24, kAudioSampleRate);              // frames a second
    PutLe32(header + 28, kAudioSampleRate * frameBytes); // bytes a second
    PutLe16(header + 32, frameBytes);                    // block align
    PutLe16(header + 34, 16);                    // bits per sample
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, static_cast<uint32_t>(dataBytes));

    bool ok = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header;
    // The samples little-endian, a block at a time.
    uint8_t block[8192];
    for (size_t at = 0; ok && at < samples.size();) {
        const size_t n = std::min(samples.size() - at, sizeof block / 2);
        for (size_t i = 0; i < n; ++i)
            PutLe16(block + 2 * i, static_cast<uint16_t>(samples[at + i]));
        ok = std::fwrite(block, 1, 2 * n, file.get()) == 2 * n;
        at += n;
    }
    ok = ok && std::fflush(file.get()) == 0;
    const int savedErrno = errno;
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
        error = "writing " + path + " failed: " + std::strerror(savedErrno ? savedErrno : errno);
        return false;
    }
    if (!target.Commit()) {
        error = "cannot put " + path + " in place: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool SaveStreamWav(uint8_t payloadType, const RtpPacketList& packets, size_t count, const std::string& path,
                   std::string& error)
{
    if (!IsPlayableAudioType(payloadType)) {
        error = "payload type " + std::to_string(payloadType) + " is not audio this program decodes";
        return false;
    }
    RtpAudioDecoder probe(payloadType);
    if (!probe.Ready()) {
        error = "no decoder for payload type " + std::to_string(payloadType);
        return false;
    }
    return WriteWavFile(path, DecodeStream(payloadType, packets, count), error);
}

bool SaveStreamWav(const RTP_SSRC_Instance& stream, const std::string& path, std::string& error)
{
    return SaveStreamWav(static_cast<uint8_t>(stream.payloadType), stream.packets, stream.packets.Size(), path,
                         error);
}

std::string StreamWavName(const std::string& sessionKey, uint32_t ssrc)
{
    std::string address = sessionKey, port;
    const size_t colon = sessionKey.rfind(':');
    if (colon != std::string::npos) {
        address = sessionKey.substr(0, colon);
        port = sessionKey.substr(colon + 1);
    }
    for (char& c : address)
        if (c == ':')
            c = '-';
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", ssrc);
    return address + "_" + port + "_" + hex + ".wav";
}

bool SaveAudioStreams(const RtpSpyLogic& page, const std::string& folder, std::vector<std::string>& written,
                      std::string& error)
{
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (size_t row = 0; row < page.RowCount(); ++row) {
        const RTP_SSRC_Instance& stream = page.RowStream(row);
        if (!IsPlayableAudioType(stream.payloadType) || !stream.sessionKey)
            continue;
        const std::string path = prefix + StreamWavName(*stream.sessionKey, stream.ssrc);
        if (!SaveStreamWav(stream, path, error))
            return false;
        written.push_back(path);
    }
    return true;
}

} // namespace AnalyzerProject
