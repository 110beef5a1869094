#include "calls/calls_logic.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <map>

namespace AnalyzerProject {

namespace {

constexpr size_t kNone = SIZE_MAX;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buffer[160];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return std::string(buffer, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1) : 0);
}

std::string Millis(double ms) { return ms < 0 ? std::string() : Format("%.3f", ms); }

int64_t CaptureUs(const QvrPacket& packet)
{
    return static_cast<int64_t>(static_cast<uint32_t>(packet.ts_sec)) * 1000000 + packet.ts_usec;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle)
{
    if (needle.empty())
        return true;
    if (needle.size() > haystack.size())
        return false;
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && LowerAscii(haystack[i + k]) == LowerAscii(needle[k]))
            ++k;
        if (k == needle.size())
            return true;
    }
    return false;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ContainsIgnoringCase(a, b);
}

// "user@host" of a party text ("Display <user@host>" or "user@host").
std::string_view PartyAddress(std::string_view party)
{
    const size_t open = party.rfind('<');
    if (open == std::string_view::npos)
        return party;
    const size_t close = party.find('>', open);
    return party.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
}

// The cause of a "Q.850;cause=16;text=..." Reason value; empty when there is none.
std::string Q850Cause(std::string_view reason)
{
    size_t at = 0;
    while (at < reason.size()) {
        size_t end = reason.find(',', at);
        if (end == std::string_view::npos)
            end = reason.size();
        const std::string_view one = reason.substr(at, end - at);
        at = end + 1;
        if (!ContainsIgnoringCase(one, "q.850"))
            continue;
        for (size_t c = 0; c + 6 <= one.size(); ++c) {
            if (!EqualsIgnoringCase(one.substr(c, 6), "cause="))
                continue;
            size_t d = c + 6;
            std::string digits;
            while (d < one.size() && one[d] >= '0' && one[d] <= '9' && digits.size() < 4)
                digits += one[d++];
            if (!digits.empty())
                return digits;
        }
    }
    return {};
}

// Clock rates of the static payload types (RFC 3551); 0 where none is fixed.
uint32_t StaticClockRate(uint8_t pt)
{
    switch (pt) {
    case 0: case 3: case 4: case 5: case 7: case 8: case 9: case 12: case 13: case 15: case 18:
        return 8000;
    case 6: return 16000;
    case 10: case 11: return 44100;
    case 16: return 11025;
    case 17: return 22050;
    case 14: case 25: case 26: case 28: case 31: case 32: case 33: case 34:
        return 90000;
    default:
        return 0;
    }
}

const char* StaticEncodingName(uint8_t pt)
{
    switch (pt) {
    case 0: return "PCMU";
    case 3: return "GSM";
    case 4: return "G723";
    case 5: case 6: return "DVI4";
    case 7: return "LPC";
    case 8: return "PCMA";
    case 9: return "G722";
    case 10: case 11: return "L16";
    case 12: return "QCELP";
    case 13: return "CN";
    case 14: return "MPA";
    case 15: return "G728";
    case 18: return "G729";
    case 26: return "JPEG";
    case 31: return "H261";
    case 32: return "MPV";
    case 33: return "MP2T";
    case 34: return "H263";
    default: return nullptr;
    }
}

// An RTP page session key ("address:port") as the lists show it: IPv6 in brackets.
std::string EndpointShown(const std::string& key)
{
    const size_t colon = key.rfind(':');
    if (colon == std::string::npos || key.find(':') == colon)
        return key;
    return "[" + key.substr(0, colon) + "]" + key.substr(colon);
}

// The binary form of an endpoint, as the RTCP targets are keyed: a version byte, the
// address bytes and the port (big-endian). Empty when the address is no IP address.
std::string BinaryEndpoint(const std::string& address, uint16_t port)
{
    uint8_t bytes[16];
    std::string key;
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        key.push_back(4);
        key.append(reinterpret_cast<const char*>(bytes), 4);
    } else if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        key.push_back(6);
        key.append(reinterpret_cast<const char*>(bytes), 16);
    } else {
        return {};
    }
    key.push_back(static_cast<char>(port >> 8));
    key.push_back(static_cast<char>(port & 0xFF));
    return key;
}

