// The items of a flowchart: host columns and arrows, each able to paint itself with a
// QPainter and to say whether a mouse position lies over its hint area. No widgets: the
// flowchart window, the exporters and the tests paint the same items onto any device.
//
// Every position is in diagram coordinates; before drawing, the painter of the items sets
// each item's offsets to the scroll position, and every coordinate is drawn less them.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QFont;
class QPainter;

namespace AnalyzerProject {

// A font's style: any of bold, italic, underline and strike-out.
enum FontStyle : uint8_t {
    fsBold = 0x01,
    fsItalic = 0x02,
    fsUnderline = 0x04,
    fsStrikeOut = 0x08,
};
using FontStyles = uint8_t;

enum class PenStyle : uint8_t { psSolid, psDot, psDash };

// What CheckHint talks to: the window's hint text and whether hints are shown.
struct FlowchartHint {
    QString hint;
    bool showHint = false;
};

// The width in pixels of a text in a font, for working out where an item paints. The
// exporters measure with the device's font metrics; the visible-area index uses an upper
// bound that needs no font at all.
using TextWidth = std::function<int(const QFont& font, const QString& text)>;
// 16 pixels per character: wider than any glyph of an 8 point font up to 120 dots per inch.
int GenerousTextWidth(const QFont& font, const QString& text);
// The height of a line of text that the items allow for when no font is measured.
constexpr int kGenerousTextHeight = 20;

class CGraph {
public:
    CGraph() = default;
    virtual ~CGraph() = default;
    CGraph(const CGraph&) = delete;
    CGraph& operator=(const CGraph&) = delete;

    int32_t offsetX = 0; // horizontal scroll position, subtracted from every x
    int32_t offsetY = 0; // vertical scroll position, subtracted from every y

    virtual void Draw(QPainter* canvas) = 0;
    // Called with the mouse position in window coordinates; sets the window's hint when the
    // position lies over the item's hint area.
    virtual void CheckHint(int x, int y, FlowchartHint* window) = 0;

    // The rectangle, in diagram coordinates (offsets not applied), that holds everything
    // Draw paints and the whole hint area, with texts as wide as `width` says.
    virtual QRect Extent(const TextWidth& width) const = 0;
};

class CHostGraph : public CGraph {
public:
    int32_t x = 0;
    int32_t y = 0;
    int32_t height = 0;
    QString name;
    QString fontName = QStringLiteral("Arial"); // no allocation per item
    int32_t fontSize = 8;
    QColor fontColor = Qt::black;
    FontStyles fontStyle = 0;
    QColor penColor = Qt::black;
    int32_t penWidth = 2;
    int32_t margin = 15;

    void Draw(QPainter* canvas) override;
    void CheckHint(int, int, FlowchartHint*) override {}
    QRect Extent(const TextWidth& width) const override;
};

class CArrowGraph : public CGraph {
public:
    int32_t x1 = 0, y1 = 0;
    int32_t x2 = 0, y2 = 0;
    QColor penColor = Qt::black;
    PenStyle penStyle = PenStyle::psSolid;
    int32_t penWidth = 0;

    void Draw(QPainter* canvas) override;
    void CheckHint(int, int, FlowchartHint*) override {}
    QRect Extent(const TextWidth& width) const override;
};

class CStringArrowGraph : public CArrowGraph {
public:
    QStringList labelLines;
    std::unique_ptr<QStringList> hintText; // the whole message; none on a hop arrow
    QString fontName = QStringLiteral("Arial"); // no allocation per item
    int32_t fontSize = 8;
    QColor fontColor = Qt::black;
    FontStyles fontStyle = 0;
    int32_t lineHeight = 15;

    // What the text form of a flowchart says of the arrow: the index of its message in the
    // window's records, and the host texts of its two ends.
    int32_t message = -1;
    std::string from;
    std::string to;

    void Draw(QPainter* canvas) override;
    void CheckHint(int x, int y, FlowchartHint* window) override;
    QRect Extent(const TextWidth& width) const override;

    // Where the shaft lies: y1 below the label lines.
    int32_t ShaftY() const { return y1 + lineHeight * static_cast<int32_t>(labelLines.size()); }
};

// The font of an item's fields.
QFont ItemFont(const QString& name, int32_t pointSize, FontStyles style);

} // namespace AnalyzerProject
