// The call flow's own items beside the flowchart's: a line of text (the margin's NO. and
// time, the legend) and a media band. They paint with the offsets like every flowchart item.
#pragma once

#include <QColor>
#include <QString>

#include <vector>

#include "sip/flowchart/flowchart_items.h"

namespace AnalyzerProject {

class CTextGraph : public CGraph {
public:
    int32_t x = 0, y = 0; // top-left corner of the text
    QString text;
    QColor colour = Qt::black;
    FontStyles fontStyle = 0;
    QColor swatch; // a filled square left of the text when valid (the legend)

    void Draw(QPainter* canvas) override;
    void CheckHint(int, int, FlowchartHint*) override {}
    QRect Extent(const TextWidth& width) const override;
};

// An RTP stream: a translucent band between two columns from its first to its last packet,
// an arrow along its top edge towards the receiver, its label below that, and RTCP ticks.
class CBandGraph : public CGraph {
public:
    int32_t x1 = 0, x2 = 0; // sender's and receiver's column
    int32_t top = 0, bottom = 0;
    int32_t inset = 0; // pixels in from both columns (bands between the same columns)
    int32_t labelOffset = 0;
    QColor colour;
    QString label;
    std::vector<int32_t> marks; // y of RTCP reports

    void Draw(QPainter* canvas) override;
    void CheckHint(int x, int y, FlowchartHint* window) override;
    QRect Extent(const TextWidth& width) const override;
};

} // namespace AnalyzerProject
