#include "rtp/page/page_rtpspy.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "rtp/audio/wav_writer.h"
#include "viewkit/list_copy.h"

namespace AnalyzerProject {

namespace {
// The streams the audio player plays and "Save as WAV..." writes: PCMU, GSM, PCMA, G.729.
bool IsAudioPayloadType(int32_t type) { return type == 0 || type == 3 || type == 8 || type == 18; }
} // namespace

namespace {
constexpr int kScreenRateMs = 40;
constexpr int kButtonsTimerMs = 500;
constexpr int kSsrcTextChars = 80;
constexpr int kFitColumnsMs = 1000; // fitting while rows keep their number, at most this often
// The session list's columns as the operator reads them: where the stream goes and comes
// from, what it is, then the quality figures in the report's order.
constexpr int kShownColumnOrder[RTP_COLUMN_COUNT] = {
    RTP_COLUMN_SESSION,   RTP_COLUMN_SOURCE,     RTP_COLUMN_SSRC,       RTP_COLUMN_MEDIA_TYPE,
    RTP_COLUMN_PACKET_COUNT, RTP_COLUMN_LENGTH,  RTP_COLUMN_DROPPED,    RTP_COLUMN_LOST,
    RTP_COLUMN_MIN_DELTA, RTP_COLUMN_MEAN_DELTA, RTP_COLUMN_MAX_DELTA,  RTP_COLUMN_MIN_JITTER,
    RTP_COLUMN_MEAN_JITTER, RTP_COLUMN_MAX_JITTER, RTP_COLUMN_PROBLEMS};
const char* const kMediaHeaders[] = {"Media Description", "Status", "Packet Count", "Length(secs)"};
enum MediaColumn { MEDIA_DESCRIPTION = 0, MEDIA_STATUS, MEDIA_PACKET_COUNT, MEDIA_LENGTH, MEDIA_COLUMN_COUNT };
} // namespace

// One of the three speed buttons as a player sees it; only ever called on the
// user-interface thread (UpdateButtons).
class RtpSpyPage::Button : public PlayerButton {
public:
    explicit Button(QToolButton* button) : button_(button) {}
    void SetEnabled(bool enabled) override { button_->setEnabled(enabled); }

private:
    QToolButton* button_;
};

RtpSpyPage::RtpSpyPage(RtpSpyLogic& logic, QWidget* parent) : QWidget(parent), logic_(logic)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName("m_rs_Splitter");
    layout->addWidget(splitter, 1);