std::string BinaryEndpoint(const uint8_t* address, bool ipv6, uint16_t port)
{
    std::string key;
    key.push_back(ipv6 ? 6 : 4);
    key.append(reinterpret_cast<const char*>(address), ipv6 ? 16 : 4);
    key.push_back(static_cast<char>(port >> 8));
    key.push_back(static_cast<char>(port & 0xFF));
    return key;
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// RFC 4733 event codes 0..15 as digits.
char EventDigit(uint8_t event)
{
    static const char kDigits[] = "0123456789*#ABCD";
    return event < 16 ? kDigits[event] : 0;
}

// The capture time as the packet list shows it (local time).
std::string StartText(int64_t us)
{
    const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
    std::tm local{};
    char date[32] = "";
    if (localtime_r(&seconds, &local))
        std::strftime(date, sizeof date, "%Y/%m/%d %H:%M:%S.", &local);
    return Format("%s%.6d", date, static_cast<int>(us % 1000000));
}

void JsonString(std::FILE* out, std::string_view text)
{
    std::fputc('"', out);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': std::fputs("\\\"", out); break;
        case '\\': std::fputs("\\\\", out); break;
        case '\n': std::fputs("\\n", out); break;
        case '\r': std::fputs("\\r", out); break;
        case '\t': std::fputs("\\t", out); break;
        default:
            if (c < 0x20 || c >= 0x7F)
                std::fprintf(out, "\\u%04x", c);
            else
                std::fputc(ch, out);
        }
    }
    std::fputc('"', out);
}

// A time in ms for JSON: null while it was not reached (-1).
std::string JsonMillis(double ms) { return ms < 0 ? std::string("null") : Format("%.3f", ms); }

const char* StateName(CallState state)
{
    switch (state) {
    case CallState::Calling: return "Calling";
    case CallState::Ringing: return "Ringing";
    case CallState::InCall: return "In call";
    case CallState::Completed: return "Completed";
    case CallState::Cancelled: return "Cancelled";
    case CallState::Rejected: return "Rejected";
    case CallState::Failed: return "Failed";
    }
    return "";
}

// Loss in percent of the packets the stream should have had.
double LossPercent(const CallStream& s, bool withLate)
{
    const double lost = std::max<int32_t>(s.lost, 0) + (withLate ? static_cast<double>(s.late) : 0.0);
    const double expected = static_cast<double>(s.packets) + std::max<int32_t>(s.lost, 0);
    return expected > 0 ? std::min(100.0, lost * 100.0 / expected) : 0.0;
}

} // namespace

// An endpoint some call's SDP announced; the latest announcement wins.
struct CallsLogic::Announcement {
    size_t call = kNone;
    bool callerSide = false;   // the caller's side announced it: media to it flows callee->caller
    uint64_t generation = 0;   // changes when another call (or side) takes the endpoint
    std::vector<std::pair<uint8_t, std::string>> encodings;
    int16_t telephoneEventPt = -1;
    uint32_t telephoneEventClock = 8000;
};

// Where the RTP page's stream of an id files its packets.
struct CallsLogic::StreamRef {
    const Announcement* announcement = nullptr;
    uint64_t generation = 0;      // of the announcement when resolved
    uint64_t checkedAt = UINT64_MAX; // the announcements' generation of the last failed look
    size_t call = kNone;
    size_t stream = 0;
};

struct CallsLogic::CallRecord {
    Call call;
    std::string fromAddress; // user@host of the caller

    CallState state = CallState::Calling; // before the capture's end is applied
    int64_t inviteUs = 0, ringUs = -1, answerUs = -1, byeUs = -1, lastRtpUs = -1;
    std::vector<std::string> offeredCodecs; // SDP's first payload type of each audio m= line

    // Beside each stream of `call.streams`.
    struct StreamState {
        const void* handle = nullptr; // the RTP page's stream
        uint32_t clockRate = 0;
        int16_t telephoneEventPt = -1;
        uint32_t telephoneEventClock = 8000;
        bool eventOpen = false;
        uint32_t eventTimestamp = 0;
        size_t eventIndex = 0;
    };
    std::vector<StreamState> streamStates;

    // RTCP: the far end's figures by the SSRC they are about (jitter in timestamp units),
    // and the last sender report of each flow (from, to) for the round-trip time.
    struct FarEnd {
        RtcpFarEnd figures;
        uint32_t jitterUnits = 0;
    };
    std::map<uint32_t, FarEnd> farEnds;
    struct SenderReport {
        uint32_t lsr = 0;
        int64_t seconds = 0, microseconds = 0;
    };
    std::map<std::pair<std::string, std::string>, SenderReport> senderReports;
};

CallsLogic::CallsLogic(AnalysisContext& context) : context_(context) {}

CallsLogic::~CallsLogic() = default;

void CallsLogic::Clear()
{
    calls_.clear();
    byCallId_.clear();
    announcements_.clear();
    rtcpTargets_.clear();
    streams_.clear();
    announceGeneration_ = 0;
    captureEnded_ = false;
}

