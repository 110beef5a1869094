// The RTP Spy page without widgets: the RTP streams of the delivered packets, grouped by
// destination ("address:port", the session key) and SSRC, with their packet lists for the
// players, the late-packet rule against the jitter buffer, the stream quality figures and
// the session list's row texts and sort keys.
//
// A stream is listed when its destination is in the SDP endpoint set that the SIP page
// fills right before this page sees the same packet; with "Show RTP not announced by SDP"
// on, a UDP flow that no SDP announced is listed as well once it passes a stricter test
// and two of its packets came in sequence.
//
// Everything runs on the thread that owns the analysis, except the stream packet lists,
// which player threads read (RtpPacketList).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pages/analysis_context.h"
#include "pages/page_logic.h"
#include "capture/quarvel_handles.h"
#include "rtp/rtp_header.h"
#include "rtp/rtp_packet_list.h"
#include "rtp/rtp_stream_stats.h"
#include "pages/sdp_endpoints.h"

namespace AnalyzerProject {

// One stream: one SSRC under one session key.
struct RTP_SSRC_Instance {
    uint16_t payloadType = 0; // of the stream's first packet
    uint32_t sessionRow = 0;  // its row in the session list (list order, before any sort)
    uint32_t byteCount = 0;   // payload bytes of all its packets
    RtpPacketList packets;    // in arrival order; entries never move

    // What the page keeps beside the record.
    uint32_t ssrc = 0;
    const std::string* sessionKey = nullptr; // the key of m_rs_Sessions it is filed under
    const std::string* ssrcText = nullptr;   // the key of m_rs_LastArrival for its SSRC
    int64_t* lastArrival = nullptr;          // that entry's time: `arrival` of the SSRC's first stream
    int64_t arrival = 0;                     // the time, when this is the SSRC's first stream
    bool announced = true;                   // its destination was in the SDP endpoint set
    RtpStreamStats stats;                    // from the real packets, fillers or not
    std::string source;                      // its first packet's source: "address:port", "[v6]:port"
};

using RtpSsrcMap = std::map<uint32_t, RTP_SSRC_Instance>;
using RtpSessionMap = std::map<std::string, RtpSsrcMap>;

// The session list's columns, in their order.
enum RtpSessionColumn : int {
    RTP_COLUMN_SESSION = 0, // the caption: the session key
    RTP_COLUMN_SSRC,
    RTP_COLUMN_MEDIA_TYPE,
    RTP_COLUMN_PACKET_COUNT,
    RTP_COLUMN_LENGTH,
    RTP_COLUMN_LOST,
    RTP_COLUMN_MAX_DELTA,
    RTP_COLUMN_MAX_JITTER,
    RTP_COLUMN_MEAN_JITTER,
    RTP_COLUMN_DROPPED,    // late packets of its SSRC, as "Dropped : " counts them
    RTP_COLUMN_MIN_DELTA,
    RTP_COLUMN_MEAN_DELTA,
    RTP_COLUMN_MIN_JITTER,
    RTP_COLUMN_PROBLEMS,   // "X" when the stream had a sequence or timestamp problem
    RTP_COLUMN_SOURCE,     // the source endpoint of its first packet
    RTP_COLUMN_COUNT
};

// What a session list cell sorts by: a text (case-insensitive), or a number, where an
// empty cell compares below every number.
struct RtpSortKey {
    bool isNumber = false;
    bool empty = false;
    double number = 0;
    std::string text;
};

class RtpSpyLogic : public PageLogic {
public:
    static constexpr int32_t kDefaultJitterBufferUs = 100000;

    // `endpoints` is the analysis's SDP endpoint set; it must outlive this object. The jitter
    // buffer is the analysis's setting when given (pages/analysis_context.h), else the
    // page's own.
    // With `callFacts`, every packet publishes the datagram it carries and the stream it
    // joined there (pages/call_facts.h); it outlives the page.
    explicit RtpSpyLogic(const SdpEndpoints& endpoints, int32_t* jitterBufferUs = nullptr,
                         CallFacts* callFacts = nullptr);
    ~RtpSpyLogic() override;
    RtpSpyLogic(const RtpSpyLogic&) = delete;
    RtpSpyLogic& operator=(const RtpSpyLogic&) = delete;

