#include "calls/callflow/page/callflow_window.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QToolTip>
#include <QVBoxLayout>

namespace AnalyzerProject {

CallFlowCanvas::CallFlowCanvas(CallFlowWindow& window) : window_(window)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(kLadderRowHeight);
}

void CallFlowCanvas::UpdateScrollRanges()
{
    const CallFlowLadder& l = window_.Ladder();
    const QSize whole = l.diagram.WholeSize(GenerousTextWidth);
    const QSize area = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, whole.width() - area.width()));
    horizontalScrollBar()->setPageStep(area.width());
    verticalScrollBar()->setRange(0, std::max(0, l.diagram.verticalRange - area.height()));
    verticalScrollBar()->setPageStep(area.height());
}

void CallFlowCanvas::PaintArea(QPainter* painter, const QSize& size)
{
    const CallFlowLadder& l = window_.Ladder();
    const int ox = horizontalScrollBar()->value();
    const int oy = verticalScrollBar()->value();
    painter->fillRect(QRect(QPoint(0, 0), size), Qt::white);
    const int selected = window_.SelectedRow();
    if (selected >= 0) {
        const LadderRow& row = l.rows[static_cast<size_t>(selected)];
        const int top = row.shaftY - kLadderLineHeight * static_cast<int>(row.labels.size()) - 4 - oy;
        painter->fillRect(QRect(0, top, size.width(), row.shaftY + 8 - oy - top), QColor(255, 244, 170));
    }
    l.diagram.Paint(painter, ox, oy, size);
    // The host names stay in view once their own place has scrolled away.
    if (oy > l.top - 2) {
        painter->fillRect(QRect(0, 0, size.width(), kLadderHeaderHeight), QColor(238, 238, 238));
        painter->setPen(QColor(160, 160, 160));
        painter->drawLine(0, kLadderHeaderHeight, size.width(), kLadderHeaderHeight);
        painter->setFont(ItemFont("Arial", 8, fsBold));
        for (const LadderHost& h : l.hosts) {
            const QString name = QString::fromStdString(h.text);
            const int w = painter->fontMetrics().horizontalAdvance(name);
            painter->setPen(h.media ? QColor(110, 110, 110) : QColor(Qt::black));
            painter->drawText(QPoint(h.x - ox - w / 2, 4 + painter->fontMetrics().ascent()), name);
        }
        painter->setPen(Qt::black);
        painter->drawText(QPoint(8, 4 + painter->fontMetrics().ascent()), "NO.    Time");
    }
}

void CallFlowCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    PaintArea(&painter, viewport()->size());
}

void CallFlowCanvas::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    const int row =
        window_.Ladder().RowAt(p.x() + horizontalScrollBar()->value(), p.y() + verticalScrollBar()->value());
    if (row >= 0)
        window_.SelectRow(row);
    setFocus();
}