void CallsLogic::AddPacket(const QvrPacket& packet)
{
    const CallFacts& facts = context_.callFacts;
    for (size_t i = 0; i < facts.sipCount; ++i)
        AddSipMessage(facts.sip[i]);
    if (facts.rtp.present) {
        AddRtp(packet, facts.rtp);
        return;
    }
    const UdpDatagramFact& d = facts.datagram;
    // RTCP: version 2 and a packet type of 200 to 204, to a port some call announced.
    if (d.present && d.udp && !rtcpTargets_.empty() && d.length >= 8 && (d.payload[0] >> 6) == 2 &&
        d.payload[1] >= 200 && d.payload[1] <= 204)
        AddRtcp(packet, d);
}

void CallsLogic::AddSipMessage(const SipMessageFact& m)
{
    if (!m.frame)
        return;
    const int64_t now = CaptureUs(*m.frame);
    size_t index;
    const auto found = byCallId_.find(m.callId);
    if (found == byCallId_.end()) {
        // Only an INVITE request starts a call.
        if (m.statusCode != 0 || m.method != "INVITE")
            return;
        index = calls_.size();
        auto record = std::make_unique<CallRecord>();
        record->call.callId = m.callId;
        record->call.from = m.from;
        record->call.to = m.to;
        record->call.startUs = now;
        record->fromAddress = std::string(PartyAddress(m.from));
        record->inviteUs = now;
        calls_.push_back(std::move(record));
        byCallId_.emplace(m.callId, index);
    } else {
        index = found->second;
    }
    CallRecord& c = *calls_[index];
    if (c.call.sipFrames.empty() || c.call.sipFrames.back() != m.frame)
        c.call.sipFrames.push_back(m.frame);

    const bool request = m.statusCode == 0;
    const bool answered = c.answerUs >= 0;
    const bool finished = c.state == CallState::Completed || c.state == CallState::Cancelled ||
                          c.state == CallState::Rejected || c.state == CallState::Failed;
    if (request) {
        if (m.method == "CANCEL" && !answered && !finished) {
            c.state = CallState::Cancelled;
        } else if (m.method == "BYE" && c.state != CallState::Cancelled && c.state != CallState::Rejected) {
            if (c.byeUs < 0)
                c.byeUs = now;
            c.state = CallState::Completed;
        }
    } else if (m.cseqMethod == "INVITE") {
        const int code = m.statusCode;
        if ((code == 180 || code == 183) && c.ringUs < 0)
            c.ringUs = now;
        if ((code == 180 || code == 183) && c.state == CallState::Calling)
            c.state = CallState::Ringing;
        else if (code >= 200 && code < 300 && !answered) {
            // A CANCEL that crossed the answer cancels nothing: the call goes on.
            if (c.state == CallState::Calling || c.state == CallState::Ringing ||
                (c.state == CallState::Cancelled && c.call.finalCode == 0))
                c.state = CallState::InCall;
            c.answerUs = now;
            c.call.finalCode = code;
        } else if (code >= 300 && !answered && !finished) {
            c.call.finalCode = code;
            c.state = code == 487 ? CallState::Cancelled
                      : code == 408 ? CallState::Failed
                                    : CallState::Rejected;
        } else if (code >= 300 && !answered && c.state == CallState::Cancelled) {
            c.call.finalCode = code;
        }
    }
    if (!m.reason.empty()) {
        std::string cause = Q850Cause(m.reason);
        if (!cause.empty())
            c.call.q850 = std::move(cause);
    }

    // SIP INFO digits.
    if (request && m.method == "INFO") {
        if (m.contentType == "application/dtmf-relay") {
            DtmfEvent e;
            e.sipInfo = true;
            e.startUs = now;
            size_t at = 0;
            while (at < m.body.size()) {
                size_t end = m.body.find('\n', at);
                if (end == std::string::npos)
                    end = m.body.size();
                std::string_view line(m.body.data() + at, end - at);
                at = end + 1;
                while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                    line.remove_suffix(1);
                const size_t eq = line.find('=');
                if (eq == std::string_view::npos)
                    continue;
                std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
                while (!key.empty() && key.back() == ' ')
                    key.remove_suffix(1);
                while (!value.empty() && value.front() == ' ')
                    value.remove_prefix(1);
                if (EqualsIgnoringCase(key, "Signal") && !value.empty())
                    e.digit = value == "10" ? '*' : value == "11" ? '#' : value.front();
                else if (EqualsIgnoringCase(key, "Duration"))
                    e.durationMs = std::strtod(std::string(value).c_str(), nullptr);
            }
            if (e.digit)
                c.call.dtmf.push_back(e);
        } else if (m.contentType == "application/dtmf") {
            const size_t first = m.body.find_first_not_of(" \r\n\t");
            if (first != std::string::npos)
                c.call.dtmf.push_back(DtmfEvent{m.body[first], now, 0, true});
        }
    }

    // Who sent it: a request comes from its From party, a response from its To party.
    const bool fromIsCaller = EqualsIgnoringCase(PartyAddress(m.from), c.fromAddress);
    const bool senderIsCaller = request ? fromIsCaller : !fromIsCaller;
    for (const SdpMediaFact& media : m.media) {
        if (media.port == 0)
            continue;
        if (media.media == "audio" && !media.payloadTypes.empty()) {
            const uint8_t pt = media.payloadTypes.front();
            std::string codec;
            for (const auto& [type, encoding] : media.encodings)
                if (type == pt)
                    codec = encoding.substr(0, encoding.find('/'));
            if (codec.empty() && StaticEncodingName(pt))
                codec = StaticEncodingName(pt);
            if (!codec.empty() &&
                std::find(c.offeredCodecs.begin(), c.offeredCodecs.end(), codec) == c.offeredCodecs.end())
                c.offeredCodecs.push_back(codec);
        }
        auto& slot = announcements_[media.EndpointText()];
        if (!slot)
            slot = std::make_unique<Announcement>();
        if (slot->call != index || slot->callerSide != senderIsCaller || slot->generation == 0)
            slot->generation = ++announceGeneration_;
        slot->call = index;
        slot->callerSide = senderIsCaller;
        slot->encodings = media.encodings;
        slot->telephoneEventPt = media.telephoneEventPt;
        slot->telephoneEventClock = media.telephoneEventClock;
        const int32_t rtcpPort = media.rtcpPort > 0 ? media.rtcpPort : media.port + 1;
        if (rtcpPort <= 65535) {
            std::string key = BinaryEndpoint(media.address, static_cast<uint16_t>(rtcpPort));
            if (!key.empty())
                rtcpTargets_[std::move(key)] = slot.get();
        }
    }
}

