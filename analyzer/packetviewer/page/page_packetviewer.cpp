#include "packetviewer/page/page_packetviewer.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "packetviewer/external_dissector.h"
#include "viewkit/list_copy.h"
#include "capture/packet_process.h"

namespace AnalyzerProject {

PacketViewerPage::PacketViewerPage(PacketViewerLogic& logic, QWidget* parent) : QWidget(parent), logic_(logic)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    layout->addWidget(splitter, 1);

    auto* listGroup = new QGroupBox("Frame List", splitter);
    auto* listLayout = new QVBoxLayout(listGroup);
    m_pv_TListView_ListPkt = new QTableView(listGroup);
    m_pv_TListView_ListPkt->setObjectName("m_pv_TListView_ListPkt");
    model_ = new PacketListModel(
        [this] {
            const CPacketCapture* session = logic_.Session();
            return PacketListModel::Fetch(
                [session](uint32_t n) { return session ? session->GetPacket(n) : nullptr; });
        },
        this);
    model_->hepAgentOf = [this](const QvrPacket* packet, uint32_t& agent) {
        const CPacketCapture* session = logic_.Session();
        return session && session->HepAgentOf(packet, agent);
    };
    m_pv_TListView_ListPkt->setModel(model_);
    m_pv_TListView_ListPkt->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pv_TListView_ListPkt->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pv_TListView_ListPkt->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pv_TListView_ListPkt->setShowGrid(true);
    // Rows of one fixed height: the row header keeps nothing per row worth updating.
    m_pv_TListView_ListPkt->verticalHeader()->hide();
    m_pv_TListView_ListPkt->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_pv_TListView_ListPkt->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_pv_TListView_ListPkt->horizontalHeader()->setMinimumSectionSize(50);
    m_pv_TListView_ListPkt->horizontalHeader()->setStretchLastSection(true);
    m_pv_TListView_ListPkt->setColumnWidth(PacketListModel::ColumnNumber, 70);
    m_pv_TListView_ListPkt->setColumnWidth(PacketListModel::ColumnTime, 220);
    m_pv_TListView_ListPkt->setColumnWidth(PacketListModel::ColumnSource, 180);
    m_pv_TListView_ListPkt->setColumnWidth(PacketListModel::ColumnDestination, 180);
    m_pv_TListView_ListPkt->setContextMenuPolicy(Qt::CustomContextMenu);
    InstallListCopy(m_pv_TListView_ListPkt);
    listLayout->addWidget(m_pv_TListView_ListPkt);

    m_pv_TPopupmenu = new QMenu(this);
    m_pv_TPopupmenu->setObjectName("m_pv_TPopupmenu");
    m_pv_TPopupmenu->addAction("Save All Packets", this, [this] { if (saveAll) saveAll(); });
    m_pv_TPopupmenu->addAction("Save Selected Packets", this, [this] { if (saveSelected) saveSelected(); });
    connect(m_pv_TListView_ListPkt, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { m_pv_TPopupmenu->popup(m_pv_TListView_ListPkt->viewport()->mapToGlobal(at)); });

    auto* status = new QStatusBar(listGroup);
    status->setSizeGripEnabled(false);
    m_pv_TStatusBar_Status = new QLabel("Captured : 0", status);
    m_pv_TStatusBar_Status->setObjectName("m_pv_TStatusBar_Status");
    m_pv_TStatusBar_Status->setMinimumWidth(100);
    status->addWidget(m_pv_TStatusBar_Status);
    auto* panel1 = new QLabel(status);
    panel1->setMinimumWidth(50);
    status->addWidget(panel1);
    // Beside the capture count, the HEP counters of a session that listens to HEP agents
    // or sends to a collector; they move without new rows, so they are read twice a second.
    panel1->setObjectName("m_pv_TStatusBar_Hep");
    auto* hepStatus = new QTimer(this);
    connect(hepStatus, &QTimer::timeout, this, [this, panel1] {
        const CPacketCapture* session = logic_.Session();
        QStringList parts;
        if (session && session->HasHepSources())
            parts << QString("HEP errors : %1").arg(session->HepErrors());
        if (session && session->HepSending()) {
            const HepSenderCounters sent = session->HepSent();
            parts << QString("HEP sent : %1, not sent : %2").arg(sent.sent).arg(sent.dropped + sent.failed);
        }
        const QString text = parts.join("   ");
        if (panel1->text() != text)
            panel1->setText(text);
    });
    hepStatus->start(500);
    m_pv_TStatusBar_Filter = new QLabel(status);
    m_pv_TStatusBar_Filter->setObjectName("m_pv_TStatusBar_Filter");
    m_pv_TStatusBar_Filter->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pv_TStatusBar_Filter->hide();
    status->addWidget(m_pv_TStatusBar_Filter, 1);
    listLayout->addWidget(status);

