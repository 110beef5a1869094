#include "rtp/rtp_spy_logic.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "capture/iputil.h"
#include "viewkit/sort_search.h"

namespace AnalyzerProject {

namespace {

// Flows of unannounced RTP-like datagrams waiting for a second packet; beyond this many the
// waiting ones are forgotten (random traffic must not grow the page).
constexpr size_t kMaxPending = 4096;
// Endpoints remembered with their session key text and SDP answer.
constexpr size_t kMaxEndpointStates = 65536;
// A header chain longer than this is not walked further.
constexpr int kMaxNodes = 256;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buffer[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return std::string(buffer, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1) : 0);
}

std::string Millis(double ms) { return Format("%.3f", ms); }

uint64_t Mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
}

} // namespace

bool RtpSpyLogic::Endpoint::operator==(const Endpoint& o) const
{
    return port == o.port && ipv6 == o.ipv6 && std::memcmp(address, o.address, sizeof address) == 0;
}

size_t RtpSpyLogic::EndpointHash::operator()(const Endpoint& e) const
{
    uint64_t a, b;
    std::memcpy(&a, e.address, 8);
    std::memcpy(&b, e.address + 8, 8);
    return Mix(a ^ Mix(b ^ (static_cast<uint64_t>(e.port) << 8 | e.ipv6)));
}

size_t RtpSpyLogic::StreamKeyHash::operator()(const StreamKey& k) const
{
    uint64_t a, b;
    std::memcpy(&a, k.endpoint.address, 8);
    std::memcpy(&b, k.endpoint.address + 8, 8);
    const uint64_t rest = static_cast<uint64_t>(k.endpoint.port) << 40 | static_cast<uint64_t>(k.endpoint.ipv6) << 32 | k.ssrc;
    uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b ^ rest) * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 32;
    return x;
}

RTP_SSRC_Instance* RtpSpyLogic::IndexedStream(const StreamKey& key) const
{
    if (streamSlots_.empty())
        return nullptr;
    const size_t mask = streamSlots_.size() - 1;
    for (size_t i = StreamKeyHash{}(key) & mask;; i = (i + 1) & mask) {
        const StreamSlot& slot = streamSlots_[i];
        if (!slot.stream)
            return nullptr;
        if (slot.key == key)
            return slot.stream;
    }
}

void RtpSpyLogic::IndexStream(const StreamKey& key, RTP_SSRC_Instance* stream)
{
    if ((streamCount_ + 1) * 2 > streamSlots_.size()) {
        std::vector<StreamSlot> old(std::max<size_t>(64, streamSlots_.size() * 2), StreamSlot{});
        old.swap(streamSlots_);
        streamCount_ = 0;
        for (const StreamSlot& slot : old)
            if (slot.stream)
                IndexStream(slot.key, slot.stream);
    }
    const size_t mask = streamSlots_.size() - 1;
    for (size_t i = StreamKeyHash{}(key) & mask;; i = (i + 1) & mask) {
        StreamSlot& slot = streamSlots_[i];
        if (!slot.stream) {
            slot = StreamSlot{key, stream};
            ++streamCount_;
            return;
        }
        if (slot.key == key)
            return;
    }
}

RtpSpyLogic::RtpSpyLogic(const SdpEndpoints& endpoints, int32_t* jitterBufferUs, CallFacts* callFacts)
    : endpoints_(endpoints), callFacts_(callFacts), m_rs_JitterBufferUs(jitterBufferUs ? *jitterBufferUs : ownJitterBufferUs_)
{
}

RtpSpyLogic::~RtpSpyLogic() { Clear(); }

int32_t RtpSpyLogic::JitterBufferUsFromMs(int64_t ms) { return AnalyzerProject::JitterBufferUsFromMs(ms); }

std::string RtpSpyLogic::ParsedText() const
{
    return "Parsed : " + std::to_string(m_rs_ParsedCount);
}

std::string RtpSpyLogic::JitterBufferText() const
{
    return "Jitter Buffer : " + std::to_string(m_rs_JitterBufferUs / 1000) + " ms";
}

std::string RtpSpyLogic::DroppedText(int32_t dropped) { return "Dropped : " + std::to_string(dropped); }

std::string RtpSpyLogic::SsrcText(uint32_t ssrc) { return Format("%u(0x%x)", ssrc, ssrc); }