void CallsLogic::AddRtp(const QvrPacket& packet, const RtpPacketFact& rtp)
{
    if (rtp.streamId >= streams_.size()) {
        if (rtp.streamId > streams_.size() + (1u << 20))
            return;
        streams_.resize(static_cast<size_t>(rtp.streamId) + 1);
    }
    StreamRef& ref = streams_[rtp.streamId];
    if (!ref.announcement || ref.generation != ref.announcement->generation) {
        // Look the destination up again only when some announcement changed since.
        if (!ref.announcement && ref.checkedAt == announceGeneration_)
            return;
        ref.checkedAt = announceGeneration_;
        const auto found = rtp.destination ? announcements_.find(*rtp.destination) : announcements_.end();
        if (found == announcements_.end()) {
            ref.announcement = nullptr;
            return;
        }
        const Announcement& a = *found->second;
        ref.announcement = &a;
        ref.generation = a.generation;
        ref.call = a.call;
        CallRecord& c = *calls_[a.call];
        ref.stream = c.call.streams.size();
        CallStream s;
        s.direction = a.callerSide ? CallDirection::CalleeToCaller : CallDirection::CallerToCallee;
        s.source = rtp.source ? *rtp.source : std::string();
        s.destination = EndpointShown(*rtp.destination);
        s.ssrc = rtp.ssrc;
        s.payloadType = rtp.payloadType;
        CallRecord::StreamState state;
        state.handle = rtp.stream;
        for (const auto& [type, encoding] : a.encodings) {
            if (type != rtp.payloadType)
                continue;
            const size_t slash = encoding.find('/');
            s.codec = encoding.substr(0, slash);
            if (slash != std::string::npos)
                state.clockRate = static_cast<uint32_t>(std::strtoul(encoding.c_str() + slash + 1, nullptr, 10));
        }
        if (s.codec.empty() && StaticEncodingName(rtp.payloadType))
            s.codec = StaticEncodingName(rtp.payloadType);
        if (state.clockRate == 0)
            state.clockRate = StaticClockRate(rtp.payloadType);
        state.telephoneEventPt = a.telephoneEventPt;
        state.telephoneEventClock = a.telephoneEventClock;
        c.call.streams.push_back(std::move(s));
        c.streamStates.push_back(state);
    }
    CallRecord& c = *calls_[ref.call];
    CallStream& s = c.call.streams[ref.stream];
    s.frames.push_back(&packet);
    if (rtp.late) {
        ++s.late;
        s.lateFrames.push_back(static_cast<uint32_t>(s.frames.size() - 1));
    }
    c.lastRtpUs = rtp.timeUs;

    CallRecord::StreamState& state = c.streamStates[ref.stream];
    if (state.telephoneEventPt < 0 || rtp.payloadType != state.telephoneEventPt || rtp.payloadLength < 4)
        return;
    // RFC 4733: every packet of one event carries the event's timestamp; the end packet is
    // sent up to three times.
    const uint8_t* p = rtp.payload;
    const char digit = EventDigit(p[0]);
    const double durationMs = Be16(p + 2) * 1000.0 / state.telephoneEventClock;
    if (state.eventOpen && state.eventTimestamp == rtp.timestamp && state.eventIndex < c.call.dtmf.size()) {
        DtmfEvent& e = c.call.dtmf[state.eventIndex];
        e.durationMs = std::max(e.durationMs, durationMs);
        return;
    }
    if (!digit)
        return;
    state.eventOpen = true;
    state.eventTimestamp = rtp.timestamp;
    state.eventIndex = c.call.dtmf.size();
    c.call.dtmf.push_back(DtmfEvent{digit, rtp.timeUs, durationMs, false});
}

