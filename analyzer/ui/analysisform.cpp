#include "ui/analysisform.h"

#include <QCloseEvent>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include "capture/headless_replay.h"
#include "capture/source_opening.h"
#include "packetviewer/page/page_packetviewer.h"
#include "platform/child_process.h"
#include "platform/external_tools.h"
#include "settings/capture_settings.h"
#include "ui/jitterdlg.h"
#include "ui/settingdlg.h"
#include "ui/toolbar_images.h"
#include "viewkit/message_box.h"

namespace AnalyzerProject {

namespace {
// Tabs of the window without content, hidden after the pages.
const char* const kHiddenPages[][2] = {{"SIPTraceroute", "SIP Traceroute"}, {"SIPGenerator", "SIP Generator"}};

// The limit in megabytes: whole ones as they are set, a fraction to one place.
QString Megabytes(uint64_t bytes)
{
    constexpr uint64_t kMegabyte = 1024 * 1024;
    if (bytes % kMegabyte == 0)
        return QString::number(bytes / kMegabyte);
    return QString::number(static_cast<double>(bytes) / kMegabyte, 'f', 1);
}
} // namespace

QString TAnalysisForm::StoreLimitText(uint64_t limitBytes, uint32_t packets)
{
    return QString("The capture stopped: its store reached the limit of %1 MB. Every packet captured so far is kept "
                   "(%2 packets).")
        .arg(Megabytes(limitBytes))
        .arg(packets);
}

TAnalysisForm::TAnalysisForm(QWidget* parent, std::span<const PageModule> modules)
    : QMdiSubWindow(parent), pages_(std::make_unique<AnalysisPages>(modules)),
      controller_(std::make_unique<AnalysisController>(*pages_))
{
    setObjectName("AnalysisForm");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(body);
    bar->setObjectName("ToolBar1");
    bar->setIconSize(QSize(20, 20));
    layout->addWidget(bar);

    auto add = [&](const QString& name, const QString& hint, int image, bool checkable) {
        QToolButton* b = AddButton(name, hint, image, checkable);
        bar->addWidget(b);
        return b;
    };
    ToolButton1 = add("ToolButton1", "Capture Control", ImageCaptureStart, false);
    ToolButton2 = add("ToolButton2", "Save as a file", ImageSave, false);
    bar->addSeparator();
    ToolButton5 = add("ToolButton5", "Display Filter", ImageDisplayFilter, true);
    ToolButton4 = add("ToolButton4", "Options", ImageOptions, false);
    ToolButton7 = add("ToolButton7", "Jitter Buffer Configure", ImageJitterBuffer, false);
    bar->addSeparator();
    for (const PageModule& module : pages_->Modules()) {
        QToolButton* b = add(QString("ToolButton_show_") + QString(module.objectName).toLower(), module.title,
                             module.toolbarImage, true);
        if (module.toolbarImage < 0)
            b->setText(module.title);
        showButtons_.push_back(b);
    }
    for (const auto& hidden : kHiddenPages) {
        QToolButton* b = AddButton(QString("ToolButton_show_") + QString(hidden[0]).toLower(), hidden[1],
                                   ImageOptions, true);
        b->hide();
        showButtons_.push_back(b);
    }
    for (QToolButton* b : showButtons_) {
        b->setChecked(true);
        connect(b, &QToolButton::clicked, this, &TAnalysisForm::ToolButton_show_packetviewerClick);
    }

    connect(ToolButton1, &QToolButton::clicked, this, &TAnalysisForm::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TAnalysisForm::ToolButton2Click);
    connect(ToolButton5, &QToolButton::clicked, this, &TAnalysisForm::ToolButton5Click);
    connect(ToolButton4, &QToolButton::clicked, this, &TAnalysisForm::ToolButton4Click);
    connect(ToolButton7, &QToolButton::clicked, this, &TAnalysisForm::confJitterBufClick);

    PageControl1 = new QTabWidget(body);
    PageControl1->setObjectName("PageControl1");
    layout->addWidget(PageControl1, 1);
    BuildPages();
    setWidget(body);

    m_pv_Timer1.setInterval(1000);
    connect(&m_pv_Timer1, &QTimer::timeout, this, &TAnalysisForm::m_pv_Timer1Timer);
    controller_->changed = [this] { ShowState(); };
    controller_->pageTimers = [this](unsigned event) { RunPageTimers(event); };
    controller_->snapshotFailed = [this](const std::string& reason) {
        ShowError(this, QString("Can't save the file.") + '\n' + QString::fromLocal8Bit(reason.c_str()));
    };
    controller_->filterRefused = [this](const std::string& reason) {
        ShowError(this, QString("Fail to set this filter string .") + '\n' + QString::fromLocal8Bit(reason.c_str()));
    };
    controller_->fileDamaged = [this](const std::string& fileName, uint32_t packets) {
        ShowMessage(this, QString::fromLocal8Bit(DamagedFileText(fileName, packets).c_str()) + '.', "WARNING",
                    MessageIcon::Warning);
    };
    controller_->fileChanged = [this](const std::string& fileName) {
        ShowMessage(this, QString::fromLocal8Bit(ChangedFileText(fileName).c_str()) + '.', "WARNING",
                    MessageIcon::Warning);
    };
    controller_->storeLimitReached = [this](uint64_t limitBytes, uint32_t packets) {
        ShowMessage(this, StoreLimitText(limitBytes, packets), "WARNING", MessageIcon::Warning);
    };
    controller_->sourceEnded = [this](const std::string& source, const std::string& reason) {
        ShowMessage(this, SourceEndedText(source, reason), "WARNING", MessageIcon::Warning);
    };
    controller_->saveFinished = [this](int error) { SaveEnded(error); };
    saveTimer_.setInterval(100);
    connect(&saveTimer_, &QTimer::timeout, this, [this] {
        if (saveProgress_)
            saveProgress_->setValue(static_cast<int>(std::min<uint32_t>(controller_->SaveWritten(), INT32_MAX - 1)));
    });
    ShowState();
    ResetPages();
}

TAnalysisForm::~TAnalysisForm()
{
    // Nothing may walk a store or deliver to a page once the views start to go; the page
    // views go before the pages' logic they observe.
    CloseSaveProgress();
    controller_->Shutdown();
    delete widget();
    controller_.reset();
}

QToolButton* TAnalysisForm::AddButton(const QString& name, const QString& hint, int image, bool checkable)
{
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setToolTip(hint);
    if (image >= 0)
        b->setIcon(ToolbarIcon(image));
    b->setProperty("image", image);
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    return b;
}

void TAnalysisForm::BuildPages()
{
    for (int p = 0; p < pages_->PageCount(); ++p) {
        const PageModule& module = pages_->Module(p);
        QWidget* view = module.makeView ? module.makeView(pages_->Page(p), pages_->context, *this, PageControl1)
                                        : new QWidget(PageControl1);
        view->setObjectName(module.objectName);
        PageControl1->addTab(view, module.title);
        views_.push_back(module.makeView ? view : nullptr);
    }
    for (const auto& hidden : kHiddenPages) {
        auto* page = new QWidget(PageControl1);
        page->setObjectName(hidden[0]);
        PageControl1->setTabVisible(PageControl1->addTab(page, hidden[1]), false);
    }
}

void TAnalysisForm::ShowState()
{
    const ToolbarState& t = controller_->Toolbar();
    ToolButton1->setEnabled(t.capture);
    ToolButton2->setEnabled(t.save);
    ToolButton5->setEnabled(t.filter);
    ToolButton4->setEnabled(t.options);
    // Down from the press on while the snapshot for it is written.
    ToolButton5->setChecked(t.filterOn || controller_->State() == AnalysisState::PreparingFilter);
    const int image = t.capturing ? ImageCaptureStop : ImageCaptureStart;
    ToolButton1->setProperty("image", image);
    ToolButton1->setIcon(ToolbarIcon(image));
    // A page may read differently once nothing more comes (calls still ringing have failed).
    pages_->SetDeliveryEnded(!t.capturing && !controller_->ReplayRunning() &&
                             controller_->State() != AnalysisState::PreparingFilter);
    // The packet list follows a live capture; its status names the filter that is on and
    // counts its rows against the window's store.
    if (auto* viewer = PageView<PacketViewerPage>()) {
        viewer->SetFollowCapture(t.capturing);
        viewer->ShowDisplayFilter(t.filterOn ? QString::fromLocal8Bit(controller_->ActiveFilter().c_str()) : QString(),
                                  t.filterOn ? controller_->Capture().PacketCount() : 0);
    }
    if (controller_->ReplayRunning() && !m_pv_Timer1.isActive())
        m_pv_Timer1.start();
    else if (!controller_->ReplayRunning())
        m_pv_Timer1.stop();
}

void TAnalysisForm::RunPageTimers(unsigned event)
{
    for (int p = 0; p < pages_->PageCount(); ++p) {
        const PageModule& module = pages_->Module(p);
        if (!module.refreshTimer || !views_[static_cast<size_t>(p)])
            continue;
        QTimer* timer = module.refreshTimer(views_[static_cast<size_t>(p)]);
        if (event == 0)
            timer->stop();
        else if (module.timerRules & event)
            timer->start();
    }
}

bool TAnalysisForm::OpenCapture(const char* fileName)
{
    // Every page is shown once, so that each lays itself out before the replay fills it.
    for (int page = 0; page < PageControl1->count() - 2; ++page)
        PageControl1->setCurrentIndex(page);
    PageControl1->setCurrentIndex(0);
    bool dispatchFailed = false;
    openProblem_.clear();
    bool opened = false;
    if (!fileName && controller_->Capture().HasRemoteSource()) {
        std::vector<QuarvelModule> modules = OpenSourcesOnWorker();
        opened = !modules.empty() && controller_->Open(std::move(modules));
        if (!opened && openProblem_.empty())
            openProblem_ = "The remote sources could not be opened.";
    } else {
        opened = controller_->Open(fileName, &dispatchFailed);
    }
    if (!opened) {
        if (dispatchFailed)
            ShowError(this, "Can't dispatch packet.");
        close();
        return false;
    }
    return ProbeDissector();
}

namespace {
std::atomic<int64_t> remoteOpenLimitMs{TAnalysisForm::kRemoteOpenLimit.count()};
} // namespace

void TAnalysisForm::SetRemoteOpenLimit(std::chrono::milliseconds limit) { remoteOpenLimitMs.store(limit.count()); }

QString TAnalysisForm::SourceEndedText(const std::string& source, const std::string& reason)
{
    return QString("The capture stopped: the source %1 ended.\n%2")
        .arg(QString::fromLocal8Bit(source.c_str()), QString::fromLocal8Bit(reason.c_str()));
}

QString TAnalysisForm::RemoteOpenText(std::chrono::milliseconds limit)
{
    const int64_t ms = limit.count();
    const QString span = ms % 1000 == 0 ? QString("%1 s").arg(ms / 1000) : QString("%1 ms").arg(ms);
    return QString("The capture server did not answer within %1.").arg(span);
}

std::vector<QuarvelModule> TAnalysisForm::OpenSourcesOnWorker()
{
    const std::chrono::milliseconds limit(remoteOpenLimitMs.load());
    QEventLoop loop;
    // Queued calls to `waiter` go with it: nothing of this frame is reached once it ends.
    QObject waiter;
    bool finished = false, timedOut = false, cancelled = false;
    const std::shared_ptr<SourceOpening> job = SourceOpening::Start(controller_->Capture(), &waiter, [&] {
        finished = true;
        loop.quit();
    });
    if (!job) {
        openProblem_ = "The remote sources could not be opened.";
        return {};
    }
    openingProgress_ = new QProgressDialog("Connecting to the capture server...", "Cancel", 0, 0, this);
    openingProgress_->setObjectName("OpeningProgress");
    openingProgress_->setWindowTitle("Remote Capture");
    openingProgress_->setWindowModality(Qt::WindowModal);
    openingProgress_->setMinimumDuration(0);
    openingProgress_->setAutoClose(false);
    openingProgress_->setAutoReset(false);
    connect(openingProgress_, &QProgressDialog::canceled, &waiter, [&] {
        cancelled = true;
        loop.quit();
    });
    QTimer::singleShot(limit, &waiter, [&] {
        timedOut = true;
        loop.quit();
    });
    openingProgress_->show();
    if (!finished)
        loop.exec();
    QProgressDialog* dialog = openingProgress_;
    openingProgress_ = nullptr;
    dialog->disconnect(&waiter);
    dialog->hide();
    dialog->deleteLater();

    std::vector<QuarvelModule> modules;
    if (finished && !cancelled && !timedOut)
        modules = job->TakeModules();
    // Whatever was not taken is the worker's: it may still wait in the capture library, and
    // closes what it opened when it returns.
    job->Abandon();
    if (cancelled)
        openProblem_ = "Opening the remote sources was cancelled.";
    else if (timedOut)
        openProblem_ = RemoteOpenText(limit).toStdString();
    else if (modules.empty())
        openProblem_ = job->Problem().empty() ? std::string("The remote sources could not be opened.") : job->Problem();
    return modules;
}

QString TAnalysisForm::DissectorPath() { return ExternalToolPath("tethereal"); }

void TAnalysisForm::SetDissectorPath(const QString& path) { SetExternalToolPath("tethereal", path); }

// The external dissector must be startable; it is started without arguments and ended at
// once.
bool TAnalysisForm::ProbeDissector() { return ProbeChild(DissectorPath()); }

void TAnalysisForm::ToolButton1Click()
{
    if (!controller_->Capturing()) {
        if (!ConfirmDiscard("start a new capture"))
            return;
        // Every source is opened afresh for the capture; a remote one on a worker, the
        // window waiting with a Cancel and a time limit.
        bool started = false;
        std::string why;
        if (controller_->Capture().HasRemoteSource()) {
            openProblem_.clear();
            std::vector<QuarvelModule> modules = OpenSourcesOnWorker();
            started = !modules.empty() && controller_->StartCapture(&modules);
            why = modules.empty() ? openProblem_ : controller_->Capture().SourceProblem();
        } else {
            started = controller_->StartCapture();
            why = controller_->Capture().SourceProblem();
        }
        if (!started) {
            // A HEP listener that cannot bind, or a source that cannot be opened, says why on
            // a second line.
            if (why.empty())
                why = controller_->Capture().HepProblem();
            ShowError(this, why.empty() ? QString("Can't start capturing.")
                                        : "Can't start capturing.\n" + QString::fromStdString(why));
        }
        return;
    }
    controller_->StopCapture();
}

bool TAnalysisForm::SaveAllPackets(const QString& path) { return BeginSave(path, nullptr); }

bool TAnalysisForm::BeginSave(const QString& path, const std::vector<uint32_t>* rowNumbers)
{
    if (!controller_->BeginSave(path.toLocal8Bit().toStdString(), rowNumbers)) {
        ShowError(this, "Can't save the file.");
        return false;
    }
    // The window stays live (the capture and the pages go on); the dialog only keeps a
    // second save or a change of sources away until this one is done, and shows once the
    // save takes a while.
    const int total = static_cast<int>(std::min<uint32_t>(controller_->SaveTotal(), INT32_MAX - 1));
    saveProgress_ = new QProgressDialog(QString("Saving %1 packets...").arg(total), "Cancel", 0, std::max(total, 1), this);
    saveProgress_->setObjectName("SaveProgress");
    saveProgress_->setWindowTitle("Save as a file");
    saveProgress_->setWindowModality(Qt::WindowModal);
    saveProgress_->setAutoClose(false);
    saveProgress_->setAutoReset(false);
    saveProgress_->setMinimumDuration(500);
    saveProgress_->setValue(0);
    connect(saveProgress_, &QProgressDialog::canceled, this, [this] {
        controller_->CancelSave();
        CloseSaveProgress();
    });
    saveTimer_.start();
    return true;
}

void TAnalysisForm::CloseSaveProgress()
{
    saveTimer_.stop();
    if (!saveProgress_)
        return;
    QProgressDialog* dialog = saveProgress_;
    saveProgress_ = nullptr;
    dialog->disconnect(this); // its close would say "canceled"
    dialog->hide();
    dialog->deleteLater();
}

void TAnalysisForm::SaveEnded(int error)
{
    lastSaveError_ = error;
    CloseSaveProgress();
    if (error != 0 && error != ECANCELED)
        ShowError(this, "Can't save the file.");
}

QString TAnalysisForm::ChooseSaveFile()
{
    if (chooseSaveFile)
        return chooseSaveFile();
    return QFileDialog::getSaveFileName(this, QString(), QString(), "libpcap ( tcpdump, ethereal and etc ) (*.*)");
}

QString TAnalysisForm::UnsavedText(uint32_t packets, const QString& what)
{
    if (packets == 1)
        return QString("1 captured packet has not been saved.\nSave it before you %1?").arg(what);
    return QString("%1 captured packets have not been saved.\nSave them before you %2?").arg(packets).arg(what);
}

bool TAnalysisForm::ConfirmDiscard(const QString& what)
{
    if (asking_)
        return false; // one question at a time; the one up decides
    const uint32_t unsaved = controller_->UnsavedCount();
    if (unsaved == 0 || !CaptureSettings::ReadAskUnsaved())
        return true;
    asking_ = true;
    QMessageBox box(QMessageBox::Question, windowTitle().isEmpty() ? QString("Unsaved capture") : windowTitle(),
                    UnsavedText(unsaved, what), QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName("UnsavedCapture");
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    if (runDialog)
        runDialog(box);
    else
        box.exec();
    bool goOn = false;
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Save:
        goOn = SaveAllAndWait();
        break;
    case QMessageBox::Discard:
        goOn = true;
        break;
    default: // Cancel, Escape, the close box
        break;
    }
    asking_ = false;
    return goOn;
}

bool TAnalysisForm::CloseFor(const QString& what)
{
    const QString usual = closingFor_;
    closingFor_ = what;
    QPointer<TAnalysisForm> self(this);
    const bool closed = close();
    if (self)
        closingFor_ = usual;
    return closed;
}

bool TAnalysisForm::SaveAllAndWait()
{
    const QString path = ChooseSaveFile();
    if (path.isEmpty())
        return false;
    lastSaveError_ = -1;
    if (!SaveAllPackets(path))
        return false;
    // The save runs on its worker; its end (or its cancel) is seen from this loop.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!controller_->Saving())
            loop.quit();
    });
    poll.start();
    if (controller_->Saving())
        loop.exec();
    return lastSaveError_ == 0;
}

