#include "sip/flowchart/page/flowchart_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

#include "sip/flowchart/flowchart_export.h"
#include "sip/page/sip_view_state.h"

namespace AnalyzerProject {

namespace {

const char* const kSaveFilters[] = {"PNG image (*.png)", "SVG drawing (*.svg)", "PDF document (*.pdf)",
                                    "Text, one line per arrow (*.txt)"};
const char* const kSaveSuffixes[] = {".png", ".svg", ".pdf", ".txt"};

// A name for the file made of the caption: characters that file names dislike become "_".
QString DefaultFileName(const QString& caption)
{
    QString name = caption.isEmpty() ? QString("flowchart") : caption;
    for (QChar& c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|' || c.isSpace())
            c = '_';
    return name + ".png";
}

} // namespace

// --- FlowchartCanvas ---

FlowchartCanvas::FlowchartCanvas(TForm4& form) : form_(form)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
}

void FlowchartCanvas::UpdateScrollRanges()
{
    const QSize content = form_.ContentSize();
    const QSize view = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, content.width() - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setRange(0, std::max(0, content.height() - view.height()));
    verticalScrollBar()->setPageStep(view.height());
}

void FlowchartCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    form_.FormPaint(&painter, viewport()->size());
}

void FlowchartCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QString before = form_.Hint().showHint ? form_.Hint().hint : QString();
    form_.FormMouseMove(event->position().toPoint().x(), event->position().toPoint().y());
    const QString after = form_.Hint().showHint ? form_.Hint().hint : QString();
    if (after.isEmpty())
        QToolTip::hideText();
    else if (after != before && QToolTip::isVisible())
        QToolTip::showText(event->globalPosition().toPoint(), form_.HintToolTip(), viewport());
    QAbstractScrollArea::mouseMoveEvent(event);
}

void FlowchartCanvas::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRanges();
}

void FlowchartCanvas::scrollContentsBy(int, int)
{
    QToolTip::hideText();
    viewport()->update();
}

void FlowchartCanvas::contextMenuEvent(QContextMenuEvent* event)
{
    form_.popupMenu->popup(event->globalPos());
}

bool FlowchartCanvas::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        form_.FormMouseMove(help->pos().x(), help->pos().y());
        if (form_.Hint().showHint) {
            QToolTip::showText(help->globalPos(), form_.HintToolTip(), viewport());
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// --- TForm4 ---

TForm4::TForm4(QWidget* parent) : QMdiSubWindow(parent)
{
    setWindowTitle("SIP flowchart");
    setAttribute(Qt::WA_DeleteOnClose);
    canvas_ = new FlowchartCanvas(*this);
    setWidget(canvas_);
    resize(kWidth, kHeight);

    saveAsAction = new QAction("Save as...", this);
    saveAsAction->setShortcut(QKeySequence::Save);
    saveAsAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(saveAsAction, &QAction::triggered, this, &TForm4::SaveAsClick);
    addAction(saveAsAction);
    popupMenu = new QMenu(this);
    popupMenu->addAction(saveAsAction);
}

TForm4::~TForm4() = default;

int TForm4::HorzScrollPos() const { return canvas_->horizontalScrollBar()->value(); }
int TForm4::VertScrollPos() const { return canvas_->verticalScrollBar()->value(); }

void TForm4::ScrollTo(int x, int y)
{
    canvas_->horizontalScrollBar()->setValue(x);
    canvas_->verticalScrollBar()->setValue(y);
}

QSize TForm4::ContentSize() const
{
    // Columns stand 360 apart and labels start 10 right of an arrow's left end, so the
    // last column plus one column's step shows every column and the start of its labels.
    int lastColumn = 0;
    for (const auto& [host, x] : diagram.hostColumns)
        lastColumn = std::max(lastColumn, x);
    const int width = std::max(diagram.horizontalRange, lastColumn + kFlowchartColumnStep);
    return QSize(width, diagram.verticalRange);
}

void TForm4::FormPaint(QPainter* canvas, const QSize& size)
{
    canvas->fillRect(QRect(QPoint(0, 0), size), Qt::white);
    diagram.Paint(canvas, HorzScrollPos(), VertScrollPos(), size);
}

void TForm4::FormMouseMove(int x, int y) { hint_ = diagram.CheckHint(x, y, HorzScrollPos(), VertScrollPos()); }

QString TForm4::HintToolTip() const
{
    QString text = hint_.hint;
    while (text.endsWith("\r\n"))
        text.chop(2);
    return "<p style='white-space:pre'>" + text.toHtmlEscaped().replace("\r\n", "<br>") + "</p>";
}

bool TForm4::SaveAs(const QString& fileName, QString* error)
{
    const std::optional<FlowchartFormat> format = FlowchartFormatOf(fileName);
    if (!format) {
        if (error)
            *error = "the name must end in .png, .svg, .pdf or .txt";
        return false;
    }
    return SaveFlowchart(diagram, fileName, *format, windowTitle(), error);
}

void TForm4::SaveAsClick()
{
    QString filter;
    QString fileName;
    if (chooseSaveFile) {
        fileName = chooseSaveFile(&filter);
    } else {
        QStringList filters;
        for (const char* f : kSaveFilters)
            filters << f;
        fileName = QFileDialog::getSaveFileName(this, "Save as...", DefaultFileName(windowTitle()),
                                                filters.join(";;"), &filter);
    }
    if (fileName.isEmpty())
        return;
    if (!FlowchartFormatOf(fileName)) {
        QString suffix = kSaveSuffixes[0];
        for (size_t i = 0; i < std::size(kSaveFilters); ++i)
            if (filter == kSaveFilters[i])
                suffix = kSaveSuffixes[i];
        fileName += suffix;
    }
    QString error;
    if (SaveAs(fileName, &error))
        return;
    const QString text = QString("Cannot save the flowchart as %1: %2").arg(fileName, error);
    if (showMessage)
        showMessage(text, "ERROR");
    else
        QMessageBox::critical(this, "ERROR", text);
}

void TForm4::closeEvent(QCloseEvent* event)
{
    if (analysis && sipViewer)
        m_sv_ForgetFlowchart(sipViewer, windowTitle().toStdString(), this);
    QMdiSubWindow::closeEvent(event);
}

// --- builders ---

void SetDialog(TForm4* window, const SIP_Instance* dialog, SipViewState* sipViewer, QWidget* analysis)
{
    if (dialog)
        SetDialog(window->diagram, *dialog);
    window->sipViewer = sipViewer;
    window->analysis = analysis;
}

void AddHost(TForm4* window, const std::string& host) { AddHost(window->diagram, host); }

void DrawFlowchart(TForm4* window)
{
    DrawFlowchart(window->diagram);
    window->UpdateScrollRanges();
}

void DrawFlowchartFromHeaders(TForm4* window)
{
    DrawFlowchartFromHeaders(window->diagram);
    window->UpdateScrollRanges();
}

void m_sv_ForgetFlowchart(SipViewState* sipViewer, const std::string& callId, TForm4* window)
{
    if (sipViewer)
        sipViewer->ForgetFlowchart(callId, window);
}

} // namespace AnalyzerProject