std::string RtpSpyLogic::MediaTypeText(uint32_t pt)
{
    const char* name = pt < 128 ? RtpPayloadTypeNames[pt] : nullptr;
    return name ? Format("%u(0x%x) - %s", pt, pt, name) : Format("%u(0x%x)", pt, pt);
}

std::string RtpSpyLogic::LengthText(const RTP_SSRC_Instance& s)
{
    const uint32_t seconds = RtpPayloadSeconds(s.payloadType, s.byteCount);
    return seconds ? Format("%d", static_cast<int>(seconds)) : std::string();
}

const char* RtpSpyLogic::ColumnTitle(int column)
{
    static const char* const kTitles[RTP_COLUMN_COUNT] = {
        "Session", "SSRC", "Media Type", "Packet Count", "Length(secs)",
        "Lost", "Max Delta(ms)", "Max Jitter(ms)", "Mean Jitter(ms)", "Dropped",
        "Min Delta(ms)", "Mean Delta(ms)", "Min Jitter(ms)", "Problems", "Source"};
    return column >= 0 && column < RTP_COLUMN_COUNT ? kTitles[column] : "";
}

bool RtpSpyLogic::IsNumberColumn(int column)
{
    return column >= RTP_COLUMN_PACKET_COUNT && column < RTP_COLUMN_COUNT && column != RTP_COLUMN_PROBLEMS &&
           column != RTP_COLUMN_SOURCE;
}

std::string RtpSpyLogic::EndpointText(const std::string& key)
{
    const size_t colon = key.rfind(':');
    // An IPv6 address has colons of its own.
    if (colon == std::string::npos || key.find(':') == colon)
        return key;
    return "[" + key.substr(0, colon) + "]" + key.substr(colon);
}

bool RtpSpyLogic::CellMarked(size_t row, int column) const
{
    switch (column) {
    case RTP_COLUMN_LOST: return rows_[row]->stats.Figures().lost > 0;
    case RTP_COLUMN_PROBLEMS: return rows_[row]->stats.Figures().problem;
    default: return false;
    }
}

std::string RtpSpyLogic::CellText(size_t row, int column) const
{
    const RTP_SSRC_Instance& s = *rows_[row];
    switch (column) {
    case RTP_COLUMN_SESSION:
        return EndpointText(*s.sessionKey);
    case RTP_COLUMN_SSRC:
        return *s.ssrcText;
    case RTP_COLUMN_MEDIA_TYPE:
        return MediaTypeText(s.payloadType);
    case RTP_COLUMN_PACKET_COUNT:
        return Format("%d", static_cast<int>(s.packets.Size()));
    case RTP_COLUMN_LENGTH:
        return LengthText(s);
    case RTP_COLUMN_LOST:
        return Format("%d", s.stats.Figures().lost);
    case RTP_COLUMN_MAX_DELTA:
        return Millis(s.stats.Figures().maxDelta);
    case RTP_COLUMN_MAX_JITTER:
        return Millis(s.stats.Figures().maxJitter);
    case RTP_COLUMN_MEAN_JITTER:
        return Millis(s.stats.Figures().meanJitter);
    case RTP_COLUMN_DROPPED:
        return Format("%d", DroppedCount(*s.ssrcText));
    case RTP_COLUMN_MIN_DELTA:
        return Millis(s.stats.Figures().minDelta);
    case RTP_COLUMN_MEAN_DELTA:
        return Millis(s.stats.Figures().meanDelta);
    case RTP_COLUMN_MIN_JITTER:
        return Millis(s.stats.Figures().minJitter);
    case RTP_COLUMN_PROBLEMS:
        return s.stats.Figures().problem ? "X" : "";
    case RTP_COLUMN_SOURCE:
        return s.source;
    default:
        return {};
    }
}