void TAnalysisForm::SaveAll()
{
    const QString path = ChooseSaveFile();
    if (!path.isEmpty())
        SaveAllPackets(path);
}

void TAnalysisForm::SaveRows(const std::vector<uint32_t>& rowNumbers)
{
    const QString path = ChooseSaveFile();
    if (!path.isEmpty())
        BeginSave(path, &rowNumbers);
}

void TAnalysisForm::SaveFrames(const std::vector<const QvrPacket*>& frames)
{
    const QString path = ChooseSaveFile();
    if (path.isEmpty())
        return;
    if (!controller_->Capture().SavePackets(path.toLocal8Bit().constData(), &frames))
        ShowError(this, "Can't save the file.");
}

void TAnalysisForm::ShowPageView(QWidget* view)
{
    const int tab = PageControl1->indexOf(view);
    if (tab >= 0)
        PageControl1->setCurrentIndex(tab);
}

void TAnalysisForm::ToolButton2Click() { SaveAll(); }

void TAnalysisForm::confJitterBufClick()
{
    TForm5 dialog(this);
    dialog.SetOriginal(pages_->context.jitterBufferUs / 1000);
    if (Capturing()) {
        ShowError(this, kJitterDuringCaptureText);
        return;
    }
    if ((runDialog ? runDialog(dialog) : dialog.exec()) != QDialog::Accepted)
        return;
    pages_->context.jitterBufferUs = JitterBufferUsFromMs(dialog.NewValueMs());
    ReanalyseStoredPackets();
}

