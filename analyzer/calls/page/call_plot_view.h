// Jitter and delta of a call's streams over capture time: two charts side by side, one line
// per stream, named by its direction. Long streams are thinned to a bounded number of
// points per line, keeping each bucket's highest value so that no spike disappears.
#pragma once

#include <QString>
#include <QWidget>

#include <vector>

#include "calls/call_model.h"

class QChart;
class QChartView;

namespace AnalyzerProject {

struct CallPlotLine {
    QString name;
    std::vector<CallPlotPoint> points;
};

class CallPlotView : public QWidget {
    Q_OBJECT
public:
    static constexpr size_t kMaxPointsPerLine = 4000;

    explicit CallPlotView(QWidget* parent = nullptr);

    // Shows these lines (none: empty charts).
    void Show(const std::vector<CallPlotLine>& lines);
    // Points drawn of line `line` on the jitter chart (tests).
    int JitterPointCount(int line) const;

private:
    QChart* jitter_;
    QChart* delta_;
};

// At most `limit` points: consecutive points share a bucket; each bucket gives its first
// time and its highest jitter and delta.
std::vector<CallPlotPoint> ThinCallPlot(const std::vector<CallPlotPoint>& points, size_t limit);

} // namespace AnalyzerProject