void CallsLogic::AddRtcp(const QvrPacket& packet, const UdpDatagramFact& d)
{
    const auto found = rtcpTargets_.find(BinaryEndpoint(d.destination, d.ipv6, d.destinationPort));
    if (found == rtcpTargets_.end())
        return;
    CallRecord& c = *calls_[found->second->call];
    c.call.rtcpFrames.push_back(&packet);

    const std::string from = BinaryEndpoint(d.source, d.ipv6, d.sourcePort);
    const std::string to = BinaryEndpoint(d.destination, d.ipv6, d.destinationPort);
    const int64_t seconds = static_cast<uint32_t>(packet.ts_sec);
    const int64_t microseconds = packet.ts_usec;

    // A compound packet: SR and RR carry report blocks.
    const uint8_t* p = d.payload;
    uint32_t left = d.length;
    while (left >= 8) {
        const uint8_t count = p[0] & 0x1F;
        const uint8_t type = p[1];
        const uint32_t bytes = (static_cast<uint32_t>(Be16(p + 2)) + 1) * 4;
        if ((p[0] >> 6) != 2 || type < 192 || type > 207 || bytes > left)
            break;
        uint32_t at = 8;
        if (type == 200) {
            if (bytes < 28)
                break;
            // The middle 32 bits of the NTP timestamp: what the far end echoes as LSR.
            c.senderReports[{from, to}] = CallRecord::SenderReport{Be32(p + 10), seconds, microseconds};
            at = 28;
        }
        if (type == 200 || type == 201) {
            for (uint8_t b = 0; b < count && at + 24 <= bytes; ++b, at += 24) {
                const uint8_t* block = p + at;
                CallRecord::FarEnd& far = c.farEnds[Be32(block)];
                far.figures.present = true;
                ++far.figures.reports;
                far.figures.fractionLostPercent = block[4] * 100.0 / 256.0;
                far.jitterUnits = Be32(block + 12);
                const uint32_t lsr = Be32(block + 16);
                const uint32_t dlsr = Be32(block + 20);
                const auto sr = c.senderReports.find({to, from});
                if (lsr == 0 || sr == c.senderReports.end() || sr->second.lsr != lsr)
                    continue;
                // As tshark reckons it: whole ms between the two captures, less DLSR in whole ms.
                const int64_t gapMs = (seconds - sr->second.seconds) * 1000 +
                                      ((microseconds - sr->second.microseconds) * 1000) / 1000000;
                const int64_t dlsrMs = static_cast<int64_t>(static_cast<double>(dlsr) / 65536.0 * 1000.0);
                far.figures.rttMs = static_cast<double>(gapMs - dlsrMs);
            }
        }
        p += bytes;
        left -= bytes;
    }
}

