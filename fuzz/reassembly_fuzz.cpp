// Reassembly below the pages on any frames, decoded by the real decoder. An input is a run
// of records, each either a raw frame of any link type or a TCP segment on one of a few
// connections (IPv4 or IPv6, either direction) whose flags, sequence number (relative to
// where that direction left off, so that in-order, repeated, overlapping and skipped bytes
// are all near), capture time step and payload come from the input. Every payload handed
// out must lie in memory the reassembler owns, a TCP message must start with a start line,
// and the streams stay within their bounds. State carries over between inputs and is reset
// every 256 of them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "capture/reassembly/reassembler.h"
#include "capture/reassembly/sip_message_cutter.h"
#include "quarvel_module.h"

using namespace AnalyzerProject;

namespace {

struct State {
    Reassembler reassembler;
    SipTcpStreams streams; // the same frames again, to look at its bounds
    PayloadStore store;
    std::vector<ReassembledPayload> completed;
    uint32_t cursor[16] = {};
    int64_t micros = 0;
    void Reset()
    {
        reassembler.Reset();
        streams.Clear();
        store.Clear();
        for (uint32_t i = 0; i < 16; ++i)
            cursor[i] = 0xFFFFF000u + i * 0x1111u; // near the wrap
        micros = 1000000;
    }
};

State& Fuzzed()
{
    static State* state = [] {
        auto* s = new State;
        s->Reset();
        return s;
    }();
    return *state;
}

void Check(const ReassembledPayload& p)
{
    unsigned sum = 0;
    for (uint32_t i = 0; i < p.length; ++i)
        sum += p.bytes[i];
    if (sum == 0xFFFFFFFFu)
        std::abort();
    if (p.kind == ReassembledKind::TcpMessage &&
        (p.length > SipMessageCutter::kMaxMessage || MatchStartLine(p.bytes, p.length) != StartLine::Yes))
        std::abort();
}

int32_t Deliver(QvrPacket* packet, void*)
{
    State& s = Fuzzed();
    for (const ReassembledPayload& p : s.reassembler.Feed(*packet))
        Check(p);
    s.completed.clear();
    s.streams.Feed(*packet, s.store, s.completed);
    for (const ReassembledPayload& p : s.completed)
        Check(p);
    if (s.streams.StreamCount() > SipTcpStreams::kMaxStreams ||
        s.streams.BufferedBytes() > SipTcpStreams::kMaxTotalBytes + 2 * SipTcpStreams::kMaxStreamBytes)
        std::abort();
    return 0;
}

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v >> 16);
    Put16(p + 2, v);
}

// Ethernet, IPv4 or IPv6, TCP (no options) and the payload; checksums are not looked at.
std::vector<uint8_t> TcpFrame(uint8_t connection, bool v6, bool reverse, uint8_t flags, uint32_t seq,
                              const uint8_t* payload, size_t length)
{
    const size_t ip = v6 ? 40 : 20;
    std::vector<uint8_t> f(14 + ip + 20 + length, 0);
    f[12] = v6 ? 0x86 : 0x08;
    f[13] = v6 ? 0xDD : 0x00;
    uint8_t* h = f.data() + 14;
    uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8};
    uint8_t b[16] = {0x20, 0x01, 0x0d, 0xb8};
    a[15] = 1;
    b[15] = static_cast<uint8_t>(2 + (connection & 1));
    if (reverse)
        std::swap(a, b);
    if (v6) {
        h[0] = 0x60;
        Put16(h + 4, static_cast<uint32_t>(20 + length));
        h[6] = 6;
        h[7] = 64;
        std::memcpy(h + 8, a, 16);
        std::memcpy(h + 24, b, 16);
    } else {
        h[0] = 0x45;
        Put16(h + 2, static_cast<uint32_t>(20 + 20 + length));
        h[8] = 64;
        h[9] = 6;
        std::memcpy(h + 12, a + 12, 4);
        std::memcpy(h + 16, b + 12, 4);
    }
    uint8_t* t = h + ip;
    const uint32_t clientPort = 40000u + (connection >> 1);
    Put16(t, reverse ? 5060 : clientPort);
    Put16(t + 2, reverse ? clientPort : 5060);
    Put32(t + 4, seq);
    t[12] = 0x50;
    t[13] = flags;
    Put16(t + 14, 65535);
    if (length)
        std::memcpy(t + 20, payload, length);
    return f;
}

void Decode(Quarvel* module, int32_t linkType, const uint8_t* bytes, size_t length, int64_t micros)
{
    module->linkType = linkType;
    // The frame in a buffer of its exact size, so a read past its end is caught.
    std::unique_ptr<uint8_t[]> frame(new uint8_t[length ? length : 1]);
    if (length)
        std::memcpy(frame.get(), bytes, length);
    const TsmTime time{static_cast<int32_t>(micros / 1000000), static_cast<int32_t>(micros % 1000000)};
    const uint32_t frameLength = static_cast<uint32_t>(length);
    quarvel::onFrame(&time, &frameLength, frame.get(), module);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int32_t linkTypes[] = {1, 1, 1, 1, 0, 108, 12, 101, 228, 229, 113, 276};
    static Quarvel* module = [] {
        auto* m = new Quarvel;
        QvrRegisterHandler(m, Deliver, nullptr);
        return m;
    }();
    static unsigned inputs = 0;
    State& s = Fuzzed();

    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        if (op >= 0xE0) {
            // Raw frame: [op][link][length: 2] bytes.
            if (size - at < 3)
                break;
            const int32_t link = linkTypes[data[at] % (sizeof linkTypes / sizeof linkTypes[0])];
            size_t length = static_cast<size_t>(data[at + 1] << 8 | data[at + 2]);
            at += 3;
            length = std::min(length, size - at);
            Decode(module, link, data + at, length, s.micros);
            at += length;
            continue;
        }
        // Segment: [op: connection, direction, IPv6][flags][seq delta: 2][time step][length: 2]
        // payload.
        if (size - at < 6)
            break;
        const uint8_t connection = op & 0x07;
        const bool reverse = op & 0x08;
        const bool v6 = op & 0x10;
        const uint8_t flags = data[at] & 0x3F;
        const int16_t delta = static_cast<int16_t>(data[at + 1] << 8 | data[at + 2]);
        s.micros += int64_t{data[at + 3]} * 250000; // up to about a minute a step
        size_t length = static_cast<size_t>(data[at + 4] << 8 | data[at + 5]);
        at += 6;
        length = std::min(length, size - at);
        uint32_t& cursor = s.cursor[(connection << 1 | (reverse ? 1 : 0)) & 15];
        const uint32_t seq = cursor + static_cast<uint32_t>(static_cast<int32_t>(delta));
        const std::vector<uint8_t> frame = TcpFrame(connection, v6, reverse, flags, seq, data + at, length);
        Decode(module, 1, frame.data(), frame.size(), s.micros);
        cursor = seq + static_cast<uint32_t>(length) + ((flags & 0x03) ? 1 : 0);
        at += length;
    }

    if (++inputs % 256 == 0)
        s.Reset();
    return 0;
}
