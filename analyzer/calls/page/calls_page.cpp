#include "calls/page/calls_page.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMetaObject>
#include <QPointer>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>

#include "calls/audio/call_player.h"
#include "calls/audio/call_sound.h"
#include "calls/call_detail_texts.h"
#include "calls/page/call_plot_view.h"
#include "viewkit/list_copy.h"

namespace AnalyzerProject {

namespace {
constexpr int kRefreshMs = 100; // screen rate for the list and the counts

void StyleList(QTableView* list, const QFontMetrics& metrics)
{
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list->verticalHeader()->setDefaultSectionSize(metrics.height() + 4);
    list->horizontalHeader()->setHighlightSections(false);
    list->horizontalHeader()->setStretchLastSection(true);
}

QTableWidget* MakeDetailTable(const char* name, const auto& titles, QWidget* parent, const QFontMetrics& metrics)
{
    auto* table = new QTableWidget(0, static_cast<int>(titles.size()), parent);
    table->setObjectName(name);
    for (int column = 0; column < static_cast<int>(titles.size()); ++column)
        table->setHorizontalHeaderItem(column, new QTableWidgetItem(titles[static_cast<size_t>(column)]));
    StyleList(table, metrics);
    InstallListCopy(table);
    return table;
}

// Everything the call has gathered; a change means its details are out of date.
size_t CallPacketCount(const Call& call)
{
    size_t count = call.sipFrames.size() + call.rtcpFrames.size() + call.dtmf.size();
    for (const CallStream& stream : call.streams)
        count += stream.packets;
    return count;
}

void SetCell(QTableWidget* table, int row, int column, const std::string& text)
{
    auto* item = new QTableWidgetItem(QString::fromStdString(text));
    table->setItem(row, column, item);
}
} // namespace

CallsPage::CallsPage(CallsLogic& logic, QWidget* parent) : QWidget(parent), logic_(logic)
{
    setObjectName("CallsPage");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);

    // The search box and the player on one row, the other actions on the selected call on a
    // second: on one row they would make the page wider than a usual window.
    auto* bar = new QHBoxLayout();
    auto* actions = new QHBoxLayout();
    m_ca_Search = new QLineEdit(this);
    m_ca_Search->setObjectName("m_ca_Search");
    m_ca_Search->setPlaceholderText("Search From, To or Call-ID");
    m_ca_Search->setClearButtonEnabled(true);
    m_ca_Search->setMinimumWidth(200);
    bar->addWidget(m_ca_Search, 1);
    const auto button = [this](QHBoxLayout* row, const char* name, const char* text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        row->addWidget(b);
        return b;
    };
    m_ca_Play = button(bar, "m_ca_Play", "Play call");
    m_ca_Stop = button(bar, "m_ca_Stop", "Stop");
    m_ca_ShowDialog = button(actions, "m_ca_ShowDialog", "Show in SIP Viewer");
    m_ca_DrawFlowchart = button(actions, "m_ca_DrawFlowchart", "Draw flowchart");
    m_ca_CallFlow = button(actions, "m_ca_CallFlow", "Call flow");
    m_ca_CallFlowRelated = button(actions, "m_ca_CallFlowRelated", "Call flow with related calls");
    m_ca_SaveAudio = button(actions, "m_ca_SaveAudio", "Save call audio...");
    m_ca_SavePackets = button(actions, "m_ca_SavePackets", "Save call packets...");
    actions->addStretch(1);
    layout->addLayout(bar);
    layout->addLayout(actions);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    layout->addWidget(splitter, 1);