    auto* sessionGroup = new QGroupBox("Session List", splitter);
    auto* sessionLayout = new QVBoxLayout(sessionGroup);
    sessionLayout->setContentsMargins(4, 4, 4, 4);
    m_rs_TListView_RTPSession = new QTableView(sessionGroup);
    m_rs_TListView_RTPSession->setObjectName("m_rs_TListView_RTPSession");
    model_ = new RtpSessionModel(logic_, this);
    m_rs_TListView_RTPSession->setModel(model_);
    m_rs_TListView_RTPSession->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_rs_TListView_RTPSession->setSelectionMode(QAbstractItemView::SingleSelection);
    m_rs_TListView_RTPSession->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_rs_TListView_RTPSession->setShowGrid(true);
    m_rs_TListView_RTPSession->setWordWrap(false);
    m_rs_TListView_RTPSession->verticalHeader()->hide();
    m_rs_TListView_RTPSession->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_rs_TListView_RTPSession->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_rs_TListView_RTPSession->horizontalHeader()->setHighlightSections(false);
    m_rs_TListView_RTPSession->horizontalHeader()->setSectionsClickable(true);
    m_rs_TListView_RTPSession->horizontalHeader()->setStretchLastSection(true);
    // Widths from the list's own font until rows come: the widest SSRC and media type
    // texts, the other columns as wide as their titles; then FitColumns fits them to the
    // rows' texts.
    m_rs_TListView_RTPSession->ensurePolished();
    const QFontMetrics metrics = m_rs_TListView_RTPSession->fontMetrics();
    const auto width = [&metrics](const char* text) { return metrics.horizontalAdvance(text) + 20; };
    QHeaderView* sessionHeader = m_rs_TListView_RTPSession->horizontalHeader();
    // Fitting measures the rows on show and this many more: enough for the widths of a
    // list whose texts share their shapes, and cheap with thousands of streams.
    sessionHeader->setResizeContentsPrecision(100);
    fitting_ = true;
    for (int column = 0; column < RTP_COLUMN_COUNT; ++column)
        m_rs_TListView_RTPSession->setColumnWidth(column, std::max(sessionHeader->sectionSizeHint(column), 60));
    m_rs_TListView_RTPSession->setColumnWidth(RTP_COLUMN_SESSION, 300);
    ssrcMinimumWidth_ = std::max(width("4294967295(0xffffffff)"), sessionHeader->sectionSizeHint(RTP_COLUMN_SSRC));
    m_rs_TListView_RTPSession->setColumnWidth(RTP_COLUMN_SSRC, ssrcMinimumWidth_);
    m_rs_TListView_RTPSession->setColumnWidth(RTP_COLUMN_MEDIA_TYPE, width("0(0x0) - PCMU(8000Hz,Audio,1CH)"));
    m_rs_TListView_RTPSession->setColumnWidth(RTP_COLUMN_SOURCE, std::max(width("255.255.255.255:65535"), 60));
    for (int shown = 0; shown < RTP_COLUMN_COUNT; ++shown)
        sessionHeader->moveSection(sessionHeader->visualIndex(kShownColumnOrder[shown]), shown);
    fitting_ = false;
    // A column the operator sized keeps its width; the SSRC, which tells streams apart, is
    // never cut.
    connect(sessionHeader, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (fitting_ || column < 0 || column >= RTP_COLUMN_COUNT)
            return;
        sizedByOperator_[column] = true;
        if (column == RTP_COLUMN_SSRC && size < ssrcMinimumWidth_) {
            fitting_ = true;
            m_rs_TListView_RTPSession->setColumnWidth(RTP_COLUMN_SSRC, ssrcMinimumWidth_);
            fitting_ = false;
        }
    });
    InstallListCopy(m_rs_TListView_RTPSession); // Ctrl+C: the selected row with the header line
    sessionLayout->addWidget(m_rs_TListView_RTPSession);

    auto* mediaGroup = new QGroupBox("Media Instance", splitter);
    auto* mediaLayout = new QVBoxLayout(mediaGroup);
    mediaLayout->setContentsMargins(4, 4, 4, 4);
    m_rs_TListView_MediaInstance = new QTableWidget(0, MEDIA_COLUMN_COUNT, mediaGroup);
    m_rs_TListView_MediaInstance->setObjectName("m_rs_TListView_MediaInstance");
    for (int column = 0; column < MEDIA_COLUMN_COUNT; ++column)
        m_rs_TListView_MediaInstance->setHorizontalHeaderItem(column, new QTableWidgetItem(kMediaHeaders[column]));
    m_rs_TListView_MediaInstance->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_rs_TListView_MediaInstance->setSelectionMode(QAbstractItemView::SingleSelection);
    m_rs_TListView_MediaInstance->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_rs_TListView_MediaInstance->setShowGrid(true);
    m_rs_TListView_MediaInstance->setWordWrap(false);
    m_rs_TListView_MediaInstance->verticalHeader()->hide();
    m_rs_TListView_MediaInstance->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_rs_TListView_MediaInstance->horizontalHeader()->setHighlightSections(false);
    m_rs_TListView_MediaInstance->horizontalHeader()->setStretchLastSection(true);
    m_rs_TListView_MediaInstance->setColumnWidth(MEDIA_DESCRIPTION, 300 + width("4294967295(0xffffffff)"));
    m_rs_TListView_MediaInstance->setColumnWidth(MEDIA_STATUS, std::max(width("Playing(00000)"), 110));
    m_rs_TListView_MediaInstance->setColumnWidth(MEDIA_PACKET_COUNT, width("Packet Count"));
    m_rs_TListView_MediaInstance->installEventFilter(this);
    InstallListCopy(m_rs_TListView_MediaInstance);
    mediaLayout->addWidget(m_rs_TListView_MediaInstance);
    m_rs_MediaInstancePopup = new QMenu(this);
    m_rs_MediaInstancePopup->setObjectName("m_rs_MediaInstancePopup");
    QAction* saveWav = m_rs_MediaInstancePopup->addAction("Save as WAV...", this, &RtpSpyPage::SaveMediaInstanceAsWav);
    m_rs_TListView_MediaInstance->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_rs_TListView_MediaInstance, &QWidget::customContextMenuRequested, this, [this, saveWav](const QPoint& at) {
        const int row = SelectedMediaRow();
        saveWav->setEnabled(row >= 0 && IsAudioPayloadType(instances_[static_cast<size_t>(row)].player->PayloadType()));
        m_rs_MediaInstancePopup->popup(m_rs_TListView_MediaInstance->viewport()->mapToGlobal(at));
    });
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);

    auto* bar = new QToolBar(this);
    bar->setObjectName("m_rs_ToolBar");
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    auto speedButton = [&](const char* name, const QString& text, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(bar);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(text);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        b->setEnabled(false);
        bar->addWidget(b);
        return b;
    };
    m_rs_TSpeedBtn_Play = speedButton("m_rs_TSpeedBtn_Play", "Play", QStyle::SP_MediaPlay);
    m_rs_TSpeedBtn_Stop = speedButton("m_rs_TSpeedBtn_Stop", "Stop", QStyle::SP_MediaStop);
    m_rs_TSpeedBtn_Pause = speedButton("m_rs_TSpeedBtn_Pause", "Pause", QStyle::SP_MediaPause);
    playButton_ = std::make_unique<Button>(m_rs_TSpeedBtn_Play);
    pauseButton_ = std::make_unique<Button>(m_rs_TSpeedBtn_Pause);
    stopButton_ = std::make_unique<Button>(m_rs_TSpeedBtn_Stop);
    bar->addSeparator();
    m_rs_ShowUnannouncedBox = new QCheckBox("Show RTP not announced by SDP", bar);
    m_rs_ShowUnannouncedBox->setObjectName("m_rs_ShowUnannouncedBox");
    m_rs_ShowUnannouncedBox->setChecked(logic_.ShowUnannouncedRtp());
    bar->addWidget(m_rs_ShowUnannouncedBox);
    layout->addWidget(bar);

    auto* status = new QStatusBar(this);
    status->setObjectName("m_rs_TStatusBar_Status");
    status->setSizeGripEnabled(false);
    const int widths[] = {110, 130, 120};
    for (int panel = 0; panel < 3; ++panel) {
        m_rs_TStatusBar_Status[panel] = new QLabel(status);
        m_rs_TStatusBar_Status[panel]->setObjectName(QString("m_rs_TStatusBar_Status%1").arg(panel));
        m_rs_TStatusBar_Status[panel]->setMinimumWidth(widths[panel]);
        status->addWidget(m_rs_TStatusBar_Status[panel]);
    }
    m_rs_TStatusBar_Status[2]->setText("Dropped : ");
    status->setContextMenuPolicy(Qt::CustomContextMenu);
    m_rs_TStatusBar = status;
    layout->addWidget(status);

    jitterBufPopup = new QMenu(this);
    jitterBufPopup->setObjectName("jitterBufPopup");
    m_rs_ConfigureJitterBuffer = jitterBufPopup->addAction("Configure Jitter Buffer Length", this, [this] {
        if (configureJitterBuffer)
            configureJitterBuffer();
    });
    m_rs_ShowUnannounced = jitterBufPopup->addAction("Show RTP not announced by SDP");
    m_rs_ShowUnannounced->setCheckable(true);
    m_rs_ShowUnannounced->setChecked(logic_.ShowUnannouncedRtp());
    connect(m_rs_ShowUnannounced, &QAction::triggered, this, &RtpSpyPage::SwitchUnannounced);
    connect(m_rs_ShowUnannouncedBox, &QCheckBox::toggled, this, &RtpSpyPage::SwitchUnannounced);
    // The switch changes what the stored packets give; during a capture they cannot be
    // analysed again, as with the jitter buffer.
    connect(jitterBufPopup, &QMenu::aboutToShow, this, [this] {
        m_rs_ShowUnannounced->setChecked(logic_.ShowUnannouncedRtp());
        m_rs_ShowUnannounced->setEnabled(!(capturing && capturing()));
    });
    connect(status, &QWidget::customContextMenuRequested, this,
            [this, status](const QPoint& at) { jitterBufPopup->popup(status->mapToGlobal(at)); });

    connect(m_rs_TListView_RTPSession->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &RtpSpyPage::m_rs_TListView_RTPSessionColumnClick);
    connect(m_rs_TListView_RTPSession, &QAbstractItemView::doubleClicked, this,
            &RtpSpyPage::m_rs_TListView_RTPSessionDblClick);
    connect(m_rs_TListView_MediaInstance, &QTableWidget::itemSelectionChanged, this,
            &RtpSpyPage::m_rs_TListView_MediaInstanceClick);
    connect(m_rs_TSpeedBtn_Play, &QToolButton::clicked, this, &RtpSpyPage::m_rs_TSpeedBtn_PlayClick);
    connect(m_rs_TSpeedBtn_Stop, &QToolButton::clicked, this, &RtpSpyPage::m_rs_TSpeedBtn_StopClick);
    connect(m_rs_TSpeedBtn_Pause, &QToolButton::clicked, this, &RtpSpyPage::m_rs_TSpeedBtn_PauseClick);

    m_rs_Timer.setInterval(kButtonsTimerMs);
    connect(&m_rs_Timer, &QTimer::timeout, this, &RtpSpyPage::m_rs_Timer1Timer);
    refresh_.setSingleShot(true);
    refresh_.setInterval(kScreenRateMs);
    connect(&refresh_, &QTimer::timeout, this, &RtpSpyPage::Refresh);

    logic_.SetObserver(this);
    Refresh();
}