RtpSortKey RtpSpyLogic::SortKey(size_t row, int column) const
{
    const RTP_SSRC_Instance& s = *rows_[row];
    RtpSortKey key;
    if (!IsNumberColumn(column)) {
        key.text = CellText(row, column);
        return key;
    }
    key.isNumber = true;
    const RtpStreamFigures f = s.stats.Figures();
    switch (column) {
    case RTP_COLUMN_PACKET_COUNT:
        key.number = static_cast<double>(s.packets.Size());
        break;
    case RTP_COLUMN_LENGTH: {
        const uint32_t seconds = RtpPayloadSeconds(s.payloadType, s.byteCount);
        key.empty = seconds == 0;
        key.number = seconds;
        break;
    }
    case RTP_COLUMN_LOST:
        key.number = f.lost;
        break;
    // The cells show three decimals: sort by what is shown.
    case RTP_COLUMN_MAX_DELTA:
        key.number = std::strtod(Millis(f.maxDelta).c_str(), nullptr);
        break;
    case RTP_COLUMN_MAX_JITTER:
        key.number = std::strtod(Millis(f.maxJitter).c_str(), nullptr);
        break;
    case RTP_COLUMN_MEAN_JITTER:
        key.number = std::strtod(Millis(f.meanJitter).c_str(), nullptr);
        break;
    case RTP_COLUMN_DROPPED:
        key.number = DroppedCount(*s.ssrcText);
        break;
    case RTP_COLUMN_MIN_DELTA:
        key.number = std::strtod(Millis(f.minDelta).c_str(), nullptr);
        break;
    case RTP_COLUMN_MEAN_DELTA:
        key.number = std::strtod(Millis(f.meanDelta).c_str(), nullptr);
        break;
    case RTP_COLUMN_MIN_JITTER:
        key.number = std::strtod(Millis(f.minJitter).c_str(), nullptr);
        break;
    default:
        break;
    }
    return key;
}

namespace {

// The raw comparison before the direction: texts ascending, numbers descending (as the
// shared list sort does), an empty number cell below every number.
int CompareKeys(const RtpSortKey& a, const RtpSortKey& b)
{
    if (!a.isNumber)
        return CompareTextIgnoringCase(a.text, b.text);
    if (a.empty || b.empty)
        return a.empty == b.empty ? 0 : (a.empty ? 1 : -1);
    if (a.number == b.number)
        return 0;
    return a.number > b.number ? -1 : 1;
}

int Directed(int raw, uint32_t direction) { return (direction & SORT_FORWARD) ? raw : -raw; }

} // namespace

int RtpSpyLogic::CompareSortKeys(const RtpSortKey& a, const RtpSortKey& b, uint32_t direction)
{
    return Directed(CompareKeys(a, b), direction);
}

int RtpSpyLogic::CompareRows(size_t a, size_t b, int column, uint32_t direction) const
{
    return Directed(CompareKeys(SortKey(a, column), SortKey(b, column)), direction);
}

void RtpSpyLogic::SortRows(std::vector<uint32_t>& rows, int column, uint32_t direction) const
{
    std::vector<std::pair<RtpSortKey, uint32_t>> keyed;
    keyed.reserve(rows.size());
    for (uint32_t r : rows)
        keyed.emplace_back(SortKey(r, column), r);
    std::stable_sort(keyed.begin(), keyed.end(), [direction](const auto& x, const auto& y) {
        return Directed(CompareKeys(x.first, y.first), direction) < 0;
    });
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = keyed[i].second;
}

RTP_SSRC_Instance* RtpSpyLogic::FindStream(const std::string& sessionKey, uint32_t ssrc)
{
    const auto session = m_rs_Sessions.find(sessionKey);
    if (session == m_rs_Sessions.end())
        return nullptr;
    const auto stream = session->second.find(ssrc);
    return stream == session->second.end() ? nullptr : &stream->second;
}

std::map<std::string, int64_t> RtpSpyLogic::LastArrival() const
{
    std::map<std::string, int64_t> times;
    for (const auto& [text, time] : m_rs_LastArrival)
        times.emplace_hint(times.end(), text, *time);
    return times;
}

int32_t RtpSpyLogic::DroppedCount(const std::string& ssrcText) const
{
    const auto it = m_rs_Dropped.find(ssrcText);
    return it == m_rs_Dropped.end() ? 0 : it->second;
}

RtpSpyLogic::EndpointState& RtpSpyLogic::StateOf(const Endpoint& endpoint)
{
    auto it = endpointStates_.find(endpoint);
    if (it != endpointStates_.end())
        return it->second;
    if (endpointStates_.size() >= kMaxEndpointStates)
        endpointStates_.clear();
    EndpointState state;
    state.text = EndpointKeyText(endpoint.address, endpoint.ipv6 != 0, endpoint.port);
    return endpointStates_.emplace(endpoint, std::move(state)).first->second;
}

