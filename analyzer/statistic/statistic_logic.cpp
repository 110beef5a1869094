#include "statistic/statistic_logic.h"

#include <cinttypes>
#include <cstring>
#include <string_view>

#include "capture/iputil.h"
#include "capture/reassembly/ip_fragments.h"

namespace AnalyzerProject {

namespace {

constexpr StatSliceStyle kNetworkSlices[] = {{"Others", 0xFF0000}, {"IPv4", 0x008000}, {"IPv6", 0x0000FF}};
constexpr StatSliceStyle kTransportSlices[] = {{"TCP", 0x0000FF}, {"UDP", 0x008000}, {"Others", 0xFF0000}};
constexpr StatSliceStyle kApplicationSlices[] = {
    {"SIP", 0x0000FF}, {"Others", 0x008000}, {"RTP", 0xFF0000}, {"HTTP", 0xFFFBF0}};

enum class Transport { None, Tcp, Udp };
enum class Application { None, Sip, Rtp, Http };

bool IsHttpPort(uint16_t port) { return port == 80 || port == 3128 || port == 8080; }

// The bytes of a node that lie inside the frame (a chain from the decoder never reaches
// beyond it; this keeps a hand-made one from doing so).
uint32_t BytesInFrame(const QvrPacket& packet, const HeaderNode& node)
{
    if (node.offset >= packet.length)
        return 0;
    const uint32_t rest = packet.length - node.offset;
    return node.length < rest ? node.length : rest;
}

// Where the UDP payload at `payload` went: the last IPv4 or IPv6 header and the UDP header
// in front of it.
UdpDatagramEnds DatagramEnds(const QvrPacket& packet, const HeaderNode* payload)
{
    UdpDatagramEnds ends;
    for (const HeaderNode* node = packet.head; node && node != payload; node = node->next) {
        const uint32_t present = BytesInFrame(packet, *node);
        const uint8_t* h = packet.data + node->offset;
        if ((node->kind == HN_IPV4 && present >= 20) || (node->kind == HN_IPV6 && present >= 40)) {
            ends.ipv6 = node->kind == HN_IPV6;
            ends.source = ends.ipv6 ? h + 8 : h + 12;
            ends.destination = ends.ipv6 ? h + 24 : h + 16;
            ends.sourcePort = ends.destinationPort = 0;
        } else if (node->kind == HN_UDP && present >= 4) {
            ends.sourcePort = static_cast<uint16_t>(h[0] << 8 | h[1]);
            ends.destinationPort = static_cast<uint16_t>(h[2] << 8 | h[3]);
        }
    }
    return ends;
}

} // namespace

const StatChartStyle kStatCharts[STAT_CHART_COUNT] = {
    {"Network Layer Packet Distribution", "Network", STAT_NET_COUNT, kNetworkSlices},
    {"Transport Layer Packet Distribution", "Transport", STAT_TRANSPORT_COUNT, kTransportSlices},
    {"Application Layer Packet Distribution", "Application", STAT_APP_COUNT, kApplicationSlices},
};

const char* const kStatHostColumnTitles[STAT_COLUMN_COUNT] = {"Source", "Destination", "Bytes", "Packets"};

bool StatIsHttp(const uint8_t* bytes, uint32_t length)
{
    if (!bytes || length < 4)
        return false;
    const auto sourcePort = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    const auto destinationPort = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
    if (!IsHttpPort(sourcePort) && !IsHttpPort(destinationPort))
        return false;
    const std::string_view segment(reinterpret_cast<const char*>(bytes), length);
    return segment.find("\r\n\r\n") != std::string_view::npos;
}

std::string StatAddress::Text() const
{
    char text[IPV6_TEXT_SIZE + 8];
    switch (kind) {
    case Link:
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                      bytes[4], bytes[5]);
        return text;
    case IPv4: IPv4ToText(bytes, text); return text;
    case IPv6: IPv6ToText(bytes, text); return text;
    default: return " * ";
    }
}

