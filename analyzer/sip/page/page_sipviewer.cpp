#include "sip/page/page_sipviewer.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <new>

#include "sip/flowchart/page/flowchart_window.h"
#include "sip/page/sip_comparator_window.h"
#include "viewkit/list_copy.h"

namespace AnalyzerProject {

namespace {

constexpr int kRefreshMs = 30; // screen rate
constexpr int kPanelWidth = 90;
constexpr int kCellPadding = 14;

const char* const kDrawFlowchartText = "Draw Flowchart";
const char* const kDrawFlowchartFromHeadersText = "Draw flowchart from headers";

// Blue text in a fixed-pitch font, and a selection that keeps its colours when the
// control loses the focus.
void StyleLikeTheLists(QAbstractItemView* view, const QFont& font)
{
    view->setFont(font);
    QPalette palette = view->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Text, Qt::blue);
        palette.setColor(group, QPalette::Highlight, view->palette().color(QPalette::Active, QPalette::Highlight));
        palette.setColor(group, QPalette::HighlightedText,
                         view->palette().color(QPalette::Active, QPalette::HighlightedText));
    }
    view->setPalette(palette);
}

} // namespace

SipViewerPage::SipViewerPage(SipViewerLogic& logic, QWidget* parent) : QWidget(parent), logic_(logic)
{
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    layout->addWidget(splitter, 1);

    auto* listGroup = new QGroupBox("Dialog(Call Leg) List", splitter);
    auto* listLayout = new QVBoxLayout(listGroup);
    m_sv_TListView_SIPList = new QTableView(listGroup);
    m_sv_TListView_SIPList->setObjectName("m_sv_TListView_SIPList");
    model_ = new SipDialogListModel(logic_, this);
    model_->SetFont(fixed);
    m_sv_TListView_SIPList->setModel(model_);
    m_sv_TListView_SIPList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_sv_TListView_SIPList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_sv_TListView_SIPList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_sv_TListView_SIPList->setShowGrid(true);
    m_sv_TListView_SIPList->setWordWrap(false);
    m_sv_TListView_SIPList->setMouseTracking(true);
    m_sv_TListView_SIPList->setCornerButtonEnabled(false);
    StyleLikeTheLists(m_sv_TListView_SIPList, fixed);
    // Rows of one fixed height: the row header keeps nothing per row worth updating.
    m_sv_TListView_SIPList->verticalHeader()->hide();
    m_sv_TListView_SIPList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_sv_TListView_SIPList->verticalHeader()->setDefaultSectionSize(QFontMetrics(fixed).height() + 4);
    m_sv_TListView_SIPList->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_sv_TListView_SIPList->horizontalHeader()->setStretchLastSection(false);
    m_sv_TListView_SIPList->horizontalHeader()->setHighlightSections(false);
    m_sv_TListView_SIPList->viewport()->installEventFilter(this);
    InstallListCopy(m_sv_TListView_SIPList);
    listLayout->addWidget(m_sv_TListView_SIPList);
    SizeColumns(INT_MAX);

    auto* treeGroup = new QGroupBox("SIP Packet List", splitter);
    auto* treeLayout = new QVBoxLayout(treeGroup);
    m_sv_TTreeView_SIPPackets = new SipMessageTree(treeGroup);
    m_sv_TTreeView_SIPPackets->setObjectName("m_sv_TTreeView_SIPPackets");
    StyleLikeTheLists(m_sv_TTreeView_SIPPackets, fixed);
    m_sv_TTreeView_SIPPackets->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* copyMessages = new QAction(m_sv_TTreeView_SIPPackets);
    copyMessages->setObjectName("treeCopyAction");
    copyMessages->setShortcut(QKeySequence::Copy);
    copyMessages->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copyMessages, &QAction::triggered, this, &SipViewerPage::CopySelectedMessages);
    m_sv_TTreeView_SIPPackets->addAction(copyMessages);
    treeLayout->addWidget(m_sv_TTreeView_SIPPackets);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);

    m_svpl_TPopupMenu_pmenu = new QMenu(this);
    m_svpl_TPopupMenu_pmenu->setObjectName("m_svpl_TPopupMenu_pmenu");
    Addtocomparsion1 = m_svpl_TPopupMenu_pmenu->addAction(kAddToComparisonText, this,
                                                          &SipViewerPage::m_svpl_TMenuItem_menuClick);
    Addtocomparsion1->setObjectName("Addtocomparsion1");
    connect(m_sv_TTreeView_SIPPackets, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        m_svpl_TPopupMenu_pmenu->popup(m_sv_TTreeView_SIPPackets->viewport()->mapToGlobal(at));
    });

    m_sv_TPopupMenu_pmenu = new QMenu(this);
    m_sv_TPopupMenu_pmenu->setObjectName("m_sv_TPopupMenu_pmenu");
    m_sv_TMenuItem_drawflow = m_sv_TPopupMenu_pmenu->addAction(kDrawFlowchartText);
    m_sv_TMenuItem_drawflow->setObjectName("m_sv_TMenuItem_drawflow");
    m_sv_TMenuItem_drawspecflow = m_sv_TPopupMenu_pmenu->addAction(kDrawFlowchartFromHeadersText);
    m_sv_TMenuItem_drawspecflow->setObjectName("m_sv_TMenuItem_drawspecflow");
    for (QAction* entry : {m_sv_TMenuItem_drawflow, m_sv_TMenuItem_drawspecflow})
        connect(entry, &QAction::triggered, this, [this, entry] { m_sv_TMenuItem_menuClick(entry); });
    connect(m_sv_TPopupMenu_pmenu, &QMenu::aboutToShow, this, &SipViewerPage::m_sv_TPopupMenu_pmenuPopup);
    m_sv_TListView_SIPList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_sv_TListView_SIPList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        m_sv_TPopupMenu_pmenu->popup(m_sv_TListView_SIPList->viewport()->mapToGlobal(at));
    });

    auto* status = new QStatusBar(this);
    status->setObjectName("m_sv_TStatusBar_Status");
    status->setSizeGripEnabled(false);
    for (size_t i = 0; i < m_sv_TStatusBar_Status.size(); ++i) {
        m_sv_TStatusBar_Status[i] = new QLabel(i == 0 ? "Parsed : 0" : "", status);
        m_sv_TStatusBar_Status[i]->setMinimumWidth(kPanelWidth);
        status->addWidget(m_sv_TStatusBar_Status[i]);
    }
    layout->addWidget(status);

    connect(m_sv_TListView_SIPList->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &SipViewerPage::m_sv_TListView_SIPListColumnClick);
    connect(m_sv_TListView_SIPList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SipViewerPage::m_sv_TListView_SIPListChange);
    // Hot tracking: the row under the mouse is underlined, with a hand cursor.
    connect(m_sv_TListView_SIPList, &QAbstractItemView::entered, this, [this](const QModelIndex& index) {
        model_->SetHotRow(index.row());
        m_sv_TListView_SIPList->viewport()->setCursor(Qt::PointingHandCursor);
    });
    connect(m_sv_TListView_SIPList, &QAbstractItemView::viewportEntered, this, [this] {
        model_->SetHotRow(-1);
        m_sv_TListView_SIPList->viewport()->unsetCursor();
    });
    connect(model_, &SipDialogListModel::rowsAppended, this, &SipViewerPage::SizeColumns);
    // A tree rebuild asked for in the old row numbers is shown before the rows move; the
    // selection has moved with its dialogs afterwards.
    model_->aboutToReorder = [this] { ShowTreeRefresh(true); };
    model_->reordered = [this] { TellFirstSelectedRow(); };

    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &SipViewerPage::Refresh);
    logic_.SetObserver(this);
}

