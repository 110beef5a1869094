#include "rtcp_reports.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "rtp_stream.h"

namespace gencap {

namespace {

constexpr uint64_t kNtpUnixOffset = 2'208'988'800ull; // seconds from 1900 to 1970

void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void put32(Bytes& b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

uint64_t ntpOf(Micros t)
{
    const uint64_t seconds = t / 1'000'000 + kNtpUnixOffset;
    const uint64_t fraction = ((t % 1'000'000) << 32) / 1'000'000;
    return seconds << 32 | fraction;
}

// The RTP header of a generated frame: Ethernet, IPv4 (any header length) or IPv6, UDP.
const uint8_t* rtpOf(const Bytes& frame, size_t& length)
{
    length = 0;
    if (frame.size() < 14)
        return nullptr;
    const uint16_t type = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
    const size_t udp = type == 0x86DD ? 14 + 40 : 14 + static_cast<size_t>(frame[14] & 0x0F) * 4;
    if (frame.size() < udp + 8 + 12)
        return nullptr;
    length = frame.size() - udp - 8;
    return frame.data() + udp + 8;
}

uint32_t read32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// What the sending side counts: packets and payload octets sent so far.
struct SenderCount {
    std::unique_ptr<Source> stream;
    uint32_t packets = 0, octets = 0;

    void advance(Micros t)
    {
        while (!stream->done() && stream->nextTime() <= t) {
            size_t length = 0;
            rtpOf(stream->produce(), length);
            ++packets;
            octets += static_cast<uint32_t>(length - 12);
        }
    }
};

// What the receiving side knows of the stream reaching it (the receiver statistics of
// RTP's report blocks: extended highest sequence number, loss, interarrival jitter).
struct ReceiverCount {
    std::unique_ptr<Source> stream;
    uint8_t audioPayloadType = 0;
    bool any = false;
    uint32_t baseSequence = 0, cycles = 0;
    uint16_t maxSequence = 0;
    int64_t received = 0, expectedPrior = 0, receivedPrior = 0;
    bool haveTransit = false;
    uint32_t lastTransit = 0;
    double jitter = 0;

    void advance(Micros t)
    {
        while (!stream->done() && stream->nextTime() <= t) {
            const Micros arrival = stream->nextTime();
            size_t length = 0;
            const uint8_t* rtp = rtpOf(stream->produce(), length);
            if (rtp)
                take(arrival, rtp);
        }
    }

    void take(Micros arrival, const uint8_t* rtp)
    {
        const uint16_t sequence = static_cast<uint16_t>(rtp[2] << 8 | rtp[3]);
        if (!any) {
            any = true;
            baseSequence = sequence;
            maxSequence = sequence;
        } else if (static_cast<uint16_t>(sequence - maxSequence) < 0x8000) {
            if (sequence < maxSequence)
                cycles += 0x10000;
            maxSequence = sequence;
        }
        ++received;
        // Telephone events keep their start timestamp: they say nothing of the clock.
        if ((rtp[1] & 0x7F) != audioPayloadType)
            return;
        const uint32_t transit = static_cast<uint32_t>(arrival / 125) - read32(rtp + 4); // 8 kHz units
        if (haveTransit) {
            const double d = std::abs(static_cast<double>(static_cast<int32_t>(transit - lastTransit)));
            jitter += (d - jitter) / 16;
        }
        haveTransit = true;
        lastTransit = transit;
    }

    uint32_t extendedMax() const { return cycles + maxSequence; }
    int64_t expected() const { return static_cast<int64_t>(extendedMax()) - baseSequence + 1; }
};

struct Side {
    const StreamPlan* own = nullptr;
    const StreamPlan* received = nullptr;
    Host host, peer;
    uint16_t port = 0, peerPort = 0;
    std::string cname;
    SenderCount sent;
    ReceiverCount heard;
    std::vector<std::pair<Micros, uint64_t>> reports; // capture time and NTP of each SR sent
};

void reportBlock(Bytes& b, Side& side, const Side& other, Micros t, Micros delay)
{
    ReceiverCount& r = side.heard;
    put32(b, other.own->ssrc);
    const int64_t expected = r.expected();
    const int64_t expectedInterval = expected - r.expectedPrior;
    const int64_t lostInterval = expectedInterval - (r.received - r.receivedPrior);
    r.expectedPrior = expected;
    r.receivedPrior = r.received;
    const uint32_t fraction =
        expectedInterval <= 0 || lostInterval <= 0 ? 0 : static_cast<uint32_t>((lostInterval << 8) / expectedInterval);
    const int64_t lost = std::clamp<int64_t>(expected - r.received, -0x800000, 0x7FFFFF);
    put32(b, fraction << 24 | (static_cast<uint32_t>(lost) & 0xFFFFFF));
    put32(b, r.extendedMax());
    put32(b, static_cast<uint32_t>(r.jitter));
    // The other side's last report that has reached this side by now.
    uint32_t lsr = 0, dlsr = 0;
    for (auto it = other.reports.rbegin(); it != other.reports.rend(); ++it) {
        if (it->first + delay > t)
            continue;
        lsr = static_cast<uint32_t>(it->second >> 16);
        dlsr = static_cast<uint32_t>((t - it->first - delay) * 65536 / 1'000'000);
        break;
    }
    put32(b, lsr);
    put32(b, dlsr);
}

Bytes compound(Side& side, const Side& other, Micros t, Micros delay)
{
    side.sent.advance(t);
    side.heard.advance(t);
    const bool block = side.heard.any;
    Bytes b;
    // Sender Report.
    b.push_back(static_cast<uint8_t>(0x80 | (block ? 1 : 0)));
    b.push_back(200);
    put16(b, block ? 12 : 6);
    put32(b, side.own->ssrc);
    const uint64_t ntp = ntpOf(t);
    put32(b, static_cast<uint32_t>(ntp >> 32));
    put32(b, static_cast<uint32_t>(ntp));
    put32(b, side.own->firstTimestamp + static_cast<uint32_t>((t - side.own->start) / 125));
    put32(b, side.sent.packets);
    put32(b, side.sent.octets);
    if (block)
        reportBlock(b, side, other, t, delay);
    side.reports.push_back({t, ntp});
    // Source description: the CNAME, then an end item, padded to a 32-bit word.
    const size_t sdes = b.size();
    b.push_back(0x81);
    b.push_back(202);
    put16(b, 0);
    put32(b, side.own->ssrc);
    b.push_back(1);
    b.push_back(static_cast<uint8_t>(side.cname.size()));
    b.insert(b.end(), side.cname.begin(), side.cname.end());
    do
        b.push_back(0);
    while ((b.size() - sdes) % 4);
    const size_t words = (b.size() - sdes) / 4 - 1;
    b[sdes + 2] = static_cast<uint8_t>(words >> 8);
    b[sdes + 3] = static_cast<uint8_t>(words);
    return b;
}

} // namespace

std::vector<TimedFrame> rtcpFrames(const CallPlan& call, const Impairments& impairments)
{
    std::vector<TimedFrame> out;
    if (!call.rtcp || call.streams.size() < 2)
        return out;
    Side sides[2];
    for (int k = 0; k < 2; ++k) {
        Side& s = sides[k];
        s.own = &call.streams[static_cast<size_t>(k)];
        s.received = &call.streams[static_cast<size_t>(1 - k)];
        s.host = s.own->src;
        s.peer = s.own->dst;
        s.port = k == 0 ? call.callerRtcpPort : call.calleeRtcpPort;
        s.peerPort = k == 0 ? call.calleeRtcpPort : call.callerRtcpPort;
        s.cname = (k == 0 ? call.callerUser : call.calleeUser) + "@" + s.host.address();
        s.sent.stream = makeRtpStream(*s.own);
        s.heard.stream = impair(makeRtpStream(*s.received), impairments, s.received->randomSeed);
        s.heard.audioPayloadType = s.received->payloadType;
    }
    // Both sides' reports in time order: each report block needs the other side's reports
    // sent before it.
    std::vector<std::pair<Micros, int>> due;
    for (int k = 0; k < 2; ++k)
        for (Micros t : call.rtcpTimes(k))
            due.push_back({t, k});
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [t, k] : due) {
        Side& s = sides[k];
        out.push_back({t, udpBetween(s.host, s.port, s.peer, s.peerPort, compound(s, sides[1 - k], t, call.rtcpDelay))});
    }
    return out;
}

} // namespace gencap