    const char* Title() const override { return "RTP Spy"; }
    // "Parsed : N", "Jitter Buffer : MS ms", the column heads and one line per stream in
    // list order, tab-separated.
    void WriteReport(std::FILE* out) const override;

    // The jitter buffer in microseconds (100000 at first). A reset leaves it alone; the
    // window re-analyses the stored packets after changing it.
    int32_t JitterBufferUs() const { return m_rs_JitterBufferUs; }
    void SetJitterBufferUs(int32_t us) { m_rs_JitterBufferUs = us; }
    // Milliseconds as the operator enters them, in microseconds, held to the 32-bit range.
    static int32_t JitterBufferUsFromMs(int64_t ms);

    // "Show RTP not announced by SDP" (off at first). A reset leaves it alone.
    bool ShowUnannouncedRtp() const { return showUnannounced_; }
    void SetShowUnannouncedRtp(bool on) { showUnannounced_ = on; }

    uint64_t ParsedCount() const { return m_rs_ParsedCount; }

    // The status bar: "Parsed : N", "Jitter Buffer : MS ms", "Dropped : N".
    std::string ParsedText() const;
    std::string JitterBufferText() const;
    static std::string DroppedText(int32_t dropped);

    // The session list in list order (rows are only appended).
    size_t RowCount() const { return rows_.size(); }
    const RTP_SSRC_Instance& RowStream(size_t row) const { return *rows_[row]; }
    RTP_SSRC_Instance& RowStream(size_t row) { return *rows_[row]; }
    std::string CellText(size_t row, int column) const;
    // Whether a cell tells of trouble and is to be marked: "Lost" above 0, "Problems" set.
    bool CellMarked(size_t row, int column) const;
    RtpSortKey SortKey(size_t row, int column) const;
    RtpStreamFigures Figures(size_t row) const { return rows_[row]->stats.Figures(); }

    static const char* ColumnTitle(int column);
    static bool IsNumberColumn(int column);

    // Puts `rows` (row numbers) in the order of a click on `column` whose direction value,
    // after the click's toggle, is `direction` (0 or SORT_FORWARD): text columns ascending
    // and number columns descending under SORT_FORWARD, the reverse under 0. Stable.
    void SortRows(std::vector<uint32_t>& rows, int column, uint32_t direction) const;
    // The same comparison for two rows: negative when `a` goes first.
    int CompareRows(size_t a, size_t b, int column, uint32_t direction) const;
    // The same comparison for two keys taken with SortKey; any thread.
    static int CompareSortKeys(const RtpSortKey& a, const RtpSortKey& b, uint32_t direction);

    // The stream of a session list row as the double-click finds it: caption and SSRC.
    RTP_SSRC_Instance* FindStream(const std::string& sessionKey, uint32_t ssrc);

    // The UDP destination port of `packet` when it is an RTP datagram of a stream in the
    // session list (same destination address, port and SSRC), else 0. For the pages that
    // show a stored packet of this analysis.
    uint16_t ListedStreamPort(const QvrPacket& packet) const;
    // The figures of a stream this page published in the call facts (RtpPacketFact::stream),
    // as of now: what the context's rtpStreamFacts answers.
    static RtpStreamFacts StreamFacts(const void* stream);

    // Late packets of an SSRC text ("500(0x1f4)"); 0 without an entry.
    int32_t DroppedCount(const std::string& ssrcText) const;

    const RtpSessionMap& Sessions() const { return m_rs_Sessions; }
    // Capture time in microseconds of the latest packet of each SSRC text.
    std::map<std::string, int64_t> LastArrival() const;
    const std::map<std::string, int32_t>& Dropped() const { return m_rs_Dropped; }

