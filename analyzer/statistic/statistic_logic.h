// The Statistic page without widgets: every delivered packet is classified three times
// (network, transport and application class) from its header chain, counted per source
// host, and counted for the packets-per-second graph and per capture second.
//
// The classification walk visits the chain from the outermost node inwards; the last
// Ethernet, IPv4 or IPv6 node decides the network class, the host texts and the byte count
// (the bytes from that node to the end of the frame). Tunnelled traffic therefore counts as
// its inner packet. UDP payloads are asked whether they are SIP, then whether they are RTP;
// TCP segments on an HTTP port whether they carry the end of an HTTP header block.
//
// The SIP and RTP tests belong to other pages and reach this one as functions given at
// construction; the RTP test is also told where the payload went (UdpDatagramEnds).
// Everything runs on the thread that owns the analysis.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "pages/analysis_context.h"
#include "pages/page_logic.h"

namespace AnalyzerProject {

// The slices of the three charts, in the order in which each chart creates them.
enum StatNetworkSlice : int { STAT_NET_OTHERS = 0, STAT_NET_IPV4, STAT_NET_IPV6, STAT_NET_COUNT };
enum StatTransportSlice : int { STAT_TRANSPORT_TCP = 0, STAT_TRANSPORT_UDP, STAT_TRANSPORT_OTHERS, STAT_TRANSPORT_COUNT };
enum StatApplicationSlice : int {
    STAT_APP_SIP = 0,
    STAT_APP_OTHERS,
    STAT_APP_RTP,
    STAT_APP_HTTP,
    STAT_APP_COUNT
};

enum StatChart : int { STAT_CHART_NETWORK = 0, STAT_CHART_TRANSPORT, STAT_CHART_APPLICATION, STAT_CHART_COUNT };

struct StatSliceStyle {
    const char* label;
    uint32_t rgb; // 0xRRGGBB
};

// Per chart: its title, its report keyword, and its slices in order.
struct StatChartStyle {
    const char* title;
    const char* keyword;
    int sliceCount;
    const StatSliceStyle* slices;
};
extern const StatChartStyle kStatCharts[STAT_CHART_COUNT];

// The application tests of the other pages: a UDP payload of `length` bytes. Either may be
// null (then it never answers yes).
using StatApplicationTests = ApplicationTests;

// The HTTP test on a TCP node: `bytes` is the start of the TCP header and `length` the
// node's length (to the end of the frame). Yes when either port is 80, 3128 or 8080 and the
// bytes from the TCP header on hold CR LF CR LF; nothing beyond `length` is read.
bool StatIsHttp(const uint8_t* bytes, uint32_t length);

// Packets and bytes of one source host, in this order.
struct Stat_HostInfo {
    uint64_t packets = 0;
    int64_t bytes = 0; // each packet adds its byte count as a signed 32-bit value
};

// A host address as the page keys and shows it: none (" * "), an Ethernet address, IPv4 or
// IPv6. Two addresses are equal exactly when their texts are.
struct StatAddress {
    enum Kind : uint8_t { None = 0, Link, IPv4, IPv6 };
    Kind kind = None;
    uint8_t bytes[16] = {};

    bool operator==(const StatAddress& other) const = default;
    std::string Text() const;
};

struct StatAddressHash {
    size_t operator()(const StatAddress& a) const;
};

// One row of the host table, in the order in which sources first appeared.
struct StatHostRow {
    std::string source;      // the Source text, made once
    StatAddress destination; // of the source's latest packet
    Stat_HostInfo info;
};

// The host table's columns, in their order.
enum StatHostColumn : int {
    STAT_COLUMN_SOURCE = 0, // the caption
    STAT_COLUMN_DESTINATION,
    STAT_COLUMN_BYTES,
    STAT_COLUMN_PACKETS,
    STAT_COLUMN_COUNT
};
extern const char* const kStatHostColumnTitles[STAT_COLUMN_COUNT];

class StatisticLogic : public PageLogic {
public:
    explicit StatisticLogic(StatApplicationTests tests = {}) : tests_(tests) {}

    const char* Title() const override { return "Statistic"; }
    // The three charts' counts in slice order, then the host table in row order.
    void WriteReport(std::FILE* out) const override;

    // The count of one slice of one chart.
    int32_t Count(int chart, int slice) const { return counts_[static_cast<size_t>(chart)][static_cast<size_t>(slice)]; }
    // Packets since the last reset.
    uint64_t PacketCount() const { return packets_; }
    // Raised by every packet and every reset: tells a view that counts or rows changed.
    uint64_t Changes() const { return changes_; }

    size_t HostCount() const { return rows_.size(); }
    const StatHostRow& Host(size_t row) const { return rows_[row]; }
    // The text of a host table cell.
    std::string CellText(size_t row, int column) const;

    // Packets delivered since the last tick; the reset leaves it alone.
    int32_t Throughput() const { return throughput_; }
    // The tick: gives the counter and sets it to 0.
    int32_t TakeThroughput()
    {
        const int32_t n = throughput_;
        throughput_ = 0;
        return n;
    }

    // Packets per capture second since the last reset: element i counts the packets whose
    // capture time lies in second i after the first packet's second (a file gives its
    // packets' own seconds, whatever the speed of delivery). Seconds without packets in
    // between count 0. A packet earlier than the first packet's second, or a day or more
    // after it (a clock jump, a damaged time), is left out of the counts and only counted
    // by PerSecondOutside: one broken time stamp must not stretch the counts to millions of
    // empty seconds.
    const std::vector<uint32_t>& PerCaptureSecond() const { return perSecond_; }
    // The first packet's capture second (ts_sec read as unsigned); meaningful once a packet came.
    int64_t FirstCaptureSecond() const { return firstSecond_; }
    uint64_t PerSecondOutside() const { return perSecondOutside_; }
    static constexpr size_t kPerSecondLimit = 86400; // a day of seconds

protected:
    void AddPacket(const QvrPacket& packet) override;
    void Clear() override;

private:
    void CountCaptureSecond(uint32_t captureSecond);
    void Raise(int chart, int slice)
    {
        int32_t& n = counts_[static_cast<size_t>(chart)][static_cast<size_t>(slice)];
        n = static_cast<int32_t>(static_cast<uint32_t>(n) + 1u);
    }

    StatApplicationTests tests_;
    std::array<std::array<int32_t, 4>, STAT_CHART_COUNT> counts_{};
    uint64_t packets_ = 0;
    uint64_t changes_ = 0;
    int32_t throughput_ = 0;
    std::vector<uint32_t> perSecond_;
    int64_t firstSecond_ = 0;
    uint64_t perSecondOutside_ = 0;
    std::vector<StatHostRow> rows_;
    std::unordered_map<StatAddress, uint32_t, StatAddressHash> rowOf_; // source -> row
};

} // namespace AnalyzerProject