    m_ca_CallList = new QTableView(splitter);
    m_ca_CallList->setObjectName("m_ca_CallList");
    model_ = new CallListModel(logic_, this);
    m_ca_CallList->setModel(model_);
    // Several calls may be drawn in one call flow.
    m_ca_CallList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    StyleList(m_ca_CallList, fontMetrics());
    m_ca_CallList->horizontalHeader()->setSectionsClickable(true);
    {
        const QFontMetrics metrics = m_ca_CallList->fontMetrics();
        const auto width = [&metrics](const char* text) { return metrics.horizontalAdvance(text) + 20; };
        for (int column = 0; column < CallsLogic::kColumnCount; ++column)
            m_ca_CallList->setColumnWidth(column, std::max(width(CallsLogic::ColumnTitle(column)), 60));
        m_ca_CallList->setColumnWidth(CALL_COLUMN_START, width("2024/06/20 08:00:00.000000"));
        m_ca_CallList->setColumnWidth(CALL_COLUMN_FROM, width("Alice <1063@192.168.100.100>"));
        m_ca_CallList->setColumnWidth(CALL_COLUMN_TO, width("Alice <1063@192.168.100.100>"));
        m_ca_CallList->setColumnWidth(CALL_COLUMN_STATE, width("Rejected 486 (Q.850 17)"));
        m_ca_CallList->setColumnWidth(CALL_COLUMN_CODECS, width("PCMU,H263"));
    }
    InstallListCopy(m_ca_CallList); // Ctrl+C: the selected row with the header line
    splitter->addWidget(m_ca_CallList);

    m_ca_Details = new QTabWidget(splitter);
    m_ca_Details->setObjectName("m_ca_Details");
    m_ca_Streams = MakeDetailTable("m_ca_Streams", kCallStreamColumnTitles, m_ca_Details, fontMetrics());
    m_ca_Dtmf = MakeDetailTable("m_ca_Dtmf", kCallDtmfColumnTitles, m_ca_Details, fontMetrics());
    for (int column : {CALL_STREAM_SOURCE, CALL_STREAM_DESTINATION})
        m_ca_Streams->setColumnWidth(column, fontMetrics().horizontalAdvance("[2001:db8:1::57]:17034") + 20);
    m_ca_Streams->setColumnWidth(CALL_STREAM_DIRECTION, fontMetrics().horizontalAdvance("callee -> caller") + 20);
    m_ca_Plot = new CallPlotView(m_ca_Details);
    m_ca_Plot->setObjectName("m_ca_Plot");
    m_ca_Details->addTab(m_ca_Streams, "Streams");
    m_ca_Details->addTab(m_ca_Plot, "Jitter and delta");
    m_ca_Details->addTab(m_ca_Dtmf, "DTMF");
    splitter->addWidget(m_ca_Details);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    auto* status = new QStatusBar(this);
    status->setObjectName("m_ca_StatusBar");
    status->setSizeGripEnabled(false);
    m_ca_Status = new QLabel("Calls : 0", status);
    m_ca_Status->setMinimumWidth(110);
    m_ca_PlayerStatus = new QLabel(status);
    status->addWidget(m_ca_Status);
    status->addWidget(m_ca_PlayerStatus, 1);
    layout->addWidget(status);

    connect(m_ca_Search, &QLineEdit::textChanged, this, [this](const QString& text) { model_->SetSearchText(text); });
    connect(m_ca_CallList->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { model_->ColumnClick(column); });
    connect(m_ca_CallList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        ShowDetails();
        UpdateButtons();
    });
    connect(m_ca_Details, &QTabWidget::currentChanged, this, [this] { ShowDetails(); });
    connect(m_ca_ShowDialog, &QPushButton::clicked, this, &CallsPage::ShowSelectedDialog);
    connect(m_ca_DrawFlowchart, &QPushButton::clicked, this, &CallsPage::DrawSelectedFlowchart);
    connect(m_ca_CallFlow, &QPushButton::clicked, this, [this] { ShowSelectedCallFlow(false); });
    connect(m_ca_CallFlowRelated, &QPushButton::clicked, this, [this] { ShowSelectedCallFlow(true); });
    connect(m_ca_Play, &QPushButton::clicked, this, &CallsPage::PlaySelectedCall);
    connect(m_ca_Stop, &QPushButton::clicked, this, &CallsPage::StopPlaying);
    connect(m_ca_SaveAudio, &QPushButton::clicked, this, [this] { SaveSelectedAudio(); });
    connect(m_ca_SavePackets, &QPushButton::clicked, this, &CallsPage::SaveSelectedPackets);

    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &CallsPage::Refresh);

    logic_.SetObserver(this);
    Refresh();
    UpdateButtons();
}

