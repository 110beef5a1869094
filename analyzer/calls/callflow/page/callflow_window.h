// The call flow window: the ladder of one or more calls in a child window of the main
// window's document area. The ladder scrolls in both directions and paints only what meets
// the visible area; the host names stay at the top while it scrolls; clicking an arrow (or
// Up and Down) selects a message and shows its text in the pane beside the ladder; the
// search box finds the next message that holds a text; tooltips show the whole message over
// an arrow's label. Switches: times relative to the first message, RTCP marks, a column
// per SIP port of an address that used several. "Save..."
// writes PNG, SVG, PDF or text through the flowchart's checked export.
//
// The window is a snapshot: it holds its own copy of the messages and streams.
#pragma once

#include <QAbstractScrollArea>
#include <QMdiSubWindow>

#include <functional>
#include <memory>

#include "calls/callflow/callflow_ladder.h"

class QCheckBox;
class QLineEdit;
class QMdiArea;
class QPlainTextEdit;
class QPushButton;

namespace AnalyzerProject {

class CallFlowWindow;

class CallFlowCanvas : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CallFlowCanvas(CallFlowWindow& window);
    void UpdateScrollRanges();
    // Paints the visible area `size` at the scroll position: white, the selected row's
    // highlight, the items that meet it, and the host names on top.
    void PaintArea(QPainter* painter, const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    CallFlowWindow& window_;
};

class CallFlowWindow : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit CallFlowWindow(LadderInput input, QWidget* parent = nullptr);
    ~CallFlowWindow() override;

    const CallFlowLadder& Ladder() const { return *ladder_; }
    CallFlowCanvas* Canvas() const { return canvas_; }
    QPlainTextEdit* MessagePane() const { return pane_; }
    QLineEdit* SearchBox() const { return search_; }
    QCheckBox* RelativeTimeSwitch() const { return relative_; }
    QCheckBox* RtcpSwitch() const { return rtcp_; }
    QCheckBox* PortColumnsSwitch() const { return ports_; }

    int SelectedRow() const { return selected_; }
    // Selects a row (shows its message, scrolls it into view, tells selectFrame); -1 clears.
    void SelectRow(int row);
    // The next row after the selected one whose message holds the search box's text.
    bool FindNext();
    // Rebuilds the ladder with the switches' options.
    void Rebuild();
    bool SaveAs(const QString& fileName, QString* error);

    // Told the frame NO. of a selected message; may be empty.
    std::function<void(int64_t number)> selectFrame;
    // The file to save to (empty when cancelled); replaceable by tests.
    std::function<QString()> chooseSaveFile;
    std::function<void(const QString& text)> showError;

private:
    void SaveClicked();

    std::unique_ptr<CallFlowLadder> ladder_;
    CallFlowCanvas* canvas_ = nullptr;
    QPlainTextEdit* pane_ = nullptr;
    QLineEdit* search_ = nullptr;
    QCheckBox* relative_ = nullptr;
    QCheckBox* rtcp_ = nullptr;
    QCheckBox* ports_ = nullptr;
    int selected_ = -1;
};

// Opens a call flow window over `input` in `area` (a top-level window without one).
CallFlowWindow* OpenCallFlowWindow(LadderInput input, QMdiArea* area);

} // namespace AnalyzerProject