void CallFlowCanvas::keyPressEvent(QKeyEvent* event)
{
    const int rows = static_cast<int>(window_.Ladder().rows.size());
    const int selected = window_.SelectedRow();
    if (event->key() == Qt::Key_Down && rows > 0) {
        window_.SelectRow(std::min(rows - 1, selected + 1));
        return;
    }
    if (event->key() == Qt::Key_Up && rows > 0) {
        window_.SelectRow(std::max(0, selected - 1));
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void CallFlowCanvas::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRanges();
}

bool CallFlowCanvas::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const FlowchartHint hint = window_.Ladder().diagram.CheckHint(
            help->pos().x(), help->pos().y(), horizontalScrollBar()->value(), verticalScrollBar()->value());
        if (hint.showHint)
            QToolTip::showText(help->globalPos(), hint.hint.trimmed(), viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

CallFlowWindow::CallFlowWindow(LadderInput input, QWidget* parent) : QMdiSubWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    ladder_ = BuildCallFlow(std::move(input));
    QStringList ids;
    for (const std::string& id : ladder_->callIds)
        ids << QString::fromStdString(id);
    setWindowTitle("Call Flow - " + ids.join(", "));

    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* bar = new QHBoxLayout;
    search_ = new QLineEdit;
    search_->setPlaceholderText("Find a message holding...");
    search_->setClearButtonEnabled(true);
    auto* next = new QPushButton("Find next");
    relative_ = new QCheckBox("Relative time");
    rtcp_ = new QCheckBox("RTCP marks");
    rtcp_->setChecked(true);
    ports_ = new QCheckBox("Column per SIP port");
    ports_->setChecked(true);
    ports_->setToolTip("An address that used several SIP ports gets a column per port");
    auto* save = new QPushButton("Save...");
    bar->addWidget(search_, 1);
    bar->addWidget(next);
    bar->addWidget(relative_);
    bar->addWidget(rtcp_);
    bar->addWidget(ports_);
    bar->addWidget(save);
    layout->addLayout(bar);

    auto* splitter = new QSplitter;
    canvas_ = new CallFlowCanvas(*this);
    pane_ = new QPlainTextEdit;
    pane_->setReadOnly(true);
    pane_->setLineWrapMode(QPlainTextEdit::NoWrap);
    pane_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    pane_->setPlaceholderText("Click an arrow to read its message.");
    splitter->addWidget(canvas_);
    splitter->addWidget(pane_);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);
    setWidget(body);
    resize(1100, 640);

    connect(search_, &QLineEdit::returnPressed, this, [this] { FindNext(); });
    connect(next, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(relative_, &QCheckBox::toggled, this, [this] { Rebuild(); });
    connect(rtcp_, &QCheckBox::toggled, this, [this] { Rebuild(); });
    connect(ports_, &QCheckBox::toggled, this, [this] { Rebuild(); });
    connect(save, &QPushButton::clicked, this, [this] { SaveClicked(); });
    canvas_->UpdateScrollRanges();
}

CallFlowWindow::~CallFlowWindow() = default;

void CallFlowWindow::SelectRow(int row)
{
    if (row < -1 || row >= static_cast<int>(ladder_->rows.size()))
        return;
    selected_ = row;
    if (row < 0) {
        pane_->clear();
        canvas_->viewport()->update();
        return;
    }
    const LadderRow& r = ladder_->rows[static_cast<size_t>(row)];
    const LadderMessage& m = ladder_->input.messages[r.message];
    QString text = QString::fromStdString(m.text);
    text.remove('\r');
    pane_->setPlainText(QString("NO. %1  %2  %3 -> %4\n\n")
                            .arg(m.number)
                            .arg(ladder_->TimeText(m))
                            .arg(QString::fromStdString(ladder_->hosts[static_cast<size_t>(r.from)].text))
                            .arg(QString::fromStdString(ladder_->hosts[static_cast<size_t>(r.to)].text)) +
                        text);
    // Into view, with room for its labels and the sticky header.
    QScrollBar* v = canvas_->verticalScrollBar();
    const int top = r.shaftY - kLadderLineHeight * static_cast<int>(r.labels.size()) - kLadderHeaderHeight - 8;
    const int bottom = r.shaftY + 12;
    if (top < v->value())
        v->setValue(top);
    else if (bottom > v->value() + canvas_->viewport()->height())
        v->setValue(bottom - canvas_->viewport()->height());
    canvas_->viewport()->update();
    if (selectFrame && m.number >= 0)
        selectFrame(m.number);
}

bool CallFlowWindow::FindNext()
{
    const int row = ladder_->FindRow(search_->text(), selected_);
    if (row < 0)
        return false;
    SelectRow(row);
    return true;
}

void CallFlowWindow::Rebuild()
{
    LadderInput input = ladder_->input;
    LadderOptions options;
    options.relativeTime = relative_->isChecked();
    options.rtcpMarks = rtcp_->isChecked();
    options.portColumns = ports_->isChecked();
    ladder_ = BuildCallFlow(std::move(input), options);
    canvas_->UpdateScrollRanges();
    SelectRow(selected_);
    canvas_->viewport()->update();
}

bool CallFlowWindow::SaveAs(const QString& fileName, QString* error)
{
    const std::optional<FlowchartFormat> format = FlowchartFormatOf(fileName);
    if (!format) {
        *error = "the file must end in .png, .svg, .pdf or .txt";
        return false;
    }
    return SaveCallFlow(*ladder_, fileName, *format, error);
}

void CallFlowWindow::SaveClicked()
{
    const QString file = chooseSaveFile
                             ? chooseSaveFile()
                             : QFileDialog::getSaveFileName(this, "Save call flow", QString(),
                                                            "PNG image (*.png);;SVG drawing (*.svg);;PDF document "
                                                            "(*.pdf);;Text (*.txt)");
    if (file.isEmpty())
        return;
    QString error;
    if (!SaveAs(file, &error)) {
        const QString text = "Cannot save " + file + ": " + error;
        if (showError)
            showError(text);
        else
            QMessageBox::warning(this, "Call Flow", text);
    }
}

CallFlowWindow* OpenCallFlowWindow(LadderInput input, QMdiArea* area)
{
    auto* window = new CallFlowWindow(std::move(input));
    if (area)
        area->addSubWindow(window);
    window->show();
    window->Canvas()->setFocus();
    return window;
}

} // namespace AnalyzerProject
