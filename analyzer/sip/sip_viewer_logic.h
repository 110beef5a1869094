// The SIP Viewer page without widgets: the SIP messages among the delivered packets,
// grouped into dialogs by Call-ID; the dialog list's rows, cells and sorting; the message
// tree texts of a dialog; the SDP media endpoints for the RTP Spy page; the report. What
// the window shows (the row on show, the selection, open flowcharts) is the view's own.
//
// A packet counts as SIP when its UDP payload parses with libosip2 (no port test), and so
// does every payload it completes below the pages (a UDP datagram put back together from IP
// fragments, a SIP message cut from a TCP stream), numbered as the packet. A TCP segment's
// own payload is never read: SIP over TCP is the messages cut from each direction's byte
// stream, none, one or several at the segment that brings a message's last byte.
// A stored message is one small record pointing into the stored packet, or at the
// reassembled text: its text is read again whenever it is shown, always through
// SipMessageText. Everything runs on the thread that owns the analysis; stored packets and
// reassembled payloads stay valid until the next Clear.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/call_facts.h"
#include "pages/page_logic.h"
#include "quarvel.h"
#include "pages/sdp_endpoints.h"
#include "viewkit/sort_search.h"

namespace AnalyzerProject {

// One SIP message as the page keeps it (24 bytes). A message read from its frame points
// into it: payloadOffset and payloadLength are its payload node's. A message read from a
// reassembled payload has payloadOffset kSipReassembled and payloadLength the payload's
// length, and `packet` points at a SipReassembledFrame of the page: the frame's record
// followed by where the text is, so that addresses and time read as the frame's.
struct SIP_Packet {
    const QvrPacket* packet;  // the stored packet (or its reassembled stand-in); not owned
    int32_t number;           // m_sv_ParsedCount when it arrived: its "NO."
    int32_t statusCode;       // status code of a response; 0 for a request
    int32_t payloadLength;    // the payload node's length
    int32_t payloadOffset;    // the payload node's offset: where the SIP text starts
};
inline constexpr int32_t kSipReassembled = -1;

// The stand-in record of a message read from a reassembled payload: a copy of the stored
// frame's record (the same bytes, chain and time; `frame` comes first, so a SIP_Packet's
// `packet` may point at it) and the text, kept by the reassembler until the reset.
struct SipReassembledFrame {
    QvrPacket frame;
    const uint8_t* text;
};

// The text of a stored message, where it lies: the frame's payload bytes inside the frame,
// or the reassembled payload. Empty when the record points nowhere. Every reader of a
// message's text goes through here.
std::string_view SipMessageText(const SIP_Packet& message);

// One dialog.
struct SIP_Instance {
    std::vector<SIP_Packet> packets;          // in arrival order; only appended to
    int32_t listItem = -1;                    // the dialog's row in the list (list order)
    std::string caller;                       // of its first message
    std::string callee;
    const std::string* callId = nullptr;      // its key in the dialog map
};

// The dialog list's columns.
enum SipListColumn : int {
    SIP_COLUMN_CALL_ID = 0,
    SIP_COLUMN_CALLER,
    SIP_COLUMN_CALLEE,
    SIP_COLUMN_PACKET_COUNT,
    SIP_COLUMN_COUNT
};
inline constexpr std::array<const char*, SIP_COLUMN_COUNT> kSipColumnTitles = {"Call-ID", "Caller", "Callee",
                                                                                 "Packet count"};

// The sort that a click on `column` runs, given that column's direction value after the
// click's toggle: "Call-ID" by caption as text, "Caller" and "Callee" by further columns 0
// and 1 as text, "Packet count" by further column 2 as numbers. Nothing for other columns.
std::optional<ListSortOrder> SipListSortOrder(int column, uint32_t direction);

// A node of the message tree: a message's summary line, and its further lines.
struct SipTreeNode {
    std::string text;
    std::vector<std::string> children;
};

// The display text of a stored message: its text (SipMessageText) up to the first NUL byte, without trailing bytes outside
// 0x20..0x7E, and then CR LF when anything is left.
std::string SipDisplayText(const SIP_Packet& message);

// A text split into lines at CR LF, a lone CR or a lone LF; a final line break ends the last
// line (it does not start an empty one).
std::vector<std::string> SplitSipLines(std::string_view text);

struct SipAddresses {
    std::string source;
    std::string destination;
};
// The addresses of the innermost IPv4 or IPv6 header of the chain (the last one): dotted
// decimal, or the shortened IPv6 text. Empty texts when there is none (or when a hand-made
// chain puts its fields outside the frame).
SipAddresses SipPacketAddresses(const QvrPacket& packet);

// "%H:%M:%S" of the capture time in local time (ts_sec read as unsigned 32-bit).
std::string SipTimeOfDay(const QvrPacket& packet);

// The tree node of a message: "No.%d,Time : %s(%.6d)," then "SIP Response," or
// "SIP Request,", line 0, ",", source, " --> ", destination; children: the further lines
// that are not empty.
SipTreeNode SipMessageNode(const SIP_Packet& message);

// The flowchart key of a dialog of `count` messages: the count in decimal, with "h" for a
// flowchart drawn from headers.
std::string SipFlowchartKey(size_t count, bool fromHeaders);

class SipViewerLogic : public PageLogic {
public:
    // `endpoints` belongs to the analysis and outlives the page: the page adds to it and
    // never empties it.
    explicit SipViewerLogic(SdpEndpoints& endpoints);
    // The same, publishing each grouped message's facts into `callFacts` while its `wanted`
    // is set (the Calls page reads them after this page); `callFacts` outlives the page.
    SipViewerLogic(SdpEndpoints& endpoints, CallFacts* callFacts);
    ~SipViewerLogic() override;
    SipViewerLogic(const SipViewerLogic&) = delete;
    SipViewerLogic& operator=(const SipViewerLogic&) = delete;

