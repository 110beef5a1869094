#include "sip/flowchart/flowchart_items.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QPolygon>

#include <algorithm>

namespace AnalyzerProject {

namespace {

QPen ItemPen(const QColor& colour, int32_t width, PenStyle style, Qt::PenCapStyle cap)
{
    QPen pen(colour);
    pen.setWidth(std::max(width, 0));
    pen.setStyle(style == PenStyle::psDot ? Qt::DotLine : style == PenStyle::psDash ? Qt::DashLine : Qt::SolidLine);
    pen.setCapStyle(cap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Writes a text with the top-left corner of its line at (x, y).
void WriteText(QPainter* canvas, int x, int y, const QString& text)
{
    canvas->drawText(QPoint(x, y + canvas->fontMetrics().ascent()), text);
}

// The two strokes of a head from `tip` back to (back, tip.y +- 5), as one stroke.
void DrawHead(QPainter* canvas, QPoint tip, int back)
{
    const QPoint points[3] = {QPoint(back, tip.y() + 5), tip, QPoint(back, tip.y() - 5)};
    canvas->drawPolyline(points, 3);
}

} // namespace

int GenerousTextWidth(const QFont&, const QString& text) { return 16 * static_cast<int>(text.size()); }

QFont ItemFont(const QString& name, int32_t pointSize, FontStyles style)
{
    QFont font(name);
    font.setPointSize(pointSize > 0 ? pointSize : 8);
    font.setBold(style & fsBold);
    font.setItalic(style & fsItalic);
    font.setUnderline(style & fsUnderline);
    font.setStrikeOut(style & fsStrikeOut);
    return font;
}

// --- CHostGraph ---

void CHostGraph::Draw(QPainter* canvas)
{
    canvas->setFont(ItemFont(fontName, fontSize, fontStyle));
    canvas->setPen(fontColor);
    const int n = static_cast<int>(name.size());
    WriteText(canvas, x - offsetX - 3 * n, y - offsetY, name);
    canvas->setPen(ItemPen(penColor, penWidth, PenStyle::psSolid, Qt::FlatCap));
    canvas->drawLine(x - offsetX, y + 2 * margin - offsetY, x - offsetX, y + 2 * margin + height - offsetY);
}

QRect CHostGraph::Extent(const TextWidth& width) const
{
    const int n = static_cast<int>(name.size());
    const int textLeft = x - 3 * n;
    const int textRight = textLeft + width(ItemFont(fontName, fontSize, fontStyle), name);
    const int half = penWidth / 2 + 1;
    const int left = std::min(textLeft, x - half);
    const int right = std::max(textRight, x + half);
    const int bottom = std::max(y + kGenerousTextHeight, y + 2 * margin + height + half);
    return QRect(QPoint(left, y), QPoint(right, bottom));
}

// --- CArrowGraph ---

void CArrowGraph::Draw(QPainter* canvas)
{
    canvas->setPen(ItemPen(penColor, penWidth, penStyle, Qt::FlatCap));
    const QPoint a(x1 - offsetX, y1 - offsetY);
    const QPoint b(x2 - offsetX, y2 - offsetY);
    canvas->drawLine(a, b);
    const int d = x2 < x1 ? 5 : -5;
    canvas->drawLine(b, QPoint(b.x() + d, b.y() + 5));
    canvas->drawLine(b, QPoint(b.x() + d, b.y() - 5));
}

QRect CArrowGraph::Extent(const TextWidth&) const
{
    const int half = penWidth / 2 + 1;
    return QRect(QPoint(std::min(x1, x2) - 5 - half, std::min(y1, y2) - 5 - half),
                 QPoint(std::max(x1, x2) + 5 + half, std::max(y1, y2) + 5 + half));
}

// --- CStringArrowGraph ---

void CStringArrowGraph::Draw(QPainter* canvas)
{
    canvas->setFont(ItemFont(fontName, fontSize, fontStyle));
    canvas->setPen(fontColor);
    const int left = std::min(x1, x2);
    int y = y1;
    for (const QString& line : labelLines) {
        WriteText(canvas, left - offsetX + 10, y - offsetY, line);
        y += lineHeight;
    }
    const int ay = y - offsetY;
    const QPen shaft = ItemPen(penColor, penWidth, penStyle, Qt::FlatCap);
    const QPen head = ItemPen(penColor, penWidth, PenStyle::psSolid, Qt::RoundCap);
    if (x1 > x2) {
        canvas->setPen(shaft);
        canvas->drawLine(x1 - 5 - offsetX, ay, x2 + 5 - offsetX, ay);
        canvas->setPen(head);
        DrawHead(canvas, QPoint(x2 + 5 - offsetX, ay), x2 + 10 - offsetX);
    } else {
        canvas->setPen(shaft);
        canvas->drawLine(x1 + 5 - offsetX, ay, x2 - 5 - offsetX, ay);
        canvas->setPen(head);
        DrawHead(canvas, QPoint(x2 - 5 - offsetX, ay), x2 - 10 - offsetX);
    }
}

void CStringArrowGraph::CheckHint(int x, int y, FlowchartHint* window)
{
    if (!hintText || !window)
        return;
    const int left = std::min(x1, x2) - offsetX;
    const int right = std::max(x1, x2) - offsetX;
    const int top = y1 - offsetY;
    const int bottom = y1 + lineHeight * static_cast<int>(labelLines.size()) - offsetY;
    if (left < x && x < right && top < y && y < bottom) {
        QString text;
        for (const QString& line : *hintText) {
            text += line;
            text += QLatin1String("\r\n");
        }
        window->hint = text;
        window->showHint = true;
    }
}

QRect CStringArrowGraph::Extent(const TextWidth& width) const
{
    const QFont font = ItemFont(fontName, fontSize, fontStyle);
    const int lower = std::min(x1, x2);
    int textRight = lower;
    for (const QString& line : labelLines)
        textRight = std::max(textRight, lower + 10 + width(font, line));
    const int half = penWidth / 2 + 1;
    const int shaft = ShaftY();
    const int k = static_cast<int>(labelLines.size());
    const int textBottom = k > 0 ? y1 + (k - 1) * lineHeight + kGenerousTextHeight : y1;
    return QRect(QPoint(lower - 10 - half, y1 - half), QPoint(std::max(std::max(x1, x2) + 10 + half, textRight),
                                                             std::max(shaft + 5 + half, textBottom)));
}

} // namespace AnalyzerProject
