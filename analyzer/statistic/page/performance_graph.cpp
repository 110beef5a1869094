#include "statistic/page/performance_graph.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace AnalyzerProject {

PerformanceGraph::PerformanceGraph(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PerformanceGraph::SetScale(int scale)
{
    baseScale_ = std::max(1, scale);
    FitScale();
}

void PerformanceGraph::SetGradient(int percent)
{
    gradient_ = std::clamp(percent, 0, 100);
    update();
}

void PerformanceGraph::SetGridSize(int pixels)
{
    gridSize_ = std::max(0, pixels);
    update();
}

void PerformanceGraph::SetStepSize(int pixels)
{
    stepSize_ = std::max(1, pixels);
    update();
}

void PerformanceGraph::DataPoint(const QColor& color, int value)
{
    pending_ = {std::max(0, value), color};
    hasPending_ = true;
}

void PerformanceGraph::Advance()
{
    points_.push_back(hasPending_ ? pending_ : Point{0, pending_.color});
    hasPending_ = false;
    scrolled_ += stepSize_;
    // Keep what fits across the widget, plus one to draw the line into the left edge.
    const size_t fits = static_cast<size_t>(std::max(width(), 1) / std::max(stepSize_, 1) + 2);
    while (points_.size() > std::max<size_t>(fits, 2))
        points_.pop_front();
    FitScale();
    update();
}

void PerformanceGraph::FitScale()
{
    int highest = 0;
    for (const Point& p : points_)
        highest = std::max(highest, p.value);
    long long scale = baseScale_;
    while (scale < highest)
        scale *= 2;
    const int fitted = static_cast<int>(std::min<long long>(scale, 1 << 30));
    if (fitted == scale_)
        return;
    scale_ = fitted;
    emit scaleChanged();
    update();
}

void PerformanceGraph::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit scaleChanged();
}

void PerformanceGraph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width(), h = height();
    QLinearGradient shade(0, 0, 0, h);
    const int lift = 60 * gradient_ / 100;
    shade.setColorAt(0, QColor(lift, lift, lift));
    shade.setColorAt(1, Qt::black);
    painter.fillRect(rect(), shade);

    // The grid scrolls with the points.
    if (gridSize_ > 1) {
        painter.setPen(QColor(0, 128, 64));
        for (int y = h - 1; y >= 0; y -= gridSize_)
            painter.drawLine(0, y, w, y);
        const int phase = static_cast<int>(scrolled_ % gridSize_);
        for (int x = w - 1 - (gridSize_ - phase) % gridSize_; x >= 0; x -= gridSize_)
            painter.drawLine(x, 0, x, h);
    }

    painter.setRenderHint(QPainter::Antialiasing);
    const auto yOf = [&](int value) {
        return (h - 2) - static_cast<double>(value) * (h - 3) / std::max(scale_, 1);
    };
    // Newest at the right edge, one step apart.
    const int n = static_cast<int>(points_.size());
    for (int i = n - 1; i >= 0; --i) {
        const double x = w - 3 - static_cast<double>(n - 1 - i) * stepSize_;
        const Point& p = points_[static_cast<size_t>(i)];
        painter.setPen(QPen(p.color, 1.5));
        if (i > 0)
            painter.drawLine(QPointF(x - stepSize_, yOf(points_[static_cast<size_t>(i - 1)].value)),
                             QPointF(x, yOf(p.value)));
        painter.setBrush(p.color);
        painter.drawEllipse(QPointF(x, yOf(p.value)), 2, 2);
    }

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor(0, 200, 100));
    painter.drawText(QRect(4, 2, w - 8, h - 4), Qt::AlignLeft | Qt::AlignTop, QString::number(scale_));
    painter.drawText(QRect(4, 2, w - 8, h - 4), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("0"));
}

} // namespace AnalyzerProject