size_t StatAddressHash::operator()(const StatAddress& a) const
{
    // The sixteen address bytes as two words (unused bytes stay 0), mixed with the kind.
    uint64_t low, high;
    std::memcpy(&low, a.bytes, 8);
    std::memcpy(&high, a.bytes + 8, 8);
    uint64_t h = (low ^ (static_cast<uint64_t>(a.kind) << 56)) * 0x9E3779B97F4A7C15ull;
    h ^= (high + (h >> 29)) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 32;
    return static_cast<size_t>(h);
}

void StatisticLogic::AddPacket(const QvrPacket& packet)
{
    // 1. The walk: the last Ethernet, IPv4 or IPv6 node decides the network class and the
    // byte count; until one is seen, the byte count is the latest node's length.
    StatAddress::Kind network = StatAddress::None;
    const uint8_t* networkHeader = nullptr;
    Transport transport = Transport::None;
    Application application = Application::None;
    uint32_t byteCount = 0;
    for (const HeaderNode* node = packet.head; node; node = node->next) {
        if (network == StatAddress::None)
            byteCount = node->length;
        const uint32_t present = BytesInFrame(packet, *node);
        const uint8_t* bytes = packet.data + node->offset;
        switch (node->kind) {
        case HN_ETHERNET:
            if (present >= 12) {
                network = StatAddress::Link;
                networkHeader = bytes;
                byteCount = node->length;
            }
            break;
        case HN_IPV4:
            if (present >= 20) {
                network = StatAddress::IPv4;
                networkHeader = bytes;
                byteCount = node->length;
            }
            break;
        case HN_IPV6:
            if (present >= 40) {
                network = StatAddress::IPv6;
                networkHeader = bytes;
                byteCount = node->length;
            }
            break;
        case HN_TCP:
            transport = Transport::Tcp;
            if (StatIsHttp(present ? bytes : nullptr, present))
                application = Application::Http;
            break;
        case HN_UDP: transport = Transport::Udp; break;
        case HN_UDP_DATA:
            // A fragment's own payload is at most the datagram's beginning: the tests read
            // the whole datagram on the frame that completes it (below).
            if (CarriesIpFragment(packet))
                break;
            if (tests_.isSip && tests_.isSip(bytes, present))
                application = Application::Sip;
            else if (tests_.isRtp && tests_.isRtp(DatagramEnds(packet, node), bytes, static_cast<int32_t>(present)))
                application = Application::Rtp;
            break;
        default: break;
        }
    }
    // What the frame completes: a reassembled datagram is asked as its own payload would
    // be; a SIP message cut from a TCP stream makes the segment that brings its last byte
    // SIP (the segments before it keep their own class).
    for (const ReassembledPayload& whole : Completed()) {
        if (tests_.isSip && tests_.isSip(whole.bytes, whole.length))
            application = Application::Sip;
        else if (whole.kind == ReassembledKind::UdpDatagram && tests_.isRtp &&
                 tests_.isRtp(UdpDatagramEnds{}, whole.bytes, static_cast<int32_t>(whole.length)))
            application = Application::Rtp;
    }

    // 2. The counts.
    StatAddress source, destination;
    source.kind = destination.kind = network;
    switch (network) {
    case StatAddress::Link:
        std::memcpy(source.bytes, networkHeader + 6, 6);
        std::memcpy(destination.bytes, networkHeader, 6);
        Raise(STAT_CHART_NETWORK, STAT_NET_OTHERS);
        break;
    case StatAddress::IPv4:
        std::memcpy(source.bytes, networkHeader + 12, 4);
        std::memcpy(destination.bytes, networkHeader + 16, 4);
        Raise(STAT_CHART_NETWORK, STAT_NET_IPV4);
        break;
    case StatAddress::IPv6:
        std::memcpy(source.bytes, networkHeader + 8, 16);
        std::memcpy(destination.bytes, networkHeader + 24, 16);
        Raise(STAT_CHART_NETWORK, STAT_NET_IPV6);
        break;
    default: break;
    }
    Raise(STAT_CHART_TRANSPORT, transport == Transport::Tcp   ? STAT_TRANSPORT_TCP
                                : transport == Transport::Udp ? STAT_TRANSPORT_UDP
                                                              : STAT_TRANSPORT_OTHERS);
    Raise(STAT_CHART_APPLICATION, application == Application::Sip   ? STAT_APP_SIP
                                  : application == Application::Rtp ? STAT_APP_RTP
                                  : application == Application::Http ? STAT_APP_HTTP
                                                                     : STAT_APP_OTHERS);

    // The host table: one row per source, showing the destination of its latest packet.
    const int64_t added = static_cast<int32_t>(byteCount);
    const auto [it, inserted] = rowOf_.try_emplace(source, static_cast<uint32_t>(rows_.size()));
    if (inserted) {
        rows_.push_back({source.Text(), destination, {1, added}});
    } else {
        StatHostRow& row = rows_[it->second];
        row.destination = destination;
        ++row.info.packets;
        row.info.bytes = static_cast<int64_t>(static_cast<uint64_t>(row.info.bytes) + static_cast<uint64_t>(added));
    }

    CountCaptureSecond(static_cast<uint32_t>(packet.ts_sec)); // read as unsigned, like the time of day
    ++packets_;
    ++changes_;
    throughput_ = static_cast<int32_t>(static_cast<uint32_t>(throughput_) + 1u);
}