    auto* detailGroup = new QGroupBox("Detail Frame Information", splitter);
    auto* detailLayout = new QVBoxLayout(detailGroup);
    auto* detailSplitter = new QSplitter(Qt::Vertical, detailGroup);
    m_pv_TTreeView_EtherealTreeParse = new QTreeWidget(detailSplitter);
    m_pv_TTreeView_EtherealTreeParse->setObjectName("m_pv_TTreeView_EtherealTreeParse");
    m_pv_TTreeView_EtherealTreeParse->setHeaderHidden(true);
    m_pv_TTreeView_EtherealTreeParse->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pv_MPHexEditorEx_RawPkt = new HexView(detailSplitter);
    m_pv_MPHexEditorEx_RawPkt->setObjectName("m_pv_MPHexEditorEx_RawPkt");
    detailLayout->addWidget(detailSplitter);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    connect(m_pv_TListView_ListPkt->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &PacketViewerPage::m_pv_TListView_ListPktColumnClick);
    connect(m_pv_TListView_ListPkt->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PacketViewerPage::ListChange);
    connect(m_pv_TTreeView_EtherealTreeParse, &QTreeWidget::itemClicked, this,
            &PacketViewerPage::m_pv_TTreeView_EtherealTreeParseClick);
    // Following the capture: where the operator leaves the scroll bar says whether the list
    // stays at its end; a longer list (new rows) moves it there again while it does.
    QScrollBar* rows = m_pv_TListView_ListPkt->verticalScrollBar();
    connect(rows, &QScrollBar::valueChanged, this, [this, rows](int value) { atEnd_ = value >= rows->maximum(); });
    connect(rows, &QScrollBar::rangeChanged, this, [this, rows](int, int maximum) {
        if (followCapture_ && atEnd_)
            rows->setValue(maximum);
    });
    // The status text follows the rows at screen rate, with the list's batches.
    connect(model_, &QAbstractItemModel::rowsInserted, this, &PacketViewerPage::RefreshStatus);
    treeQuiet_.setSingleShot(true);
    treeQuiet_.setInterval(kTreeQuietMs);
    connect(&treeQuiet_, &QTimer::timeout, this, &PacketViewerPage::StartWaitingTree);
    logic_.SetObserver(this);
}

PacketViewerPage::~PacketViewerPage()
{
    logic_.SetObserver(nullptr);
    // Nothing waits for a queue: the waiting run is forgotten and the running child ended,
    // which takes at most its grace (ChildStopper::kEndGraceMs).
    treeQuiet_.stop();
    pendingTree_.reset();
    if (treeStopper_)
        treeStopper_->End();
    if (treeWorker_.joinable())
        treeWorker_.join();
}

void PacketViewerPage::PageChanged()
{
    const uint32_t row = model_->RowCounter();
    model_->AddRow();
    // After a clear, the first row to arrive is shown once, as long as nothing is selected.
    if (row == 0 && !firstRowShown_ && !m_pv_TListView_ListPkt->selectionModel()->hasSelection()) {
        firstRowShown_ = true;
        lastShownRow_ = 0;
        ShowPacket(0);
    }
}

void PacketViewerPage::RefreshStatus()
{
    if (statusShown_ == model_->RowCounter())
        return;
    statusShown_ = model_->RowCounter();
    if (filterShown_.isEmpty())
        m_pv_TStatusBar_Status->setText(QString("Captured : %1").arg(statusShown_));
    else
        m_pv_TStatusBar_Status->setText(QString("Captured : %1 of %2").arg(statusShown_).arg(storedShown_));
}

void PacketViewerPage::SetFollowCapture(bool follow)
{
    if (follow == followCapture_)
        return;
    followCapture_ = follow;
    // A capture starts with the list at its end (it was emptied), unless the operator
    // scrolled up before.
    QScrollBar* rows = m_pv_TListView_ListPkt->verticalScrollBar();
    atEnd_ = rows->value() >= rows->maximum();
}

void PacketViewerPage::ShowDisplayFilter(const QString& expression, uint32_t stored)
{
    if (expression == filterShown_ && (expression.isEmpty() || stored == storedShown_))
        return;
    filterShown_ = expression;
    storedShown_ = stored;
    m_pv_TStatusBar_Filter->setText(expression.isEmpty() ? QString() : "Display Filter : " + expression);
    m_pv_TStatusBar_Filter->setVisible(!expression.isEmpty());
    statusShown_ = UINT32_MAX;
    RefreshStatus();
}

void PacketViewerPage::PageAboutToClear()
{
    ++treeRequest_; // a tree still being built is for a packet about to go
    pendingTree_.reset();
    treeQuiet_.stop();
    if (treeStopper_)
        treeStopper_->End();
    model_->Clear(); // waits for a sort, which reads the store about to be emptied
}

void PacketViewerPage::PageCleared()
{
    m_pv_TTreeView_EtherealTreeParse->clear();
    lastShownRow_ = -1;
    firstRowShown_ = false;
    statusShown_ = UINT32_MAX;
    RefreshStatus();
}