SipViewerPage::~SipViewerPage()
{
    // A flowchart outlives neither its page nor the dialog it was drawn from.
    CloseFlowcharts();
    logic_.SetObserver(nullptr);
}

void SipViewerPage::PageChanged()
{
    // A message that joined the dialog on show asks for the tree again (shown at screen rate).
    for (const int32_t row : logic_.JoinedRows())
        state_.DialogGrew(row);
    packetsArrived_ = true;
    if (!refresh_.isActive())
        refresh_.start();
}

void SipViewerPage::Refresh()
{
    refresh_.stop();
    model_->Flush();
    if (packetsArrived_) {
        packetsArrived_ = false;
        m_sv_TStatusBar_Status[0]->setText(QString::fromStdString(logic_.StatusText()));
    }
    ShowTreeRefresh(true);
}

void SipViewerPage::PageAboutToClear()
{
    refresh_.stop();
    CloseFlowcharts();
    model_->BeginClear(); // waits for a sort
}

void SipViewerPage::PageCleared()
{
    // The status text stays until the next packet brings the new count.
    packetsArrived_ = false;
    state_.Clear();
    model_->EndClear();
    m_sv_TTreeView_SIPPackets->ClearNodes();
    treeCallId_.clear();
    treeMessages_ = 0;
    contentWidths_ = {};
    SizeColumns(INT_MAX);
}