void CallsLogic::Refresh(CallRecord& c, bool ended) const
{
    Call& call = c.call;
    call.state = c.state;
    if (ended && (c.state == CallState::Calling || c.state == CallState::Ringing))
        call.state = CallState::Failed;
    call.setupMs = c.ringUs >= 0 ? static_cast<double>(c.ringUs - c.inviteUs) / 1000.0 : -1;
    call.answerMs = c.answerUs >= 0 ? static_cast<double>(c.answerUs - c.inviteUs) / 1000.0 : -1;
    call.durationMs = -1;
    call.durationFromRtp = false;
    if (c.answerUs >= 0 && c.byeUs >= c.answerUs) {
        call.durationMs = static_cast<double>(c.byeUs - c.answerUs) / 1000.0;
    } else if (c.answerUs >= 0 && c.byeUs < 0 && c.lastRtpUs >= c.answerUs) {
        call.durationMs = static_cast<double>(c.lastRtpUs - c.answerUs) / 1000.0;
        call.durationFromRtp = true;
    }

    // The round-trip time any stream of the call learned stands for the call's path.
    double anyRtt = -1;
    for (const auto& [ssrc, far] : c.farEnds)
        if (far.figures.rttMs >= 0)
            anyRtt = std::max(anyRtt, far.figures.rttMs);

    const double jitterBufferMs = context_.jitterBufferUs / 1000.0;
    std::vector<std::string> codecs;
    for (size_t i = 0; i < call.streams.size(); ++i) {
        CallStream& s = call.streams[i];
        const CallRecord::StreamState& state = c.streamStates[i];
        if (context_.rtpStreamFacts && state.handle) {
            const RtpStreamFacts f = context_.rtpStreamFacts(state.handle);
            s.lost = f.lost;
            s.maxDeltaMs = f.maxDeltaMs;
            s.maxJitterMs = f.maxJitterMs;
            s.meanJitterMs = f.meanJitterMs;
        }
        s.packets = s.frames.size();
        const auto far = c.farEnds.find(s.ssrc);
        if (far != c.farEnds.end()) {
            s.farEnd = far->second.figures;
            s.farEnd.jitterMs =
                state.clockRate ? static_cast<double>(far->second.jitterUnits) * 1000.0 / state.clockRate : 0;
        }
        const CodecImpairment codec = CodecImpairmentOf(s.codec, s.payloadType);
        if (codec.known) {
            const double rtt = s.farEnd.rttMs >= 0 ? s.farEnd.rttMs : anyRtt;
            const double delay = (rtt >= 0 ? rtt / 2 : 0) + jitterBufferMs;
            s.mos = MosFromR(EModelR(codec, LossPercent(s, true), delay));
        } else {
            s.mos = 0;
        }
        if (!s.codec.empty() && std::find(codecs.begin(), codecs.end(), s.codec) == codecs.end())
            codecs.push_back(s.codec);
    }
    if (codecs.empty())
        codecs = c.offeredCodecs;
    call.codecs.clear();
    for (const std::string& codec : codecs) {
        if (!call.codecs.empty())
            call.codecs += ',';
        call.codecs += codec;
    }
}

const Call& CallsLogic::RowCall(size_t row) const
{
    CallRecord& c = *calls_[row];
    Refresh(c, captureEnded_);
    return c.call;
}

const Call* CallsLogic::FindCall(std::string_view callId) const
{
    const auto found = byCallId_.find(std::string(callId));
    return found == byCallId_.end() ? nullptr : &RowCall(found->second);
}

const char* CallsLogic::ColumnTitle(int column)
{
    static const char* const kTitles[CALL_COLUMN_COUNT] = {"Start", "From",     "To",    "State",     "Setup(ms)",
                                                            "Answer(ms)", "Duration", "Codecs", "Streams", "Lost %",
                                                            "Max Jitter", "MOS",      "DTMF"};
    return column >= 0 && column < CALL_COLUMN_COUNT ? kTitles[column] : "";
}

bool CallsLogic::IsNumberColumn(int column)
{
    switch (column) {
    case CALL_COLUMN_SETUP:
    case CALL_COLUMN_ANSWER:
    case CALL_COLUMN_DURATION:
    case CALL_COLUMN_STREAMS:
    case CALL_COLUMN_LOST:
    case CALL_COLUMN_MAX_JITTER:
    case CALL_COLUMN_MOS:
        return true;
    default:
        return false;
    }
}

std::string CallsLogic::StateText(const Call& call)
{
    std::string text = StateName(call.state);
    if ((call.state == CallState::Rejected || call.state == CallState::Failed) && call.finalCode >= 300)
        text += " " + std::to_string(call.finalCode);
    if (!call.q850.empty())
        text += " (Q.850 " + call.q850 + ")";
    return text;
}