RtpSpyPage::~RtpSpyPage()
{
    logic_.SetObserver(nullptr);
    for (MediaInstance& instance : instances_)
        EndPlayer(instance);
    instances_.clear();
}

void RtpSpyPage::PageChanged()
{
    if (!refresh_.isActive())
        refresh_.start();
}

void RtpSpyPage::Refresh()
{
    refresh_.stop();
    model_->Flush();
    // The texts' widths as drawn: when rows came, and now and then while their cells change;
    // measuring every column's texts is costly, so at most once a kFitColumnsMs (a fit that
    // has to wait runs when its turn comes).
    if (model_->rowCount() > 0 && !fitPending_ &&
        (model_->rowCount() != fittedRows_ || !fittedAt_.isValid() || fittedAt_.elapsed() >= kFitColumnsMs)) {
        const auto fit = [this] {
            fitPending_ = false;
            fittedRows_ = model_->rowCount();
            fittedAt_.start();
            if (fittedRows_ > 0)
                FitColumns();
        };
        if (!fittedAt_.isValid() || fittedAt_.elapsed() >= kFitColumnsMs) {
            fit();
        } else {
            fitPending_ = true;
            QTimer::singleShot(static_cast<int>(kFitColumnsMs - fittedAt_.elapsed()), this, fit);
        }
    }
    if (parsedShown_ != logic_.ParsedCount()) {
        parsedShown_ = logic_.ParsedCount();
        m_rs_TStatusBar_Status[0]->setText(QString::fromStdString(logic_.ParsedText()));
    }
    if (jitterShown_ != logic_.JitterBufferUs()) {
        jitterShown_ = logic_.JitterBufferUs();
        m_rs_TStatusBar_Status[1]->setText(QString::fromStdString(logic_.JitterBufferText()));
    }
}