std::vector<int> SipViewerPage::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : m_sv_TListView_SIPList->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void SipViewerPage::TellFirstSelectedRow()
{
    std::optional<int32_t> first;
    for (const QItemSelectionRange& range : m_sv_TListView_SIPList->selectionModel()->selection())
        if (range.isValid() && (!first || range.top() < *first))
            first = range.top();
    state_.SetFirstSelectedRow(first);
}

void SipViewerPage::m_sv_TListView_SIPListChange()
{
    TellFirstSelectedRow();
    // The row the change names: the one clicked (the current row), else the first selected.
    const QModelIndex current = m_sv_TListView_SIPList->selectionModel()->currentIndex();
    int32_t row = current.isValid() ? current.row() : -1;
    if (row < 0) {
        const std::vector<int> selected = SelectedRows();
        if (selected.empty())
            return;
        row = selected.front();
    }
    if (state_.ListChange(row, true))
        ShowTreeRefresh(false);
}

void SipViewerPage::ShowTreeRefresh(bool sameDialogGrows)
{
    if (const std::optional<int32_t> row = state_.TakeTreeRefresh())
        ShowTree(*row, sameDialogGrows);
}

void SipViewerPage::ShowTree(int32_t row, bool sameDialogGrows)
{
    if (row < 0 || row >= logic_.RowCount()) {
        m_sv_TTreeView_SIPPackets->ClearNodes();
        treeCallId_.clear();
        treeMessages_ = 0;
        return;
    }
    const SIP_Instance& dialog = logic_.Dialog(row);
    const size_t count = dialog.packets.size();
    const bool grows = sameDialogGrows && *dialog.callId == treeCallId_ && treeMessages_ <= count &&
                       m_sv_TTreeView_SIPPackets->topLevelItemCount() == static_cast<int>(treeMessages_);
    if (grows) {
        // Messages are only ever appended to a dialog, and a message's node depends on the
        // message alone: the nodes on show stay as they are (and so do their expansion and
        // selection), and the new messages' nodes follow them.
        std::vector<SipTreeNode> added;
        added.reserve(count - treeMessages_);
        for (size_t i = treeMessages_; i < count; ++i)
            added.push_back(SipMessageNode(dialog.packets[i]));
        m_sv_TTreeView_SIPPackets->AppendNodes(added);
    } else {
        m_sv_TTreeView_SIPPackets->ShowNodes(logic_.MessageTree(row));
    }
    treeCallId_ = *dialog.callId;
    treeMessages_ = count;
}

// Each column as wide as its widest text (or its title): only the rows added are measured,
// so a list of many dialogs costs one measure per cell once.
void SipViewerPage::SizeColumns(int firstNewRow)
{
    const QFontMetrics metrics(m_sv_TListView_SIPList->font());
    const QFontMetrics header(m_sv_TListView_SIPList->horizontalHeader()->font());
    std::array<int, SIP_COLUMN_COUNT> widths = contentWidths_;
    for (size_t c = 0; c < widths.size(); ++c)
        widths[c] = std::max(widths[c], header.horizontalAdvance(kSipColumnTitles[c]));
    const int rows = model_->rowCount();
    for (int row = std::clamp(firstNewRow, 0, rows); row < rows; ++row)
        for (int c = SIP_COLUMN_CALL_ID; c <= SIP_COLUMN_CALLEE; ++c)
            widths[static_cast<size_t>(c)] = std::max(
                widths[static_cast<size_t>(c)], metrics.horizontalAdvance(QString::fromStdString(logic_.Cell(row, c))));
    // No dialog holds more messages than the page kept.
    widths[SIP_COLUMN_PACKET_COUNT] = std::max(widths[SIP_COLUMN_PACKET_COUNT],
                                               metrics.horizontalAdvance(QString::number(logic_.MessageCount())));
    for (size_t c = 0; c < widths.size(); ++c) {
        if (widths[c] == contentWidths_[c])
            continue;
        contentWidths_[c] = widths[c];
        m_sv_TListView_SIPList->setColumnWidth(static_cast<int>(c), widths[c] + kCellPadding);
    }
}