namespace {

std::string CellOf(const Call& call, int column)
{
    switch (column) {
    case CALL_COLUMN_START:
        return StartText(call.startUs);
    case CALL_COLUMN_FROM:
        return call.from;
    case CALL_COLUMN_TO:
        return call.to;
    case CALL_COLUMN_STATE:
        return CallsLogic::StateText(call);
    case CALL_COLUMN_SETUP:
        return Millis(call.setupMs);
    case CALL_COLUMN_ANSWER:
        return Millis(call.answerMs);
    case CALL_COLUMN_DURATION:
        return call.durationMs < 0 ? std::string() : Millis(call.durationMs) + (call.durationFromRtp ? "*" : "");
    case CALL_COLUMN_CODECS:
        return call.codecs;
    case CALL_COLUMN_STREAMS:
        return std::to_string(call.streams.size());
    case CALL_COLUMN_LOST: {
        if (call.streams.empty())
            return {};
        double worst = 0;
        for (const CallStream& s : call.streams)
            worst = std::max(worst, LossPercent(s, false));
        return Format("%.2f", worst);
    }
    case CALL_COLUMN_MAX_JITTER: {
        if (call.streams.empty())
            return {};
        double worst = 0;
        for (const CallStream& s : call.streams)
            worst = std::max(worst, s.maxJitterMs);
        return Millis(worst);
    }
    case CALL_COLUMN_MOS: {
        double lowest = 0;
        for (const CallStream& s : call.streams)
            if (s.mos > 0 && (lowest == 0 || s.mos < lowest))
                lowest = s.mos;
        return lowest > 0 ? Format("%.2f", lowest) : std::string();
    }
    case CALL_COLUMN_DTMF: {
        std::string digits;
        for (const DtmfEvent& e : call.dtmf)
            digits += e.digit;
        return digits;
    }
    default:
        return {};
    }
}

} // namespace

std::string CallsLogic::CellText(size_t row, int column) const
{
    if (row >= calls_.size())
        return {};
    return CellOf(RowCall(row), column);
}

bool CallsLogic::Matches(size_t row, std::string_view text) const
{
    if (row >= calls_.size())
        return false;
    const Call& call = calls_[row]->call;
    return ContainsIgnoringCase(call.from, text) || ContainsIgnoringCase(call.to, text) ||
           ContainsIgnoringCase(call.callId, text);
}

std::vector<CallPlotPoint> CallsLogic::StreamPlot(size_t row, size_t stream) const
{
    std::vector<CallPlotPoint> points;
    if (row >= calls_.size() || stream >= calls_[row]->call.streams.size())
        return points;
    const CallRecord& c = *calls_[row];
    const CallStream& s = c.call.streams[stream];
    const uint32_t clock = c.streamStates[stream].clockRate;
    points.reserve(s.frames.size());
    bool first = true;
    int64_t lastUs = 0;
    uint32_t lastTimestamp = 0;
    double jitter = 0; // in timestamp units
    for (const QvrPacket* frame : s.frames) {
        // The RTP header behind the frame's transport payload node.
        const HeaderNode* node = frame->head;
        while (node && node->kind != HN_UDP_DATA && node->kind != HN_TCP_DATA)
            node = node->next;
        if (!node || !frame->data || node->offset > frame->length || frame->length - node->offset < 12 ||
            node->length < 12)
            continue;
        const uint32_t timestamp = Be32(frame->data + node->offset + 4);
        const int64_t now = CaptureUs(*frame);
        CallPlotPoint point;
        point.timeS = static_cast<double>(now - c.call.startUs) / 1e6;
        if (!first) {
            point.deltaMs = static_cast<double>(now - lastUs) / 1000.0;
            if (clock) {
                const double arrival = static_cast<double>(now - lastUs) * clock / 1e6;
                const double sent = static_cast<double>(static_cast<int32_t>(timestamp - lastTimestamp));
                jitter += (std::fabs(arrival - sent) - jitter) / 16;
            }
        }
        point.jitterMs = clock ? jitter * 1000.0 / clock : 0;
        points.push_back(point);
        first = false;
        lastUs = now;
        lastTimestamp = timestamp;
    }
    return points;
}

std::vector<const QvrPacket*> CallsLogic::CallFrames(size_t row) const
{
    if (row >= calls_.size())
        return {};
    // Each list is in delivery order; they are merged by capture time, the SIP list first
    // among equal times. A frame in several lists (never so far) is kept once.
    const Call& call = calls_[row]->call;
    std::vector<const std::vector<const QvrPacket*>*> lists{&call.sipFrames, &call.rtcpFrames};
    size_t total = call.sipFrames.size() + call.rtcpFrames.size();
    for (const CallStream& s : call.streams) {
        lists.push_back(&s.frames);
        total += s.frames.size();
    }
    std::vector<const QvrPacket*> frames;
    frames.reserve(total);
    std::vector<size_t> next(lists.size(), 0);
    for (;;) {
        size_t pick = lists.size();
        int64_t earliest = 0;
        for (size_t l = 0; l < lists.size(); ++l) {
            if (next[l] >= lists[l]->size())
                continue;
            const int64_t t = CaptureUs(*(*lists[l])[next[l]]);
            if (pick == lists.size() || t < earliest) {
                pick = l;
                earliest = t;
            }
        }
        if (pick == lists.size())
            break;
        const QvrPacket* frame = (*lists[pick])[next[pick]++];
        if (frames.empty() || frames.back() != frame)
            frames.push_back(frame);
    }
    return frames;
}