// Every player ends before the streams it reads are emptied, and a running sort before the
// rows it was given go.
void RtpSpyPage::PageAboutToClear()
{
    refresh_.stop();
    for (MediaInstance& instance : instances_)
        EndPlayer(instance);
    instances_.clear();
    m_rs_TListView_MediaInstance->setRowCount(0);
    model_->Clear();
    m_rs_Timer.stop();
}

void RtpSpyPage::FitColumns()
{
    QHeaderView* header = m_rs_TListView_RTPSession->horizontalHeader();
    // The rows measured by their delegate (public as an item view's): those shown and, up
    // to the header's precision, the others.
    const QAbstractItemView* list = m_rs_TListView_RTPSession;
    fitting_ = true;
    for (int column = 0; column < RTP_COLUMN_COUNT; ++column) {
        int wanted = std::max(header->sectionSizeHint(column), list->sizeHintForColumn(column));
        if (column == RTP_COLUMN_SSRC)
            wanted = std::max(wanted, ssrcMinimumWidth_);
        const int now = m_rs_TListView_RTPSession->columnWidth(column);
        if (sizedByOperator_[column] ? now < wanted : now != wanted)
            m_rs_TListView_RTPSession->setColumnWidth(column, wanted);
    }
    fitting_ = false;
}

void RtpSpyPage::SwitchUnannounced(bool on)
{
    // The switch changes what the stored packets give; during a capture they cannot be
    // analysed again.
    if (on != logic_.ShowUnannouncedRtp() && capturing && capturing())
        on = logic_.ShowUnannouncedRtp();
    {
        const QSignalBlocker quietAction(m_rs_ShowUnannounced);
        const QSignalBlocker quietBox(m_rs_ShowUnannouncedBox);
        m_rs_ShowUnannounced->setChecked(on);
        m_rs_ShowUnannouncedBox->setChecked(on);
    }
    if (on == logic_.ShowUnannouncedRtp())
        return;
    logic_.SetShowUnannouncedRtp(on);
    if (showUnannouncedChanged)
        showUnannouncedChanged(on);
}

