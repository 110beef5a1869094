#include "calls/page/call_plot_view.h"

#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>

namespace AnalyzerProject {

std::vector<CallPlotPoint> ThinCallPlot(const std::vector<CallPlotPoint>& points, size_t limit)
{
    if (limit == 0 || points.size() <= limit)
        return points;
    const size_t perBucket = (points.size() + limit - 1) / limit;
    std::vector<CallPlotPoint> thinned;
    thinned.reserve(limit);
    for (size_t start = 0; start < points.size(); start += perBucket) {
        CallPlotPoint bucket = points[start];
        const size_t end = std::min(points.size(), start + perBucket);
        for (size_t i = start + 1; i < end; ++i) {
            bucket.jitterMs = std::max(bucket.jitterMs, points[i].jitterMs);
            bucket.deltaMs = std::max(bucket.deltaMs, points[i].deltaMs);
        }
        thinned.push_back(bucket);
    }
    return thinned;
}

namespace {
QChart* MakeChart(const QString& title, QWidget* parent, QHBoxLayout* layout)
{
    auto* chart = new QChart();
    chart->setTitle(title);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(2, 2, 2, 2));
    auto* view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing, false);
    view->setMinimumHeight(160);
    layout->addWidget(view);
    return chart;
}

void Fill(QChart* chart, const std::vector<CallPlotLine>& lines, bool jitter)
{
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    auto* x = new QValueAxis();
    x->setTitleText("Capture time (s)");
    x->setLabelFormat("%.1f");
    auto* y = new QValueAxis();
    y->setTitleText("ms");
    y->setLabelFormat("%.1f");
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    double minX = 0, maxX = 1, maxY = 1;
    bool first = true;
    for (const CallPlotLine& line : lines) {
        auto* series = new QLineSeries();
        series->setName(line.name);
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(line.points.size()));
        for (const CallPlotPoint& p : ThinCallPlot(line.points, CallPlotView::kMaxPointsPerLine)) {
            const double value = jitter ? p.jitterMs : p.deltaMs;
            points.append(QPointF(p.timeS, value));
            minX = first ? p.timeS : std::min(minX, p.timeS);
            maxX = first ? p.timeS : std::max(maxX, p.timeS);
            maxY = std::max(maxY, value);
            first = false;
        }
        series->replace(points);
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
    }
    x->setRange(minX, maxX > minX ? maxX : minX + 1);
    y->setRange(0, maxY * 1.1);
}
} // namespace

CallPlotView::CallPlotView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    jitter_ = MakeChart("Jitter", this, layout);
    delta_ = MakeChart("Delta", this, layout);
}

void CallPlotView::Show(const std::vector<CallPlotLine>& lines)
{
    Fill(jitter_, lines, true);
    Fill(delta_, lines, false);
}

int CallPlotView::JitterPointCount(int line) const
{
    const QList<QAbstractSeries*> series = jitter_->series();
    if (line < 0 || line >= series.size())
        return -1;
    return static_cast<int>(static_cast<QLineSeries*>(series[line])->count());
}

} // namespace AnalyzerProject