void CallsLogic::WriteReport(std::FILE* out) const
{
    for (int column = 0; column < kColumnCount; ++column)
        std::fprintf(out, "%s\t", ColumnTitle(column));
    std::fputs("Call-ID\n", out);
    for (const auto& record : calls_) {
        // A report is written once the capture has been read.
        Refresh(*record, true);
        for (int column = 0; column < kColumnCount; ++column)
            std::fprintf(out, "%s\t", CellOf(record->call, column).c_str());
        std::fprintf(out, "%s\n", record->call.callId.c_str());
    }
}

void CallsLogic::WriteJson(std::FILE* out) const
{
    std::fputs("[", out);
    bool firstCall = true;
    for (const auto& record : calls_) {
        Refresh(*record, true);
        const Call& call = record->call;
        std::fputs(firstCall ? "\n  {" : ",\n  {", out);
        firstCall = false;
        std::fputs("\"callId\": ", out);
        JsonString(out, call.callId);
        std::fputs(", \"from\": ", out);
        JsonString(out, call.from);
        std::fputs(", \"to\": ", out);
        JsonString(out, call.to);
        std::fputs(", \"state\": ", out);
        JsonString(out, StateText(call));
        std::fprintf(out, ", \"finalCode\": %d, \"q850\": ", call.finalCode);
        JsonString(out, call.q850);
        std::fputs(", \"start\": ", out);
        JsonString(out, StartText(call.startUs));
        std::fprintf(out, ", \"startUs\": %lld, \"setupMs\": %s, \"answerMs\": %s, \"durationMs\": %s",
                     static_cast<long long>(call.startUs), JsonMillis(call.setupMs).c_str(),
                     JsonMillis(call.answerMs).c_str(), JsonMillis(call.durationMs).c_str());
        std::fprintf(out, ", \"durationFromRtp\": %s, \"codecs\": ", call.durationFromRtp ? "true" : "false");
        JsonString(out, call.codecs);
        const std::string mos = CellOf(call, CALL_COLUMN_MOS);
        std::fprintf(out, ", \"mos\": %s", mos.empty() ? "null" : mos.c_str());
        std::fputs(",\n   \"streams\": [", out);
        for (size_t i = 0; i < call.streams.size(); ++i) {
            const CallStream& s = call.streams[i];
            std::fputs(i ? ",\n    {" : "\n    {", out);
            std::fprintf(out, "\"direction\": \"%s\", \"source\": ",
                         s.direction == CallDirection::CallerToCallee ? "caller->callee" : "callee->caller");
            JsonString(out, s.source);
            std::fputs(", \"destination\": ", out);
            JsonString(out, s.destination);
            std::fprintf(out, ", \"ssrc\": %u, \"payloadType\": %u, \"codec\": ", s.ssrc, s.payloadType);
            JsonString(out, s.codec);
            std::fprintf(out,
                         ", \"packets\": %llu, \"lost\": %d, \"late\": %llu, \"lostPercent\": %.2f, "
                         "\"maxDeltaMs\": %.3f, \"maxJitterMs\": %.3f, \"meanJitterMs\": %.3f, \"mos\": %s",
                         static_cast<unsigned long long>(s.packets), s.lost, static_cast<unsigned long long>(s.late),
                         LossPercent(s, false), s.maxDeltaMs, s.maxJitterMs, s.meanJitterMs,
                         s.mos > 0 ? Format("%.2f", s.mos).c_str() : "null");
            std::fprintf(out,
                         ", \"rtcp\": {\"present\": %s, \"reports\": %u, \"fractionLostPercent\": %.2f, "
                         "\"jitterMs\": %.3f, \"rttMs\": %s}}",
                         s.farEnd.present ? "true" : "false", s.farEnd.reports, s.farEnd.fractionLostPercent,
                         s.farEnd.jitterMs, JsonMillis(s.farEnd.rttMs).c_str());
        }
        std::fputs(call.streams.empty() ? "],\n   \"dtmf\": [" : "\n   ],\n   \"dtmf\": [", out);
        for (size_t i = 0; i < call.dtmf.size(); ++i) {
            const DtmfEvent& e = call.dtmf[i];
            const char digit[2] = {e.digit, 0};
            std::fputs(i ? ", {\"digit\": " : "{\"digit\": ", out);
            JsonString(out, digit);
            std::fprintf(out, ", \"startUs\": %lld, \"durationMs\": %.3f, \"via\": \"%s\"}",
                         static_cast<long long>(e.startUs), e.durationMs, e.sipInfo ? "SIP INFO" : "RTP event");
        }
        std::fputs("]}", out);
    }
    std::fputs(firstCall ? "]\n" : "\n]\n", out);
}

} // namespace AnalyzerProject