void RtpSpyPage::PageCleared()
{
    m_rs_TStatusBar_Status[2]->setText("Dropped : ");
    Refresh();
}

void RtpSpyPage::EndPlayer(MediaInstance& instance)
{
    if (!instance.player)
        return;
    instance.player->Stop();
    instance.player->Close();
    instance.player.reset(); // waits for its thread
}

void RtpSpyPage::m_rs_TListView_RTPSessionColumnClick(int column) { model_->ColumnClick(column); }

void RtpSpyPage::m_rs_TListView_RTPSessionDblClick()
{
    const QModelIndexList selected = m_rs_TListView_RTPSession->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const uint32_t rowNumber = model_->RowNumber(selected.first().row());
    if (rowNumber >= logic_.RowCount())
        return;
    const RTP_SSRC_Instance& row = logic_.RowStream(rowNumber);
    RTP_SSRC_Instance* stream = logic_.FindStream(*row.sessionKey, row.ssrc);
    if (!stream)
        return;

    std::unique_ptr<CRTPPlayer> player =
        createPlayer ? createPlayer(stream->payloadType) : nullptr;
    if (!player) {
        if (showError)
            showError(kMediaTypeNotSupportedText);
        return;
    }
    // The player plays the packets the stream has now, however many follow.
    const size_t count = stream->packets.Size();
    int32_t opened;
    if (stream->payloadType == 34) {
        player->SetPackets(&stream->packets, count);
        opened = initializeVideoPlayer ? initializeVideoPlayer(*player) : player->Open();
    } else {
        opened = player->Open();
        player->SetPackets(&stream->packets, count);
    }
    if (opened != PLAYER_DONE) {
        if (showError)
            showError(kPlayerInitErrorText);
        return;
    }

    const int mediaRow = m_rs_TListView_MediaInstance->rowCount();
    const std::string caption =
        logic_.CellText(rowNumber, RTP_COLUMN_SESSION) + "-" + logic_.CellText(rowNumber, RTP_COLUMN_SSRC);
    const QString cells[MEDIA_COLUMN_COUNT] = {
        QString::fromStdString(caption), QString(kPlayerReadyStatusText),
        QString::fromStdString(logic_.CellText(rowNumber, RTP_COLUMN_PACKET_COUNT)),
        QString::fromStdString(logic_.CellText(rowNumber, RTP_COLUMN_LENGTH))};
    {
        const QSignalBlocker quiet(m_rs_TListView_MediaInstance);
        m_rs_TListView_MediaInstance->insertRow(mediaRow);
        for (int column = 0; column < MEDIA_COLUMN_COUNT; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column >= MEDIA_PACKET_COUNT)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_rs_TListView_MediaInstance->setItem(mediaRow, column, item);
        }
    }

    MediaInstance instance{nextInstance_++, std::make_shared<StatusMailbox>(), std::move(player),
                           StreamWavName(*stream->sessionKey, stream->ssrc)};
    // On the player's thread: keep the latest text, and queue one delivery unless one is
    // queued already. The page outlives every player (EndPlayer), so `this` stays valid.
    instance.player->Bind(
        [this, id = instance.id, mailbox = instance.mailbox](const std::string& text) {
            bool post = false;
            {
                std::lock_guard<std::mutex> lock(mailbox->lock);
                mailbox->text = text;
                post = !mailbox->queued;
                mailbox->queued = true;
            }
            if (post)
                QMetaObject::invokeMethod(this, [this, id] { DeliverStatus(id); }, Qt::QueuedConnection);
        },
        playButton_.get(), pauseButton_.get(), stopButton_.get());
    instances_.push_back(std::move(instance));
}