void SipViewerPage::m_sv_TListView_SIPListColumnClick(int column) { model_->ColumnClick(column); }

QString SipViewerPage::SelectedMessagesText() const
{
    const SIP_Instance* dialog = treeCallId_.empty() ? nullptr : logic_.FindDialog(treeCallId_);
    if (!dialog)
        return {};
    // The tree's top nodes are the dialog's messages in order (messages are only appended).
    std::vector<int> messages;
    for (const QTreeWidgetItem* item : m_sv_TTreeView_SIPPackets->selectedItems()) {
        const QTreeWidgetItem* top = item->parent() ? item->parent() : item;
        messages.push_back(m_sv_TTreeView_SIPPackets->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(top)));
    }
    std::sort(messages.begin(), messages.end());
    messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
    std::string text;
    for (int message : messages) {
        if (message < 0 || static_cast<size_t>(message) >= dialog->packets.size())
            continue;
        if (!text.empty())
            text += "\r\n";
        text += SipDisplayText(dialog->packets[static_cast<size_t>(message)]);
    }
    return QString::fromStdString(text);
}

void SipViewerPage::CopySelectedMessages()
{
    const QString text = SelectedMessagesText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

bool SipViewerPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_sv_TListView_SIPList->viewport() && event->type() == QEvent::Leave) {
        model_->SetHotRow(-1);
        m_sv_TListView_SIPList->viewport()->unsetCursor();
    }
    return QWidget::eventFilter(watched, event);
}

void SipViewerPage::BringWindowToFront()
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) {
            if (QMdiArea* area = sub->mdiArea())
                area->setActiveSubWindow(sub);
            else
                sub->raise();
            return;
        }
    }
    window()->raise();
}

void SipViewerPage::m_svpl_TMenuItem_menuClick()
{
    if (m_sv_TTreeView_SIPPackets->selectedItems().isEmpty())
        return;
    TForm6* comparator = TForm6::Obtain(this);
    BringWindowToFront();
    comparator->CppWebBrowser1DragDrop(m_sv_TTreeView_SIPPackets);
}

QWidget* SipViewerPage::AnalysisWindow()
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (qobject_cast<QMdiSubWindow*>(w))
            return w;
    return this;
}

void SipViewerPage::Message(const QString& text, const QString& caption)
{
    if (showMessage) {
        showMessage(text, caption);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption.isEmpty() ? QApplication::applicationName() : caption, text,
                    QMessageBox::Ok, this);
    box.exec();
}

void SipViewerPage::m_sv_TPopupMenu_pmenuPopup()
{
    // The entries of the last popup go; the two fixed ones stay first.
    for (QAction* entry : m_sv_TPopupMenu_pmenu->actions()) {
        if (entry == m_sv_TMenuItem_drawflow || entry == m_sv_TMenuItem_drawspecflow)
            continue;
        m_sv_TPopupMenu_pmenu->removeAction(entry);
        delete entry;
    }
    const std::vector<int> rows = SelectedRows();
    const std::string callId = rows.empty() ? std::string() : logic_.CallId(rows.front());
    const SIP_Instance* dialog = rows.empty() ? nullptr : logic_.FindDialog(callId);
    if (!dialog) {
        m_sv_TMenuItem_drawflow->setEnabled(false);
        m_sv_TMenuItem_drawspecflow->setEnabled(false);
        return;
    }
    const SipViewState::Flowcharts& flowcharts = state_.FlowchartsOf(callId);
    try {
        if (!flowcharts.empty()) {
            m_sv_TPopupMenu_pmenu->addSeparator();
            const QIcon image = style()->standardIcon(QStyle::SP_FileIcon);
            for (const auto& [key, window] : flowcharts) {
                QAction* entry =
                    m_sv_TPopupMenu_pmenu->addAction(image, QString::asprintf("Flowchart(%s)", key.c_str()));
                const QPointer<TForm4> target(window);
                connect(entry, &QAction::triggered, this, [target] {
                    if (target)
                        BringFlowchartBack(target);
                });
            }
        }
    } catch (const std::bad_alloc&) {
        // The menu keeps the entries made so far.
        Message(" Out of memory !", "ERROR");
    }
    if (showCallFlow) {
        for (const bool related : {false, true}) {
            QAction* entry = m_sv_TPopupMenu_pmenu->addAction(related ? "Call Flow with related calls" : "Call Flow");
            entry->setObjectName(related ? "m_sv_TMenuItem_callflowrelated" : "m_sv_TMenuItem_callflow");
            connect(entry, &QAction::triggered, this, [this, callId, related] {
                if (showCallFlow)
                    showCallFlow(callId, related);
            });
        }
    }
    const size_t n = dialog->packets.size();
    m_sv_TMenuItem_drawflow->setEnabled(!flowcharts.contains(SipFlowchartKey(n, false)));
    m_sv_TMenuItem_drawspecflow->setEnabled(!flowcharts.contains(SipFlowchartKey(n, true)));
}