    const char* Title() const override { return "SIP Viewer"; }
    // "Parsed : N", the list with the NO. of each dialog's messages, the endpoints.
    void WriteReport(std::FILE* out) const override;

    // --- counters and status ---
    int32_t m_sv_ParsedCount = 0; // packets handed to the page since the last reset
    std::string StatusText() const; // "Parsed : N"
    // SIP messages kept (all dialogs), and those that parsed but joined no dialog.
    size_t MessageCount() const { return messageCount_; }
    size_t UngroupedCount() const { return ungroupedCount_; }

    // --- the dialog list, in list order ---
    int32_t RowCount() const { return static_cast<int32_t>(rows_.size()); }
    const SIP_Instance& Dialog(int32_t row) const { return *rows_[static_cast<size_t>(row)]; }
    const std::string& CallId(int32_t row) const { return *Dialog(row).callId; }
    // The text of a cell: Call-ID, caller, callee, or the packet count in decimal.
    std::string Cell(int32_t row, int column) const;
    // The dialog's message numbers ("NO.") joined by ",".
    std::string NumbersText(int32_t row) const;
    // The dialog of a Call-ID text, or null.
    const SIP_Instance* FindDialog(const std::string& callId) const;
    // All dialogs by Call-ID text (case-sensitive order).
    const std::map<std::string, SIP_Instance>& m_sv_Dialogs() const { return dialogs_; }

    // --- sorting ---
    // A click on `column`: toggles its direction value (0 <-> SORT_FORWARD; it starts at 0
    // and survives resets) and answers the sort to run.
    std::optional<ListSortOrder> ColumnClick(int column);
    uint32_t ColumnDirection(int column) const;
    // Sorts the rows stably, here and now.
    void SortRows(const ListSortOrder& order);
    // For a sort on a worker: the key texts of the column that `order` compares, one per
    // current row (taken on the page's thread); the order of row indexes that a stable sort
    // gives (any thread); and applying that order (the page's thread). Rows added since
    // the keys were taken keep their order after the sorted ones.
    std::vector<std::string> SortKeys(const ListSortOrder& order) const;
    static std::vector<uint32_t> SortedRowOrder(const std::vector<std::string>& keys, uint32_t flags);
    void ApplyRowOrder(const std::vector<uint32_t>& order);

    // --- the message tree ---
    // The rows of the dialogs that the last delivered packet's messages joined, when they
    // joined a dialog already listed (a message that starts a dialog adds a row instead), in
    // message order; several when one packet (a TCP segment) completes several messages. The
    // view refreshes the tree when one of them is the dialog on show.
    const std::vector<int32_t>& JoinedRows() const { return joinedRows_; }
    // The tree of the dialog at `row`: one node per message, in arrival order.
    std::vector<SipTreeNode> MessageTree(int32_t row) const;

    // --- measurements ---
    // Without the pre-filter every payload goes to the parser (the same results, slower).
    void SetPrefilter(bool on) { prefilter_ = on; }

protected:
    void AddPacket(const QvrPacket& packet) override;
    void Clear() override;

private:
    // Reads one payload; a SIP message joins its dialog. `reassembled` says whether the
    // bytes are a reassembled payload rather than the packet's own payload node.
    void AddMessage(const QvrPacket& packet, const uint8_t* bytes, uint32_t length, bool reassembled);

    SdpEndpoints& endpoints_;
    CallFacts* callFacts_ = nullptr;
    std::map<std::string, SIP_Instance> dialogs_;
    std::vector<SIP_Instance*> rows_;
    std::array<uint32_t, SIP_COLUMN_COUNT> directions_{};
    std::vector<int32_t> joinedRows_;
    size_t messageCount_ = 0;
    size_t ungroupedCount_ = 0;
    bool prefilter_ = true;
    std::deque<SipReassembledFrame> reassembled_; // stand-ins of reassembled messages
};

} // namespace AnalyzerProject