bool RtpSpyLogic::IsAnnounced(EndpointState& state)
{
    // The set only grows: a text found stays found, one not found needs a new look only
    // after the set grew.
    if (state.announced || state.checkedAtSize == endpoints_.Size())
        return state.announced;
    state.checkedAtSize = endpoints_.Size();
    state.announced = endpoints_.Contains(state.text);
    return state.announced;
}

RTP_SSRC_Instance& RtpSpyLogic::NewStream(const EndpointState& state, uint32_t ssrc, uint8_t payloadType,
                                          bool announced, const StreamKey& key, const Datagram& first)
{
    auto session = m_rs_Sessions.try_emplace(state.text).first;
    auto [it, created] = session->second.try_emplace(ssrc);
    RTP_SSRC_Instance& s = it->second;
    if (created) {
        s.payloadType = payloadType;
        s.ssrc = ssrc;
        s.sessionKey = &session->first;
        s.announced = announced;
        s.source = EndpointText(EndpointKeyText(first.srcAddress, key.endpoint.ipv6 != 0, first.srcPort));
        // An SSRC already seen under another session key shares its last arrival; a new
        // one gets its entry with its first packet (Append).
        const auto arrival = m_rs_LastArrival.find(SsrcText(ssrc));
        if (arrival != m_rs_LastArrival.end()) {
            s.ssrcText = &arrival->first;
            s.lastArrival = arrival->second;
        }
        s.sessionRow = static_cast<uint32_t>(rows_.size());
        rows_.push_back(&s);
    }
    IndexStream(key, &s);
    return s;
}

void RtpSpyLogic::Append(RTP_SSRC_Instance& s, const QvrPacket& packet, const RtpHeaderFields& h,
                         uint32_t rtpOffset, uint32_t nodeLength)
{
    RTP_Packet entry{&packet, static_cast<int32_t>(rtpOffset), static_cast<int32_t>(rtpOffset + h.headerLength),
                     static_cast<int32_t>(nodeLength - h.headerLength - h.paddingCount)};
    s.byteCount += static_cast<uint32_t>(entry.payloadLength);

    const uint32_t seconds = static_cast<uint32_t>(packet.ts_sec);
    const int64_t now = static_cast<int64_t>(seconds) * 1000000 + packet.ts_usec;
    bool late = false;
    if (!s.ssrcText) {
        // The SSRC's first packet under any session key: no predecessor to judge against.
        s.arrival = now;
        const auto arrival = m_rs_LastArrival.try_emplace(SsrcText(s.ssrc), &s.arrival).first;
        s.ssrcText = &arrival->first;
        s.lastArrival = arrival->second;
    } else {
        const int64_t gap = now - *s.lastArrival;
        if ((gap < 0 ? -gap : gap) > m_rs_JitterBufferUs) {
            // Late: played as filler bytes. The filler is a copy of the record, so its
            // length, capture time and headers stay valid; only the payload is replaced.
            QvrPacket* copy = nullptr;
            if (QvrPacketDuplicate(&copy, &packet) == QVR_OK) {
                std::memset(copy->data + entry.payloadOffset, 0xF0, static_cast<size_t>(entry.payloadLength));
                fillers_.emplace_back(copy);
                entry.packet = copy;
            }
            ++m_rs_Dropped[*s.ssrcText];
            late = true;
        }
        *s.lastArrival = now;
    }

    s.stats.Add(h.sequence, h.timestamp, h.payloadType, h.marker,
                RtpRelativeMs(seconds, static_cast<int64_t>(packet.ts_usec) * 1000, refSeconds_, refNanoseconds_));
    s.packets.Append(entry);
    if (callFacts_) {
        RtpPacketFact& f = callFacts_->rtp;
        f.present = true;
        f.streamId = s.sessionRow;
        f.stream = &s;
        f.destination = s.sessionKey;
        f.source = &s.source;
        f.ssrc = s.ssrc;
        f.payloadType = h.payloadType;
        f.sequence = h.sequence;
        f.timestamp = h.timestamp;
        f.marker = h.marker;
        f.late = late;
        f.payload = packet.data + rtpOffset + h.headerLength;
        f.payloadLength = static_cast<uint32_t>(entry.payloadLength);
        f.timeUs = now;
    }
}