void SipViewerPage::m_sv_TMenuItem_menuClick(QAction* sender)
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    const std::string callId = logic_.CallId(rows.front());
    const SIP_Instance* dialog = logic_.FindDialog(callId);
    if (!dialog)
        return;
    const bool fromHeaders = sender == m_sv_TMenuItem_drawspecflow;
    const std::string key = SipFlowchartKey(dialog->packets.size(), fromHeaders);
    // One window per key: the popup offers no second one, so a stray click shows the first.
    const SipViewState::Flowcharts& flowcharts = state_.FlowchartsOf(callId);
    if (const auto open = flowcharts.find(key); open != flowcharts.end()) {
        BringFlowchartBack(open->second);
        return;
    }
    TForm4* window = nullptr;
    try {
        window = new TForm4();
        if (QMdiArea* area = documentArea ? documentArea() : nullptr)
            area->addSubWindow(window);
    } catch (const std::bad_alloc&) {
        delete window;
        Message("Out of memory!", QString());
        return;
    }
    window->setWindowTitle(QString::fromStdString(callId));
    window->showMessage = showMessage;
    SetDialog(window, dialog, &state_, AnalysisWindow());
    if (fromHeaders)
        DrawFlowchartFromHeaders(window);
    else
        DrawFlowchart(window);
    state_.AddFlowchart(callId, key, window);
    window->show();
}

bool SipViewerPage::SelectDialog(const std::string& callId)
{
    Refresh();
    for (int32_t row = 0; row < logic_.RowCount(); ++row) {
        if (logic_.CallId(row) != callId)
            continue;
        // Only this dialog: the list takes several rows at once otherwise.
        const QModelIndex at = model_->index(row, 0);
        m_sv_TListView_SIPList->selectionModel()->setCurrentIndex(
            at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_sv_TListView_SIPList->scrollTo(at);
        return true;
    }
    return false;
}

bool SipViewerPage::DrawDialogFlowchart(const std::string& callId)
{
    if (!SelectDialog(callId))
        return false;
    m_sv_TMenuItem_menuClick(m_sv_TMenuItem_drawflow);
    return true;
}

void SipViewerPage::CloseFlowcharts()
{
    // Each close takes its own entry out of the registry: walk a copy.
    std::vector<std::pair<std::string, QPointer<TForm4>>> open;
    for (const auto& [callId, window] : state_.AllFlowcharts())
        open.emplace_back(callId, window);
    for (auto& [callId, window] : open) {
        if (!window)
            continue;
        TForm4* const form = window;
        form->close();
        // Whatever refused to close is no longer this page's to close.
        state_.ForgetFlowchart(callId, form);
        if (window)
            window->sipViewer = nullptr;
    }
}

void SipViewerPage::BringFlowchartBack(TForm4* window)
{
    if (window->isMinimized())
        window->showNormal();
    if (QMdiArea* area = window->mdiArea()) {
        area->setActiveSubWindow(window);
    } else {
        window->raise();
        window->activateWindow();
    }
}

} // namespace AnalyzerProject
