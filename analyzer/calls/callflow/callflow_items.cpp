#include "calls/callflow/callflow_items.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <QStringList>

#include <algorithm>

namespace AnalyzerProject {

void CTextGraph::Draw(QPainter* canvas)
{
    canvas->setFont(ItemFont("Arial", 8, fontStyle));
    int left = x - offsetX;
    if (swatch.isValid()) {
        canvas->fillRect(QRect(left, y - offsetY + 2, 10, 10), swatch);
        left += 14;
    }
    canvas->setPen(colour);
    canvas->drawText(QPoint(left, y - offsetY + canvas->fontMetrics().ascent()), text);
}

QRect CTextGraph::Extent(const TextWidth& width) const
{
    const int w = width(ItemFont("Arial", 8, fontStyle), text) + (swatch.isValid() ? 14 : 0);
    return QRect(x, y, w + 2, kGenerousTextHeight);
}

void CBandGraph::Draw(QPainter* canvas)
{
    const int left = std::min(x1, x2) + inset - offsetX;
    const int right = std::max(x1, x2) - inset - offsetX;
    const int t = top - offsetY;
    const int b = std::max(bottom, top + 4) - offsetY;
    QColor fill = colour;
    fill.setAlpha(28);
    canvas->fillRect(QRect(QPoint(left, t), QPoint(right, b)), fill);

    QPen edge(colour);
    edge.setWidth(1);
    canvas->setPen(edge);
    canvas->drawLine(left, t, left, b);
    canvas->drawLine(right, t, right, b);
    // The direction along the top edge, the head at the receiver.
    QPen shaft(colour);
    shaft.setWidth(3);
    canvas->setPen(shaft);
    canvas->drawLine(left, t, right, t);
    const int tip = x2 > x1 ? right : left;
    const int back = x2 > x1 ? tip - 9 : tip + 9;
    const QPoint head[3] = {QPoint(back, t - 5), QPoint(tip, t), QPoint(back, t + 5)};
    canvas->drawPolyline(head, 3);

    QPen tick(colour.darker(130));
    tick.setWidth(2);
    canvas->setPen(tick);
    // At the right end, clear of the labels on the left.
    tick.setWidth(3);
    canvas->setPen(tick);
    for (int32_t y : marks)
        canvas->drawLine(right - 18, y - offsetY, right - 4, y - offsetY);

    // The label on a light plate, so that arrows crossing the band do not hide it.
    canvas->setFont(ItemFont("Arial", 8, 0));
    const QFontMetrics metrics = canvas->fontMetrics();
    const QStringList lines = label.split('\n');
    int wide = 0;
    for (const QString& line : lines)
        wide = std::max(wide, metrics.horizontalAdvance(line));
    const QRect plate(left + 4, t + 4 + labelOffset, wide + 6, metrics.height() * static_cast<int>(lines.size()));
    canvas->fillRect(plate, QColor(255, 255, 255, 210));
    canvas->setPen(colour.darker(150));
    for (int i = 0; i < lines.size(); ++i)
        canvas->drawText(QPoint(plate.left() + 3, plate.top() + metrics.height() * i + metrics.ascent()), lines[i]);
}

void CBandGraph::CheckHint(int x, int y, FlowchartHint* window)
{
    const int left = std::min(x1, x2) + inset - offsetX;
    const int right = std::max(x1, x2) - inset - offsetX;
    const int t = top - offsetY + 4 + labelOffset;
    if (x > left && x < right && y > t && y < t + 30) {
        window->hint = QString(label).replace('\n', "\r\n") + "\r\n";
        window->showHint = true;
    }
}

QRect CBandGraph::Extent(const TextWidth& width) const
{
    const int left = std::min(x1, x2) + inset;
    const int right = std::max(x1, x2) - inset;
    int textRight = left;
    for (const QString& line : label.split('\n'))
        textRight = std::max(textRight, left + 10 + width(ItemFont("Arial", 8, 0), line));
    return QRect(QPoint(left - 2, top - 8), QPoint(std::max(right, textRight) + 2,
                                                    std::max(bottom, top + labelOffset + 2 * kGenerousTextHeight + 8) + 2));
}

} // namespace AnalyzerProject
