// The flowchart window: a child window of the main window's document area that shows one
// flowchart of a dialog, scrolls in both directions, shows the whole message as a tooltip
// over an arrow's label, and saves the whole diagram as an image, a drawing, a document or
// text ("Save as..." in its context menu, Ctrl+S).
//
// The SIP viewer creates it, sets its caption to the Call-ID text, hands it the dialog
// (SetDialog), builds it once (DrawFlowchart or DrawFlowchartFromHeaders), registers it
// under its flowchart key and shows it. Closing it unregisters it from the SIP viewer's
// logic and frees it with its items.
#pragma once

#include <QAbstractScrollArea>
#include <QAction>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <string>

#include "sip/flowchart/sipflowchart.h"

namespace AnalyzerProject {

class TForm4;
class SipViewState;

// The scrolling area the items are drawn in.
class FlowchartCanvas : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit FlowchartCanvas(TForm4& form);
    // Scroll bar ranges from the diagram and the viewport's size.
    void UpdateScrollRanges();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    TForm4& form_;
};

// TForm4: a dialog's flowchart window.
class TForm4 : public QMdiSubWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 696;
    static constexpr int kHeight = 480;

    explicit TForm4(QWidget* parent = nullptr);
    ~TForm4() override; // FormDestroy: the items go with the diagram

    // The records, the items, the host columns and the host count.
    CFlowchartDiagram diagram;
    // The analysis window whose SIP viewer opened this one, and that viewer's state, where
    // the window is registered: it learns of the close while the analysis window lives.
    QPointer<QWidget> analysis;
    SipViewState* sipViewer = nullptr;

    FlowchartCanvas* Canvas() const { return canvas_; }
    int HorzScrollPos() const;
    int VertScrollPos() const;
    void ScrollTo(int x, int y);
    // Sets the scroll bars from the diagram: call after building.
    void UpdateScrollRanges() { canvas_->UpdateScrollRanges(); }
    // The content size the scroll bars cover: the vertical range, and the horizontal range
    // or, when wider, what the items draw (so that the last column can always be reached).
    QSize ContentSize() const;

    // Paints the window area `size` at the current scroll position: white, then the items.
    void FormPaint(QPainter* canvas, const QSize& size);
    // Hints off, then every item under (x, y) (window coordinates) may set one.
    void FormMouseMove(int x, int y);
    const FlowchartHint& Hint() const { return hint_; }
    // The hint as the tooltip shows it.
    QString HintToolTip() const;

    // "Save as...": the context menu's entry, also on Ctrl+S.
    QAction* saveAsAction;
    QMenu* popupMenu;
    // The file chosen in the save dialog (empty when cancelled), replaceable by tests;
    // `filter` is the chosen file type's filter.
    std::function<QString(QString* filter)> chooseSaveFile;
    // Shows a message box (text, caption); replaceable by whoever opens the window.
    std::function<void(const QString& text, const QString& caption)> showMessage;
    // Saves the whole diagram; false with `error` set.
    bool SaveAs(const QString& fileName, QString* error);

public slots:
    void SaveAsClick();

protected:
    void closeEvent(QCloseEvent* event) override; // FormClose

private:
    FlowchartCanvas* canvas_;
    FlowchartHint hint_;
};

// The window's builders: as those of the diagram, then the scroll ranges are applied.
void SetDialog(TForm4* window, const SIP_Instance* dialog, SipViewState* sipViewer, QWidget* analysis);
void AddHost(TForm4* window, const std::string& host);
void DrawFlowchart(TForm4* window);
void DrawFlowchartFromHeaders(TForm4* window);

// A flowchart window closes: the dialog of `callId` forgets it.
void m_sv_ForgetFlowchart(SipViewState* sipViewer, const std::string& callId, TForm4* window);

} // namespace AnalyzerProject