    // Texts of the page: "%u(0x%x)"; "%u(0x%x) - name" or "%u(0x%x)" for a type without one.
    static std::string SsrcText(uint32_t ssrc);
    static std::string MediaTypeText(uint32_t payloadType);
    // The "Length(secs)" cell: the whole seconds, or empty while they are 0.
    static std::string LengthText(const RTP_SSRC_Instance& stream);
    // An endpoint as the list shows it: "address:port", an IPv6 address in brackets
    // ("[2001:db8::5b]:6000"). The session key ("2001:db8::5b:6000") is what SDP bodies
    // announce and what the stream is found by.
    static std::string EndpointText(const std::string& sessionKey);

protected:
    void AddPacket(const QvrPacket& packet) override;
    void Clear() override;

private:
    struct Endpoint {
        uint8_t address[16];
        uint16_t port;
        uint8_t ipv6;
        bool operator==(const Endpoint& o) const;
    };
    struct StreamKey {
        Endpoint endpoint;
        uint32_t ssrc;
        bool operator==(const StreamKey& o) const { return ssrc == o.ssrc && endpoint == o.endpoint; }
    };
    struct EndpointHash {
        size_t operator()(const Endpoint& e) const;
    };
    struct StreamKeyHash {
        size_t operator()(const StreamKey& k) const;
    };
    // The stream index: open addressing with linear probing over a power-of-two table at
    // most half full, the key beside the stream's address (one cache line per look).
    // Streams are never removed before the reset.
    struct StreamSlot {
        StreamKey key;
        RTP_SSRC_Instance* stream; // null: empty
    };
    struct EndpointState {
        std::string text;        // the session key
        bool announced = false;  // found in the SDP endpoint set (which only grows)
        size_t checkedAtSize = SIZE_MAX;
    };
    // What AddPacket reads of a packet: the RTP header of the innermost transport payload,
    // where it sits, and the stream it would belong to.
    struct Datagram {
        StreamKey key;
        RtpHeaderFields header;
        const uint8_t* bytes;
        uint32_t rtpOffset, nodeLength;
        uint16_t srcPort;
        bool udp;
        const uint8_t* srcAddress; // 4 or 16 bytes, as key.endpoint.ipv6 says
    };
    // False when the packet carries no RTP-looking transport payload behind an IP header.
    // `located`, when given, gets the transport payload and where it went as soon as they
    // are known, RTP or not.
    static bool ReadDatagram(const QvrPacket& packet, Datagram& out, UdpDatagramFact* located = nullptr);
    struct Pending { // the first packet of an unannounced flow, waiting for its successor
        const QvrPacket* packet;
        RtpHeaderFields header;
        uint32_t rtpOffset, nodeLength;
    };

    EndpointState& StateOf(const Endpoint& endpoint);
    bool IsAnnounced(EndpointState& state);
    // `first` is the datagram that makes the stream (its source is the stream's).
    RTP_SSRC_Instance& NewStream(const EndpointState& state, uint32_t ssrc, uint8_t payloadType, bool announced,
                                 const StreamKey& key, const Datagram& first);
    RTP_SSRC_Instance* IndexedStream(const StreamKey& key) const;
    void IndexStream(const StreamKey& key, RTP_SSRC_Instance* stream);
    void Append(RTP_SSRC_Instance& stream, const QvrPacket& packet, const RtpHeaderFields& header,
                uint32_t rtpOffset, uint32_t nodeLength);

    const SdpEndpoints& endpoints_;
    CallFacts* callFacts_ = nullptr;
    RtpSessionMap m_rs_Sessions;
    // By SSRC text: the time lives in the SSRC's first stream, beside the rest of what a
    // packet of the stream touches.
    std::map<std::string, int64_t*> m_rs_LastArrival;
    std::map<std::string, int32_t> m_rs_Dropped;
    int32_t ownJitterBufferUs_ = kDefaultJitterBufferUs;
    int32_t& m_rs_JitterBufferUs; // the analysis's setting, or ownJitterBufferUs_
    uint64_t m_rs_ParsedCount = 0;
    bool showUnannounced_ = false;

    std::vector<RTP_SSRC_Instance*> rows_;
    std::vector<PacketCopy> fillers_;
    std::vector<StreamSlot> streamSlots_;
    size_t streamCount_ = 0;
    std::unordered_map<Endpoint, EndpointState, EndpointHash> endpointStates_;
    std::unordered_map<StreamKey, Pending, StreamKeyHash> pending_;
    // Capture time of the first packet since the reset, in seconds and nanoseconds: the
    // reference of the quality figures' times.
    bool haveReference_ = false;
    int64_t refSeconds_ = 0, refNanoseconds_ = 0;
};

} // namespace AnalyzerProject