bool RtpSpyLogic::ReadDatagram(const QvrPacket& packet, Datagram& out, UdpDatagramFact* located)
{
    if (!packet.data)
        return false;

    // The innermost IP header before the first transport payload, and the ports.
    const uint8_t* ip4 = nullptr;
    const uint8_t* ip6 = nullptr;
    uint16_t dstPort = 0, srcPort = 0;
    bool udp = false;
    const HeaderNode* payload = nullptr;
    const uint32_t length = packet.length;
    int walked = 0;
    for (const HeaderNode* n = packet.head; n && walked < kMaxNodes; n = n->next, ++walked) {
        const uint32_t at = n->offset;
        if (n->kind == HN_IPV4) {
            ip4 = at <= length && length - at >= 20 ? packet.data + at : nullptr;
            ip6 = nullptr;
        } else if (n->kind == HN_IPV6) {
            ip6 = at <= length && length - at >= 40 ? packet.data + at : nullptr;
            ip4 = nullptr;
        } else if (n->kind == HN_TCP || n->kind == HN_UDP) {
            const bool fits = at <= length && length - at >= 4;
            srcPort = fits ? Be16(packet.data + at) : 0;
            dstPort = fits ? Be16(packet.data + at + 2) : 0;
            udp = n->kind == HN_UDP;
        } else if (n->kind == HN_TCP_DATA || n->kind == HN_UDP_DATA) {
            payload = n;
            break;
        }
    }
    if (!payload || dstPort == 0 || (!ip4 && !ip6))
        return false;
    const uint32_t rtpOffset = payload->offset;
    const uint32_t nodeLength = payload->length;
    if (rtpOffset > length || nodeLength > length - rtpOffset || nodeLength > INT32_MAX)
        return false;
    const uint8_t* bytes = packet.data + rtpOffset;
    if (located) {
        located->present = true;
        located->udp = udp;
        located->ipv6 = ip6 != nullptr;
        located->source = ip4 ? ip4 + 12 : ip6 + 8;
        located->sourcePort = srcPort;
        located->destination = ip4 ? ip4 + 16 : ip6 + 24;
        located->destinationPort = dstPort;
        located->payload = bytes;
        located->length = nodeLength;
    }
    if (!IsRtpPacket(bytes, static_cast<int32_t>(nodeLength)))
        return false;

    out = Datagram{};
    out.header = ReadRtpHeader(bytes, nodeLength);
    if (ip4)
        std::memcpy(out.key.endpoint.address, ip4 + 16, 4);
    else
        std::memcpy(out.key.endpoint.address, ip6 + 24, 16);
    out.srcAddress = ip4 ? ip4 + 12 : ip6 + 8;
    out.key.endpoint.ipv6 = ip6 != nullptr;
    out.key.endpoint.port = dstPort;
    out.key.ssrc = out.header.ssrc;
    out.bytes = bytes;
    out.rtpOffset = rtpOffset;
    out.nodeLength = nodeLength;
    out.srcPort = srcPort;
    out.udp = udp;
    return true;
}

RtpStreamFacts RtpSpyLogic::StreamFacts(const void* stream)
{
    const auto& s = *static_cast<const RTP_SSRC_Instance*>(stream);
    const RtpStreamFigures f = s.stats.Figures();
    RtpStreamFacts facts;
    facts.packets = s.packets.Size();
    facts.lost = f.lost;
    facts.maxDeltaMs = f.maxDelta;
    facts.maxJitterMs = f.maxJitter;
    facts.meanJitterMs = f.meanJitter;
    return facts;
}

uint16_t RtpSpyLogic::ListedStreamPort(const QvrPacket& packet) const
{
    Datagram d;
    if (!ReadDatagram(packet, d) || !d.udp)
        return 0;
    // Every indexed stream has its row in the session list.
    return IndexedStream(d.key) ? d.key.endpoint.port : 0;
}