void RtpSpyPage::SaveMediaInstanceAsWav()
{
    const int row = SelectedMediaRow();
    if (row < 0)
        return;
    const MediaInstance& instance = instances_[static_cast<size_t>(row)];
    const CRTPPlayer& player = *instance.player;
    if (!IsAudioPayloadType(player.PayloadType()) || !player.Packets())
        return;
    const QString defaultName = QString::fromStdString(instance.wavName);
    const QString path = chooseWavFile ? chooseWavFile(defaultName)
                                       : QFileDialog::getSaveFileName(this, "Save as WAV", defaultName,
                                                                      "WAV audio (*.wav)");
    if (path.isEmpty())
        return;
    std::string error;
    if (!SaveStreamWav(static_cast<uint8_t>(player.PayloadType()), *player.Packets(), player.PacketCount(),
                       path.toStdString(), error)
        && showError)
        showError("Can't save the file.");
}

void RtpSpyPage::DeliverStatus(uint64_t id)
{
    for (size_t row = 0; row < instances_.size(); ++row) {
        if (instances_[row].id != id)
            continue;
        std::string text;
        {
            StatusMailbox& mailbox = *instances_[row].mailbox;
            std::lock_guard<std::mutex> lock(mailbox.lock);
            text = std::move(mailbox.text);
            mailbox.queued = false;
        }
        if (QTableWidgetItem* item = m_rs_TListView_MediaInstance->item(static_cast<int>(row), MEDIA_STATUS))
            item->setText(QString::fromStdString(text));
        return;
    }
    // Its media instance is gone: nothing to show.
}

int RtpSpyPage::SelectedMediaRow() const
{
    const QModelIndexList selected = m_rs_TListView_MediaInstance->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return -1;
    const int row = selected.first().row();
    return row < static_cast<int>(instances_.size()) ? row : -1;
}

void RtpSpyPage::DisableButtons()
{
    for (QToolButton* b : {m_rs_TSpeedBtn_Play, m_rs_TSpeedBtn_Stop, m_rs_TSpeedBtn_Pause})
        b->setEnabled(false);
}

void RtpSpyPage::m_rs_TListView_MediaInstanceClick()
{
    const int row = SelectedMediaRow();
    if (row < 0)
        return;
    // The SSRC text follows the first "-" of the caption ("10.0.0.2:4000-500(0x1f4)").
    const QString caption = m_rs_TListView_MediaInstance->item(row, MEDIA_DESCRIPTION)->text();
    const qsizetype dash = caption.indexOf('-');
    const QString ssrcText = dash < 0 ? QString() : caption.mid(dash + 1, kSsrcTextChars);
    m_rs_TStatusBar_Status[2]->setText(
        QString::fromStdString(RtpSpyLogic::DroppedText(logic_.DroppedCount(ssrcText.toStdString()))));
    instances_[static_cast<size_t>(row)].player->UpdateButtons();
}

void RtpSpyPage::m_rs_TListView_MediaInstanceKeyDown(int key)
{
    if (key != Qt::Key_Delete)
        return;
    const int row = SelectedMediaRow();
    if (row < 0)
        return;
    MediaInstance instance = std::move(instances_[static_cast<size_t>(row)]);
    instances_.erase(instances_.begin() + row);
    instance.player->Close();
    instance.player.reset(); // waits for its thread
    m_rs_TListView_MediaInstance->removeRow(row);
}

bool RtpSpyPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_rs_TListView_MediaInstance && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete) {
            m_rs_TListView_MediaInstanceKeyDown(key);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RtpSpyPage::m_rs_TSpeedBtn_PlayClick()
{
    const int row = SelectedMediaRow();
    if (row < 0) {
        DisableButtons();
        return;
    }
    CRTPPlayer& player = *instances_[static_cast<size_t>(row)].player;
    if (player.Play() == PLAYER_DONE)
        player.UpdateButtons();
}

void RtpSpyPage::m_rs_TSpeedBtn_StopClick()
{
    const int row = SelectedMediaRow();
    if (row < 0)
        return;
    CRTPPlayer& player = *instances_[static_cast<size_t>(row)].player;
    if (player.Stop() == PLAYER_DONE)
        player.UpdateButtons();
}

void RtpSpyPage::m_rs_TSpeedBtn_PauseClick()
{
    const int row = SelectedMediaRow();
    if (row < 0)
        return;
    CRTPPlayer& player = *instances_[static_cast<size_t>(row)].player;
    if (player.Pause() == PLAYER_DONE)
        player.UpdateButtons();
}

void RtpSpyPage::m_rs_Timer1Timer()
{
    const int row = SelectedMediaRow();
    if (row < 0) {
        DisableButtons();
        return;
    }
    instances_[static_cast<size_t>(row)].player->UpdateButtons();
}

} // namespace AnalyzerProject