void TAnalysisForm::ReanalyseStoredPackets() { controller_->Reanalyse(); }

void TAnalysisForm::ToolButton5Click()
{
    const bool on = ToolButton5->isChecked();
    if (!controller_->SetFilter(on, windowTitle().toLocal8Bit().toStdString()))
        ToolButton5->setChecked(false);
}

void TAnalysisForm::ToolButton4Click()
{
    if (controller_->Saving())
        return; // the sources stay as they are until the save is done
    TForm2 settings(this);
    settings.Prepare(&controller_->Capture(), controller_->UpdateInterval(), DisplayFilter(), OfflineMode());
    if ((runDialog ? runDialog(settings) : settings.exec()) != QDialog::Accepted)
        return;
    controller_->SetUpdateInterval(settings.UpdateIntervalMs());
    SetDisplayFilter(settings.DisplayFilter());
}

void TAnalysisForm::ToolButton_show_packetviewerClick()
{
    auto* button = qobject_cast<QToolButton*>(sender());
    for (size_t page = 0; page < showButtons_.size(); ++page)
        if (button == showButtons_[page])
            PageControl1->setTabVisible(static_cast<int>(page), button->isChecked());
}

void TAnalysisForm::m_pv_Timer1Timer() { controller_->ReplayTick(); }

void TAnalysisForm::SetCloseNotification(const QString& key, std::function<void(const QString&)> notify)
{
    m_Key = key;
    m_CloseNotification = std::move(notify);
}

void TAnalysisForm::closeEvent(QCloseEvent* event)
{
    if (closed_) {
        event->accept();
        return;
    }
    if (!ConfirmDiscard(closingFor_)) {
        event->ignore();
        return;
    }
    closed_ = true;
    CloseSaveProgress();
    controller_->Shutdown();
    delete m_Analysis;
    m_Analysis = nullptr;
    const auto notify = std::move(m_CloseNotification);
    m_CloseNotification = nullptr;
    event->accept();
    if (notify)
        notify(m_Key);
}

} // namespace AnalyzerProject
