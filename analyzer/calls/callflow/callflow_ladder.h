// The call flow: one ladder for the SIP messages of one or more calls and their RTP streams,
// without widgets. Columns are hosts in order of first appearance (an IP address, or
// "address:port" when one address used several SIP ports); rows are messages in capture
// order, each an arrow from sender to receiver with its start line summary and CSeq, the SDP
// summary on a second line, and retransmissions dashed; each RTP stream is a band between
// its two columns from the row of its first packet to the row of its last, with the Calls
// page's figures, and RTCP reports as ticks on it. Each Call-ID has its own colour.
//
// The ladder is drawn with the flowchart's items (sip/flowchart) into a CFlowchartDiagram,
// so the window paints only what meets its area through the diagram's index, and the
// pictures are saved through the flowchart's checked export.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calls/callflow/callflow_messages.h"
#include "sip/flowchart/flowchart_export.h"
#include "sip/flowchart/sipflowchart.h"

namespace AnalyzerProject {

// One SIP message as the ladder reads it.
struct LadderMessage {
    int64_t number = -1; // the frame's NO. in the store (0 for the first frame); -1 unknown
    int64_t timeUs = 0;  // capture time, microseconds since the epoch
    std::string sourceIp, destinationIp;
    uint16_t sourcePort = 0, destinationPort = 0;
    std::string callId;
    std::string text; // the whole message
};

// One RTP stream of a call, with the Calls page's figures.
struct LadderStream {
    std::string callId;
    std::string sourceIp, destinationIp;
    uint16_t sourcePort = 0, destinationPort = 0;
    std::string codec;
    uint64_t packets = 0;
    int32_t lost = 0;
    double maxJitterMs = 0;
    double mos = 0;
    int64_t firstUs = 0, lastUs = 0; // capture times of its first and last packet
    std::vector<int64_t> rtcpUs;     // RTCP reports about it, capture times
};

struct LadderInput {
    std::vector<LadderMessage> messages; // capture order
    std::vector<LadderStream> streams;
};

struct LadderOptions {
    bool relativeTime = false; // margin times from the first message instead of the time of day
    bool rtcpMarks = true;     // RTCP reports as ticks on their stream
    bool portColumns = true;   // an address whose messages used several SIP ports: a column per port
};

// Geometry.
constexpr int32_t kLadderMarginWidth = 190; // NO. and time, left of the first column
constexpr int32_t kLadderFirstColumn = 230;
constexpr int32_t kLadderColumnStep = 260;
constexpr int32_t kLadderRowHeight = 45;
constexpr int32_t kLadderLineHeight = 15;
constexpr int32_t kLadderHeaderHeight = 24; // host names
constexpr int32_t kBandLabelRoom = 34;      // two label lines of a band, below its top edge

struct LadderHost {
    std::string text; // what the column shows
    std::string ip;
    int32_t x = 0;
    bool media = false; // only an RTP endpoint, no SIP message
};

struct LadderRow {
    size_t message = 0; // index into input.messages
    int32_t from = 0, to = 0; // host indexes
    QStringList labels;       // line 0: summary and CSeq; line 1: SDP summary when present
    bool request = true;
    bool retransmission = false;
    int32_t shaftY = 0;
    size_t colour = 0; // index into callIds
    CStringArrowGraph* arrow = nullptr; // owned by the diagram
};

struct LadderBand {
    size_t stream = 0; // index into input.streams
    int32_t from = 0, to = 0;
    // The rows of the last message at or before its first and its last packet; -1 before
    // the first message.
    int firstRow = -1, lastRow = -1;
    int32_t top = 0, bottom = 0;
    QString label; // two lines: codec, packets and Lost; Max Jitter and MOS
    size_t colour = 0;
};

class CallFlowLadder {
public:
    LadderInput input;
    LadderOptions options;
    std::vector<std::string> callIds; // in order of first message; the colour order
    std::vector<LadderHost> hosts;
    std::vector<LadderRow> rows;
    std::vector<LadderBand> bands;
    int32_t top = 0; // y of the host names (below the legend)
    CFlowchartDiagram diagram;

    QColor Colour(size_t callIndex) const;
    // The margin's time text of a message.
    QString TimeText(const LadderMessage& message) const;
    // The row whose message text holds `text` (no regard to case), searching from the row
    // after `after` (-1: from the first) and wrapping; -1 when none does.
    int FindRow(const QString& text, int after) const;
    // The row whose arrow or label lies under the diagram point (x, y); -1 when none.
    int RowAt(int x, int y) const;
};

std::unique_ptr<CallFlowLadder> BuildCallFlow(LadderInput input, LadderOptions options = {});

// One line per arrow: NO., time (seconds since the epoch, 6 decimals), from, to, the label
// lines joined by " | ", Call-ID; then one line per band: "RTP", first and last packet
// times, from, to, label, Call-ID. Tab-separated, each ending in a line feed.
QString CallFlowText(const CallFlowLadder& ladder);

// The ladder as a PNG, SVG, PDF or text file, through the flowchart's checked export.
bool SaveCallFlow(const CallFlowLadder& ladder, const QString& fileName, FlowchartFormat format, QString* error);

} // namespace AnalyzerProject