std::vector<uint32_t> PacketViewerPage::SelectedRowNumbers() const
{
    std::vector<uint32_t> numbers;
    for (const QModelIndex& index : m_pv_TListView_ListPkt->selectionModel()->selectedRows())
        numbers.push_back(model_->RowNumber(index.row()));
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

bool PacketViewerPage::SelectRowNumber(uint32_t number)
{
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (model_->RowNumber(row) != number)
            continue;
        const QModelIndex at = model_->index(row, 0);
        m_pv_TListView_ListPkt->selectionModel()->setCurrentIndex(
            at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_pv_TListView_ListPkt->scrollTo(at);
        return true;
    }
    return false;
}

void PacketViewerPage::ListChange()
{
    const QModelIndexList selected = m_pv_TListView_ListPkt->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const auto first = *std::min_element(selected.begin(), selected.end(),
                                         [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    const uint32_t number = model_->RowNumber(first.row());
    if (static_cast<int32_t>(number) == lastShownRow_)
        return;
    lastShownRow_ = static_cast<int32_t>(number);
    ShowPacket(number);
}

void PacketViewerPage::ShowPacket(uint32_t rowNumber)
{
    const QvrPacket* packet = logic_.Packet(rowNumber);
    if (!packet)
        return;
    m_pv_TTreeView_EtherealTreeParse->clear();
    TreeJob job;
    job.request = ++treeRequest_;
    // What the run needs of the packet's session and of the other pages is taken here, on
    // the thread that owns them: the link type the frame starts with, and the RTP port of
    // the stream it belongs to.
    job.run.linkType = CaptureFileLinkType(logic_.SourceLinkType(*packet));
    job.run.rtpPort = rtpStreamPort ? rtpStreamPort(*packet) : 0;
    // The worker dissects a copy: the store may be emptied before the dissector ends.
    job.bytes.assign(packet->data, packet->data + packet->length);
    job.seconds = packet->ts_sec;
    job.micros = packet->ts_usec;
    pendingTree_ = std::move(job);
    // The run going is for an older choice: its child ends now, and this choice's run waits
    // until the choice holds still.
    if (treeStopper_)
        treeStopper_->End();
    treeQuiet_.start();
    m_pv_ShowRawPacket(*packet);
}

void PacketViewerPage::StartWaitingTree()
{
    if (!pendingTree_ || treeQuiet_.isActive() || treeWorker_.joinable())
        return; // nothing waits, the choice still moves, or the ended run is not gone yet
    TreeJob job = std::move(*pendingTree_);
    pendingTree_.reset();
    if (job.request != treeRequest_)
        return;
    treeStopper_ = std::make_shared<ChildStopper>();
    treeWorker_ = std::thread([this, job = std::move(job), stopper = treeStopper_]() mutable {
        QvrPacket copy{job.seconds, job.micros, job.bytes.data(), static_cast<uint32_t>(job.bytes.size()), nullptr,
                       nullptr};
        ProtocolTree tree;
        bool launchFailed = false;
        BuildProtocolTree(copy, job.run, tree, launchFailed, kChildTimeLimitMs, stopper.get());
        QMetaObject::invokeMethod(
            this,
            [this, tree = std::move(tree), request = job.request, launchFailed] {
                TreeRunEnded(request, tree, launchFailed);
            },
            Qt::QueuedConnection);
    });
}

void PacketViewerPage::TreeRunEnded(uint64_t request, const ProtocolTree& tree, bool launchFailed)
{
    if (treeWorker_.joinable())
        treeWorker_.join();
    treeStopper_.reset();
    if (launchFailed && request == treeRequest_ && showError)
        showError(kDissectorLaunchFailedText, kDissectorLaunchFailedCaption);
    ShowTree(tree, request);
    StartWaitingTree();
}

void PacketViewerPage::ShowTree(const ProtocolTree& tree, uint64_t request)
{
    if (request != treeRequest_)
        return; // another packet was shown meanwhile
    m_pv_TTreeView_EtherealTreeParse->clear();
    std::function<void(QTreeWidgetItem*, const ProtocolTreeNode&)> add = [&](QTreeWidgetItem* parent,
                                                                                const ProtocolTreeNode& node) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_pv_TTreeView_EtherealTreeParse);
        item->setText(0, QString::fromStdString(node.text));
        for (const ProtocolTreeNode& child : node.children)
            add(item, child);
    };
    for (const ProtocolTreeNode& top : tree)
        add(nullptr, top);
}

void PacketViewerPage::m_pv_ShowRawPacket(const QvrPacket& packet)
{
    m_pv_MPHexEditorEx_RawPkt->SetData(
        QByteArray(reinterpret_cast<const char*>(packet.data), static_cast<qsizetype>(packet.length)));
    m_pv_MPHexEditorEx_RawPkt->SetSelection(0, 0);
}

void PacketViewerPage::m_pv_TListView_ListPktColumnClick(int column) { model_->ColumnClick(column); }

void PacketViewerPage::m_pv_TTreeView_EtherealTreeParseClick() { m_pv_MPHexEditorEx_RawPkt->SetSelection(0, 0); }

} // namespace AnalyzerProject
