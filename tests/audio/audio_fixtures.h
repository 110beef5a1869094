// Material of the audio tests: the generator's capture with real coded audio (six calls:
// PCMU, PCMA, G.729, GSM over IPv6, a refused call, PCMU again), read and delivered to an
// RTP Spy page as the window would; streams of hand-made packets; and measuring PCM.
//
// The generator's callers sit in the 192.168.1.0/24 and 2001:db8:1::/48 networks, the
// callees in 192.168.2.0/24 and 2001:db8:2::/48; with --real-audio the caller sends a
// 1 kHz tone and the callee 600 Hz and 1400 Hz taking turns every 250 ms.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "capture_file.h"
#include "capture/quarvel_handles.h"
#include "rtp_fixtures.h"
#include "rtp/rtp_spy_logic.h"
#include "pages/sdp_endpoints.h"

extern char** environ;

namespace audiotest {

using namespace AnalyzerProject;

// Runs a program with arguments; its exit code (-1 when it could not start).
inline int RunProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<int16_t> ReadS16(const std::string& path, size_t skipBytes = 0)
{
    const std::vector<uint8_t> bytes = ReadFile(path);
    std::vector<int16_t> samples;
    for (size_t i = skipBytes; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
    return samples;
}

struct AnalysedCapture {
    testsupport::TempPath file;
    std::vector<PacketCopy> stored;
    SdpEndpoints endpoints;
    std::unique_ptr<RtpSpyLogic> page;
};

// The generated capture with real audio, made and analysed once per test program.
inline const AnalysedCapture& RealAudioCapture()
{
    static const std::unique_ptr<AnalysedCapture> capture = [] {
        auto c = std::make_unique<AnalysedCapture>();
        if (RunProgram({GENCAP_PROGRAM, c->file.str(), "--calls", "6", "--duration", "3", "--real-audio"}) != 0)
            return c;
        c->stored = rtptest::ReadStored(c->file.str());
        c->page = std::make_unique<RtpSpyLogic>(c->endpoints);
        rtptest::Deliver(*c->page, c->endpoints, c->stored);
        return c;
    }();
    return *capture;
}

inline bool ToCallee(const RTP_SSRC_Instance& s)
{
    return s.sessionKey && (s.sessionKey->rfind("192.168.2.", 0) == 0 || s.sessionKey->rfind("2001:db8:2:", 0) == 0);
}

// The first stream of a payload type that carries the tone (toCallee) or the two tones.
inline const RTP_SSRC_Instance* FindStream(uint8_t payloadType, bool toCallee)
{
    const AnalysedCapture& c = RealAudioCapture();
    if (!c.page)
        return nullptr;
    for (size_t row = 0; row < c.page->RowCount(); ++row) {
        const RTP_SSRC_Instance& s = c.page->RowStream(row);
        if (s.payloadType == payloadType && ToCallee(s) == toCallee)
            return &s;
    }
    return nullptr;
}

// Magnitude of the frequency `hz` in the samples (Goertzel).
inline double Magnitude(const int16_t* x, size_t n, double hz, double rate = 8000)
{
    const double w = 2 * M_PI * hz / rate, coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - coeff * s1 * s2) / static_cast<double>(n ? n : 1);
}

// The strongest frequency between 100 Hz and 3900 Hz, to a quarter of a hertz.
inline double DominantHz(const int16_t* x, size_t n)
{
    double best = 0, bestHz = 0;
    for (double hz = 100; hz <= 3900; hz += 5) {
        const double m = Magnitude(x, n, hz);
        if (m > best) {
            best = m;
            bestHz = hz;
        }
    }
    const double from = bestHz - 5;
    for (double hz = from; hz <= from + 10; hz += 0.25) {
        const double m = Magnitude(x, n, hz);
        if (m > best) {
            best = m;
            bestHz = hz;
        }
    }
    return bestHz;
}

// [first, last) of the samples after leading and before trailing zeros.
inline std::pair<size_t, size_t> Sounding(const std::vector<int16_t>& x)
{
    size_t first = 0, last = x.size();
    while (first < last && x[first] == 0)
        ++first;
    while (last > first && x[last - 1] == 0)
        --last;
    return {first, last};
}

// The longest run of zero samples within [first, last), as (start, length).
inline std::pair<size_t, size_t> LongestZeroRun(const std::vector<int16_t>& x, size_t first, size_t last)
{
    size_t bestAt = 0, best = 0;
    for (size_t i = first; i < last;) {
        if (x[i] != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < last && x[j] == 0)
            ++j;
        if (j - i > best) {
            best = j - i;
            bestAt = i;
        }
        i = j;
    }
    return {bestAt, best};
}

inline double Rms(const int16_t* x, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

// Hand-made stream packets: each record a 12-byte RTP header and the payload, no lower
// headers (the players read only the RTP header's payload type and the payload).
class MadeStream {
public:
    void Add(uint8_t payloadType, const std::vector<uint8_t>& payload)
    {
        auto bytes = std::make_unique<std::vector<uint8_t>>(12 + payload.size());
        (*bytes)[0] = 0x80;
        (*bytes)[1] = payloadType;
        std::copy(payload.begin(), payload.end(), bytes->begin() + 12);
        auto record = std::make_unique<QvrPacket>();
        record->data = bytes->data();
        record->length = static_cast<uint32_t>(bytes->size());
        list.Append({record.get(), 0, 12, static_cast<int32_t>(payload.size())});
        frames_.push_back(std::move(bytes));
        records_.push_back(std::move(record));
    }
    RtpPacketList list;

private:
    std::vector<std::unique_ptr<std::vector<uint8_t>>> frames_;
    std::vector<std::unique_ptr<QvrPacket>> records_;
};

// A copy of a stream's first `count` packets, with packet `late` (if any) made a late
// packet's filler as the page makes it.
class StreamCopy {
public:
    StreamCopy(const RTP_SSRC_Instance& stream, size_t count, size_t late = SIZE_MAX)
    {
        RtpPacketList::Cursor cursor(stream.packets);
        for (size_t i = 0; const RTP_Packet* p = cursor.Next(count); ++i) {
            RTP_Packet entry = *p;
            if (i == late) {
                QvrPacket* copy = nullptr;
                if (QvrPacketDuplicate(&copy, p->packet) == QVR_OK) {
                    std::fill(copy->data + p->payloadOffset, copy->data + p->payloadOffset + p->payloadLength, 0xF0);
                    fillers_.emplace_back(copy);
                    entry.packet = copy;
                }
            }
            list.Append(entry);
        }
    }
    RtpPacketList list;

private:
    std::vector<PacketCopy> fillers_;
};

} // namespace audiotest
