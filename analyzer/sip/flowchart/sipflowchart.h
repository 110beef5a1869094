// A SIP flowchart without its window: the copy of a dialog's message records, the items
// that draw them as a ladder (one column per host, one row per arrow), and the builders
// that make the items, plainly or with the hops recorded in the Via headers.
//
// Geometry: the i-th new host stands at 490 + 360 * i, except the third, which stands at
// 130, left of the first; row r lies at y 40 * r + 30; host lines start at y 30 and are
// 40 pixels long per row. The diagram is a snapshot: it never grows with the dialog.
//
// Painting and hit-testing look only at the items that meet the area in question, found
// through an index of the items' rectangles, so a long dialog paints as fast as a short
// one; the picture is the one that drawing every item in order gives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QRect>

#include "sip/flowchart/flowchart_items.h"
#include "sip/sip_viewer_logic.h"

class QPainter;

namespace AnalyzerProject {

// Layout constants.
constexpr int32_t kFlowchartFirstColumn = 490;
constexpr int32_t kFlowchartColumnStep = 360;
constexpr int32_t kFlowchartThirdColumn = 130;
constexpr int32_t kFlowchartRowHeight = 40;
constexpr int32_t kFlowchartFirstRow = 30;

// The pens of the arrow kinds.
inline const QColor kRequestColour{0, 0, 255};
inline const QColor kResponseColour{0, 128, 0};

class CFlowchartDiagram {
public:
    CFlowchartDiagram() = default;
    CFlowchartDiagram(const CFlowchartDiagram&) = delete;
    CFlowchartDiagram& operator=(const CFlowchartDiagram&) = delete;

    std::vector<SIP_Packet> packets;              // the dialog's records, in dialog order
    std::vector<std::unique_ptr<CGraph>> graphs;  // all items; creation order = drawing order
    std::map<std::string, int32_t> hostColumns;   // host text -> column x
    int32_t hostCount = 0;                        // hosts placed so far
    int32_t rows = 0;                             // rows the builder used
    int32_t verticalRange = 0;                    // 40 * rows + 60 once built
    int32_t horizontalRange = 0;                  // 360 * hosts - 100 once built

    // The items whose rectangle meets `area` (diagram coordinates), in drawing order.
    std::vector<size_t> ItemsMeeting(const QRect& area) const;
    // Draws, with the offsets (ox, oy), the items that meet the window area of `size` at
    // that scroll position, in order. The caller fills the background.
    void Paint(QPainter* canvas, int ox, int oy, const QSize& size) const;
    // Asks the items under the window position (x, y) at scroll position (ox, oy), in order,
    // for their hint; hints start switched off.
    FlowchartHint CheckHint(int x, int y, int ox, int oy) const;
    // Everything the items paint, with texts measured by `width`.
    QRect DrawnRect(const TextWidth& width) const;
    // The size of a picture of the whole diagram: the scroll ranges or what is drawn,
    // whichever is larger, with a margin right and below.
    QSize WholeSize(const TextWidth& width) const;

    // Items changed in place (not only appended) since the last query.
    void ItemsChanged() { indexed_ = 0; }

private:
    void UpdateIndex() const;

    static constexpr int kBucketHeight = 256;
    static constexpr size_t kTallBuckets = 16;
    mutable size_t indexed_ = 0;                  // items in the index
    mutable std::vector<QRect> extents_;          // per item, generous
    mutable std::vector<std::vector<uint32_t>> buckets_; // items by 256-pixel band of y
    mutable std::vector<uint32_t> tall_;          // items spanning many bands (host lines)
};

// Copies the dialog's records into the diagram.
void SetDialog(CFlowchartDiagram& diagram, const SIP_Instance& dialog);
// Places a column for a host text that has none yet (texts compared exactly).
void AddHost(CFlowchartDiagram& diagram, const std::string& host);
// The plain flowchart: one arrow per message between its packet addresses.
void DrawFlowchart(CFlowchartDiagram& diagram);
// The flowchart with the Via hops: before a request's arrow, in its row, the hops from its
// bottom Via up to its top one; after a response's arrow, one row each, the hops from its
// top Via down to its bottom one. Hosts in lower case; Via hosts shortened as IPv6 texts.
void DrawFlowchartFromHeaders(CFlowchartDiagram& diagram);

// The label lines of a message's display text lines: line 0 and every later line that
// holds "CSEQ" in upper case.
QStringList FlowchartLabelLines(const std::vector<std::string>& lines);

} // namespace AnalyzerProject