void StatisticLogic::CountCaptureSecond(uint32_t captureSecond)
{
    if (packets_ == 0) {
        firstSecond_ = captureSecond;
        perSecond_.clear();
        perSecondOutside_ = 0;
    }
    const int64_t second = int64_t{captureSecond} - firstSecond_;
    if (second < 0 || second >= static_cast<int64_t>(kPerSecondLimit)) {
        ++perSecondOutside_;
        return;
    }
    const size_t index = static_cast<size_t>(second);
    if (index >= perSecond_.size())
        perSecond_.resize(index + 1, 0);
    ++perSecond_[index];
}

void StatisticLogic::Clear()
{
    for (auto& chart : counts_)
        chart.fill(0);
    rows_.clear();
    rows_.shrink_to_fit();
    rowOf_.clear();
    rowOf_.rehash(0);
    perSecond_.clear();
    perSecond_.shrink_to_fit();
    firstSecond_ = 0;
    perSecondOutside_ = 0;
    packets_ = 0;
    ++changes_;
}

std::string StatisticLogic::CellText(size_t row, int column) const
{
    const StatHostRow& r = rows_[row];
    switch (column) {
    case STAT_COLUMN_SOURCE: return r.source;
    case STAT_COLUMN_DESTINATION: return r.destination.Text();
    case STAT_COLUMN_BYTES: return std::to_string(r.info.bytes);
    case STAT_COLUMN_PACKETS: return std::to_string(r.info.packets);
    default: return {};
    }
}

void StatisticLogic::WriteReport(std::FILE* out) const
{
    for (int chart = 0; chart < STAT_CHART_COUNT; ++chart) {
        std::fputs(kStatCharts[chart].keyword, out);
        for (int slice = 0; slice < kStatCharts[chart].sliceCount; ++slice)
            std::fprintf(out, "\t%s=%" PRId32, kStatCharts[chart].slices[slice].label, Count(chart, slice));
        std::fputc('\n', out);
    }
    std::fprintf(out, "%s\t%s\t%s\t%s\n", kStatHostColumnTitles[0], kStatHostColumnTitles[1], kStatHostColumnTitles[2],
                 kStatHostColumnTitles[3]);
    for (const StatHostRow& r : rows_)
        std::fprintf(out, "%s\t%s\t%" PRId64 "\t%" PRIu64 "\n", r.source.c_str(), r.destination.Text().c_str(),
                     r.info.bytes, r.info.packets);
}

} // namespace AnalyzerProject