void RtpSpyLogic::AddPacket(const QvrPacket& packet)
{
    ++m_rs_ParsedCount;
    if (!haveReference_) {
        haveReference_ = true;
        refSeconds_ = static_cast<uint32_t>(packet.ts_sec);
        refNanoseconds_ = static_cast<int64_t>(packet.ts_usec) * 1000;
    }
    Datagram d;
    UdpDatagramFact* located = nullptr;
    if (callFacts_) {
        callFacts_->datagram.present = false;
        callFacts_->rtp.present = false;
        located = &callFacts_->datagram;
    }
    if (!ReadDatagram(packet, d, located))
        return;
    const StreamKey& key = d.key;
    const RtpHeaderFields& h = d.header;
    const uint8_t* bytes = d.bytes;
    const uint32_t rtpOffset = d.rtpOffset, nodeLength = d.nodeLength;
    const uint16_t srcPort = d.srcPort, dstPort = key.endpoint.port;
    const bool udp = d.udp;

    if (RTP_SSRC_Instance* known = IndexedStream(key)) {
        RTP_SSRC_Instance& s = *known;
        if (!s.announced && !showUnannounced_) {
            if (!IsAnnounced(StateOf(key.endpoint)))
                return;
            s.announced = true;
        }
        Append(s, packet, h, rtpOffset, nodeLength);
        return;
    }

    EndpointState& state = StateOf(key.endpoint);
    if (IsAnnounced(state)) {
        Append(NewStream(state, h.ssrc, h.payloadType, true, key, d), packet, h, rtpOffset, nodeLength);
        return;
    }
    if (!showUnannounced_ || !udp || !IsLikelyUnannouncedRtp(bytes, static_cast<int32_t>(nodeLength), srcPort, dstPort))
        return;
    // Unannounced: listed once a second packet follows in sequence with the same type.
    const auto waiting = pending_.find(key);
    if (waiting != pending_.end()) {
        const Pending first = waiting->second;
        if (static_cast<uint16_t>(first.header.sequence + 1) == h.sequence &&
            first.header.payloadType == h.payloadType) {
            pending_.erase(waiting);
            RTP_SSRC_Instance& s = NewStream(state, h.ssrc, first.header.payloadType, false, key, d);
            Append(s, *first.packet, first.header, first.rtpOffset, first.nodeLength);
            Append(s, packet, h, rtpOffset, nodeLength);
            return;
        }
        waiting->second = Pending{&packet, h, rtpOffset, nodeLength};
        return;
    }
    if (pending_.size() >= kMaxPending)
        pending_.clear();
    pending_.emplace(key, Pending{&packet, h, rtpOffset, nodeLength});
}

void RtpSpyLogic::Clear()
{
    m_rs_ParsedCount = 0;
    rows_.clear();
    streamSlots_ = {};
    streamCount_ = 0;
    pending_.clear();
    endpointStates_.clear();
    m_rs_Sessions.clear();
    m_rs_LastArrival.clear();
    m_rs_Dropped.clear();
    fillers_.clear();
    haveReference_ = false;
    refSeconds_ = refNanoseconds_ = 0;
}

void RtpSpyLogic::WriteReport(std::FILE* out) const
{
    std::fprintf(out, "Parsed : %" PRIu64 "\n", m_rs_ParsedCount);
    std::fprintf(out, "Jitter Buffer : %d ms\n", m_rs_JitterBufferUs / 1000);
    std::fputs("Session\tSSRC\tMedia Type\tPacket Count\tLength(secs)\tDropped\tLost\tMin Delta(ms)\t"
               "Mean Delta(ms)\tMax Delta(ms)\tMin Jitter(ms)\tMean Jitter(ms)\tMax Jitter(ms)\tProblems\n",
               out);
    for (size_t row = 0; row < rows_.size(); ++row) {
        const RTP_SSRC_Instance& s = *rows_[row];
        const RtpStreamFigures f = s.stats.Figures();
        std::fprintf(out, "%s\t%s\t%s\t%d\t%s\t%d\t%d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%s\n",
                     EndpointText(*s.sessionKey).c_str(), s.ssrcText->c_str(), MediaTypeText(s.payloadType).c_str(),
                     static_cast<int>(s.packets.Size()), LengthText(s).c_str(), DroppedCount(*s.ssrcText), f.lost,
                     f.minDelta, f.meanDelta, f.maxDelta, f.minJitter, f.meanJitter, f.maxJitter,
                     f.problem ? "X" : "");
    }
}

} // namespace AnalyzerProject