CallsPage::~CallsPage()
{
    player_.reset(); // its thread ends before the page goes
    logic_.SetObserver(nullptr);
}

void CallsPage::Refresh()
{
    refresh_.stop();
    model_->Flush();
    m_ca_Status->setText(QString("Calls : %1").arg(logic_.RowCount()));
    // A selected call that gained packets shows its new figures.
    const int row = SelectedCall();
    if (row >= 0 && row == detailsRow_ && CallPacketCount(logic_.RowCall(static_cast<size_t>(row))) != detailsPackets_)
        ShowDetails();
    UpdateButtons();
}

void CallsPage::PageChanged()
{
    if (!refresh_.isActive())
        refresh_.start();
}

void CallsPage::PageAboutToClear()
{
    player_.reset(); // it plays a copy, but a reset ends what belonged to the old analysis
    refresh_.stop();
    model_->Clear();
    detailsRow_ = -1;
    m_ca_Streams->setRowCount(0);
    m_ca_Dtmf->setRowCount(0);
    m_ca_Plot->Show({});
}

void CallsPage::PageCleared() { Refresh(); }

int CallsPage::SelectedCall() const
{
    const QModelIndexList rows = m_ca_CallList->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return -1;
    return static_cast<int>(model_->RowNumber(rows.front().row()));
}

bool CallsPage::SelectCall(uint32_t rowNumber)
{
    model_->Flush();
    const int shown = model_->ShownRow(rowNumber);
    if (shown < 0)
        return false;
    m_ca_CallList->selectRow(shown);
    m_ca_CallList->scrollTo(model_->index(shown, 0));
    return true;
}

void CallsPage::ShowDetails()
{
    const int row = SelectedCall();
    detailsRow_ = row;
    if (row < 0) {
        m_ca_Streams->setRowCount(0);
        m_ca_Dtmf->setRowCount(0);
        m_ca_Plot->Show({});
        return;
    }
    const Call& call = logic_.RowCall(static_cast<size_t>(row));
    detailsPackets_ = CallPacketCount(call);
    const std::vector<CallStream>& streams = call.streams;
    m_ca_Streams->setRowCount(static_cast<int>(streams.size()));
    for (size_t s = 0; s < streams.size(); ++s)
        for (int column = 0; column < CALL_STREAM_COLUMN_COUNT; ++column)
            SetCell(m_ca_Streams, static_cast<int>(s), column, CallStreamCell(streams[s], column));
    m_ca_Dtmf->setRowCount(static_cast<int>(call.dtmf.size()));
    for (size_t d = 0; d < call.dtmf.size(); ++d)
        for (int column = 0; column < CALL_DTMF_COLUMN_COUNT; ++column)
            SetCell(m_ca_Dtmf, static_cast<int>(d), column, CallDtmfCell(call, call.dtmf[d], column));
    // The plot walks every packet of the call: only while its tab is on show.
    if (m_ca_Details->currentWidget() == m_ca_Plot) {
        std::vector<CallPlotLine> lines;
        for (size_t s = 0; s < streams.size(); ++s)
            lines.push_back({QString("%1 %2").arg(CallDirectionText(streams[s].direction),
                                                  QString::fromStdString(streams[s].destination)),
                             logic_.StreamPlot(static_cast<size_t>(row), s)});
        m_ca_Plot->Show(lines);
    }
}

void CallsPage::UpdateButtons()
{
    const bool selected = SelectedCall() >= 0;
    const bool playing = player_ && player_->CurrentState() != CallPlayer::State::Ready;
    m_ca_ShowDialog->setEnabled(selected && static_cast<bool>(showDialog));
    m_ca_DrawFlowchart->setEnabled(selected && static_cast<bool>(drawFlowchart));
    m_ca_CallFlow->setEnabled(selected && static_cast<bool>(showCallFlow));
    m_ca_CallFlowRelated->setEnabled(selected && static_cast<bool>(showCallFlow));
    m_ca_Play->setEnabled(selected && !playing);
    m_ca_Stop->setEnabled(playing);
    m_ca_SaveAudio->setEnabled(selected);
    m_ca_SavePackets->setEnabled(selected && static_cast<bool>(saveFrames));
}

void CallsPage::ShowSelectedDialog()
{
    const int row = SelectedCall();
    if (row >= 0 && showDialog)
        showDialog(logic_.RowCall(static_cast<size_t>(row)).callId);
}

void CallsPage::DrawSelectedFlowchart()
{
    const int row = SelectedCall();
    if (row >= 0 && drawFlowchart)
        drawFlowchart(logic_.RowCall(static_cast<size_t>(row)).callId);
}

std::vector<std::string> CallsPage::SelectedCallIds() const
{
    std::vector<std::string> ids;
    for (const QModelIndex& index : m_ca_CallList->selectionModel()->selectedRows())
        ids.push_back(logic_.RowCall(model_->RowNumber(index.row())).callId);
    return ids;
}

void CallsPage::ShowSelectedCallFlow(bool related)
{
    const std::vector<std::string> ids = SelectedCallIds();
    if (!ids.empty() && showCallFlow)
        showCallFlow(ids, related);
}

void CallsPage::PostPlayerStatus(const std::string& text)
{
    // From the player's thread: the label is set on the page's thread, if the page is still there.
    QPointer<CallsPage> page(this);
    QMetaObject::invokeMethod(
        this,
        [page, text = QString::fromStdString(text)] {
            if (!page)
                return;
            page->m_ca_PlayerStatus->setText(text);
            page->UpdateButtons();
        },
        Qt::QueuedConnection);
}

void CallsPage::PlaySelectedCall()
{
    const int row = SelectedCall();
    if (row < 0)
        return;
    CallAudio audio = CallStereoAudio(logic_.RowCall(static_cast<size_t>(row)));
    if (!audio.callerPlayable && !audio.calleePlayable) {
        if (showError)
            showError("The call has no audio that can be played.");
        return;
    }
    if (!player_)
        player_ = std::make_unique<CallPlayer>([this](const std::string& text) { PostPlayerStatus(text); });
    player_->Stop();
    player_->SetAudio(std::move(audio.pcm));
    if (!player_->Play() && showError)
        showError("The call's audio cannot be played: no audio output.");
    UpdateButtons();
}

void CallsPage::StopPlaying()
{
    if (player_)
        player_->Stop();
    UpdateButtons();
}

bool CallsPage::SaveSelectedAudio(QString path)
{
    const int row = SelectedCall();
    if (row < 0)
        return false;
    const Call& call = logic_.RowCall(static_cast<size_t>(row));
    if (path.isEmpty()) {
        const QString name = QString::fromStdString(SafeCallFileName(call.callId)) + ".wav";
        path = chooseFile ? chooseFile(name, "WAV audio (*.wav)")
                          : QFileDialog::getSaveFileName(this, "Save call audio", name, "WAV audio (*.wav)");
        if (path.isEmpty())
            return false;
    }
    std::string error;
    if (!SaveCallAudio(call, path.toLocal8Bit().toStdString(), error)) {
        if (showError)
            showError(QString::fromStdString(error));
        return false;
    }
    return true;
}

void CallsPage::SaveSelectedPackets()
{
    const int row = SelectedCall();
    if (row >= 0 && saveFrames)
        saveFrames(logic_.CallFrames(static_cast<size_t>(row)));
}

} // namespace AnalyzerProject
