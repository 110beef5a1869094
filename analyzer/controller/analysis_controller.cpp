#include "controller/analysis_controller.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryFile>

#include <pcap/pcap.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include <atomic>

namespace AnalyzerProject {

namespace {
std::atomic<uint64_t> storeLimitBytes{0};
} // namespace

void AnalysisController::SetStoreLimit(uint64_t bytes) { storeLimitBytes.store(bytes); }

uint64_t AnalysisController::StoreLimit() { return storeLimitBytes.load(); }

AnalysisController::AnalysisController(AnalysisPages& pages) : pages_(pages)
{
    pages_.SetSession(&capture_);
    // On a capture thread: only the news goes to this thread (a notice still queued when
    // the controller goes is dropped with notices_).
    capture_.storeFullNotice = [this] {
        QMetaObject::invokeMethod(&notices_, [this] { StoreFull(); }, Qt::QueuedConnection);
    };
    capture_.sourceEndedNotice = [this] {
        QMetaObject::invokeMethod(&notices_, [this] { SourceEnded(); }, Qt::QueuedConnection);
    };
}

AnalysisController::~AnalysisController()
{
    // Nothing may walk a store or deliver to a page once the sessions start to go.
    CancelSave();
    AbandonSnapshot();
    capture_.StopCapture();
    StopFeeding(dispatcher_, true);
    StopFeeding(filterDispatcher_, true);
}

void AnalysisController::StopFeeding(DispatcherPtr& dispatcher, bool immediate)
{
    if (!dispatcher)
        return;
    // The flag makes the UI loop drop the rest of a batch in hand; the end request wakes a
    // dispatcher waiting for its hand-over, so this wait cannot deadlock.
    if (immediate)
        dispatcher->SetStopNow();
    dispatcher->Terminate();
    dispatcher->WaitFor();
    dispatcher.reset();
}

void AnalysisController::SetState(AnalysisState state)
{
    state_ = state;
    if (changed)
        changed();
}

void AnalysisController::Timers(unsigned event)
{
    if (pageTimers)
        pageTimers(event);
}

bool AnalysisController::StartDispatcher(uint32_t startIndex, int countdown)
{
    if (dispatcher_)
        return false;
    dispatcher_ = std::make_unique<CRealTimePacketDispatcher>(&capture_, &pages_, startIndex, updateInterval_,
                                                              countdown, true);
    dispatcher_->Resume();
    return true;
}

AnalysisController::DispatcherPtr AnalysisController::MakeReplay(CPacketCapture& session)
{
    auto dispatcher = std::make_unique<CRealTimePacketDispatcher>(&session, &pages_, 0, updateInterval_,
                                                                  kReplayCountdown, true);
    dispatcher->Resume();
    return dispatcher;
}

// A replay runs: Capture Control, Save, Display Filter and Options wait for its end (a
// filter replay started meanwhile would feed the pages together with this one).
void AnalysisController::BeginReplay(AnalysisState state)
{
    toolbar_.capture = toolbar_.save = toolbar_.filter = toolbar_.options = false;
    watching_ = true;
    SetState(state);
}

bool AnalysisController::Open(const char* fileName, bool* dispatchFailed)
{
    toolbar_.capturing = false;
    updateInterval_ = 100;
    capture_.SetLock(&storeLock_);
    if (!capture_.Open(fileName, nullptr))
        return false;
    if (fileName) {
        offlineMode_ = true;
        fileName_ = fileName;
        damageReported_ = false;
        changeReported_ = false;
        if (!StartDispatcher(0, kReplayCountdown)) {
            if (dispatchFailed)
                *dispatchFailed = true;
            return false;
        }
        BeginReplay(AnalysisState::ReplayingFile);
        Timers(kTimerOnReplay);
    } else {
        SetState(AnalysisState::Idle);
    }
    return true;
}

bool AnalysisController::Open(std::vector<QuarvelModule> opened)
{
    toolbar_.capturing = false;
    updateInterval_ = 100;
    capture_.SetLock(&storeLock_);
    if (!capture_.Open(std::move(opened)))
        return false;
    SetState(AnalysisState::Idle);
    return true;
}

bool AnalysisController::StartCapture(std::vector<QuarvelModule>* opened)
{
    if (Capturing())
        return true;
    CancelSave(); // the store it reads is about to be emptied
    AbandonSnapshot();
    StopFeeding(dispatcher_, true);
    StopFeeding(filterDispatcher_, true);
    pages_.ResetPages();
    if (toolbar_.filterOn) {
        pages_.SetSession(&capture_);
        filterCapture_.reset();
        toolbar_.filterOn = false;
        activeFilter_.clear();
        SetState(AnalysisState::Idle);
    }
    capture_.SetStoreLimit(StoreLimit());
    if (!capture_.StartCapture(false, opened))
        return false;
    liveStore_ = true;
    savedCount_ = 0;
    StartDispatcher(0, 0);
    Timers(kTimerOnCapture);
    toolbar_.capturing = true;
    toolbar_.options = toolbar_.filter = toolbar_.save = false;
    SetState(AnalysisState::Capturing);
    return true;
}

void AnalysisController::StopCapture()
{
    if (!Capturing())
        return;
    capture_.StopCapture();
    StopFeeding(dispatcher_, true);
    EndCapture();
}

void AnalysisController::StoreFull()
{
    if (!Capturing() || endingAtLimit_ || endingBySource_ || !capture_.StoreFull())
        return; // a notice of an earlier capture
    EndByItself();
}

void AnalysisController::SourceEnded()
{
    int source = -1;
    std::string reason;
    if (!Capturing() || endingAtLimit_ || endingBySource_ || !capture_.EndedSource(source, reason))
        return; // a notice of an earlier capture, or the capture already ends
    endingBySource_ = true;
    EndByItself();
}

void AnalysisController::EndByItself()
{
    const bool bySource = endingBySource_;
    // The sources stop as on Stop; the packets stored but not yet delivered still reach
    // the pages. The dispatcher's pass under way may have read the store's count before
    // the last append, the pass after it cannot have: it ends at its second pass end from
    // now, with everything delivered, and ReplayTick sees it end.
    capture_.StopCapture();
    if (!dispatcher_) {
        endingAtLimit_ = !bySource;
        EndCapture();
        return;
    }
    dispatcher_->SetCountdown(2);
    endingAtLimit_ = !bySource;
    watching_ = true;
    toolbar_.capturing = false;
    toolbar_.capture = toolbar_.save = toolbar_.filter = toolbar_.options = false;
    SetState(AnalysisState::Capturing);
}

void AnalysisController::EndCapture()
{
    const bool atLimit = endingAtLimit_;
    const bool bySource = endingBySource_;
    endingAtLimit_ = false;
    endingBySource_ = false;
    watching_ = false;
    toolbar_.capturing = false;
    toolbar_.capture = true;
    toolbar_.options = true;
    Timers(0);
    const bool rows = pages_.PageCount() > 0 && pages_.Page(0).Delivered() > 0;
    toolbar_.save = rows;
    toolbar_.filter = rows;
    SetState(AnalysisState::Idle);
    if (atLimit && storeLimitReached)
        storeLimitReached(capture_.StoreLimit(), capture_.PacketCount());
    int source = -1;
    std::string reason;
    if (bySource && sourceEnded && capture_.EndedSource(source, reason))
        sourceEnded(capture_.InterfaceName(source), reason);
}

bool AnalysisController::SetFilter(bool on, const std::string& caption)
{
    if (!on) {
        if (state_ == AnalysisState::PreparingFilter) {
            // Switched off before the snapshot was done: the filter never came on.
            AbandonSnapshot();
            watching_ = false;
            GiveToolbarBack();
            SetState(AnalysisState::Idle);
            return true;
        }
        if (!toolbar_.filterOn)
            return true;
        CancelSave(); // it may read the filtered session
        StopFeeding(filterDispatcher_, true);
        toolbar_.filterOn = false;
        activeFilter_.clear();
        pages_.ResetPages();
        pages_.SetSession(&capture_);
        filterCapture_.reset();
        Timers(kTimerOnFilter);
        StartDispatcher(0, kReplayCountdown);
        BeginReplay(AnalysisState::Reanalysing);
        return true;
    }
    if (state_ == AnalysisState::PreparingFilter)
        return true; // on its way
    if (Saving())
        return false; // the snapshot would write through the same session
    if (toolbar_.filterOn || filterDispatcher_ || filterCapture_)
        return toolbar_.filterOn;
    if (displayFilter_.empty())
        return false;
    if (std::string why = DisplayFilterProblem(); !why.empty()) {
        if (filterRefused)
            filterRefused(why);
        return false;
    }
    if (!offlineMode_)
        return BeginSnapshot();
    filterCapture_ = std::make_unique<CPacketCapture>();
    if (!filterCapture_->Open(caption.c_str(), displayFilter_.c_str())) {
        filterCapture_.reset();
        return false;
    }
    StartFilterReplay();
    return true;
}

std::string AnalysisController::DisplayFilterProblem() const
{
    std::vector<int32_t> types = capture_.LinkTypes();
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    for (const int32_t type : types) {
        if (type < 0)
            continue;
        // As the filtered session compiles it: a capture file has no local network.
        std::unique_ptr<pcap_t, decltype(&pcap_close)> dead(pcap_open_dead(type, 65535), &pcap_close);
        if (!dead)
            continue;
        bpf_program program{};
        if (pcap_compile(dead.get(), &program, displayFilter_.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
            return pcap_geterr(dead.get());
        pcap_freecode(&program);
    }
    return {};
}

void AnalysisController::StartFilterReplay()
{
    filterDispatcher_ = MakeReplay(*filterCapture_);
    // The dispatcher's first hand-over waits for this thread: the pages are reset and fed
    // from the filtered store before any packet of it arrives.
    pages_.ResetPages();
    pages_.SetSession(filterCapture_.get());
    toolbar_.filterOn = true;
    activeFilter_ = displayFilter_;
    Timers(kTimerOnFilter);
    BeginReplay(AnalysisState::FilterOn);
}

void AnalysisController::GiveToolbarBack()
{
    toolbar_.capture = !offlineMode_;
    toolbar_.save = pages_.PageCount() > 0 && pages_.Page(0).Delivered() > 0 && !offlineMode_;
    toolbar_.filter = true;
    toolbar_.options = true;
}

bool AnalysisController::BeginSnapshot()
{
    const uint32_t stored = capture_.PacketCount();
    if (capture_.MixedLinkTypes(stored))
        return BeginFilteredCopies(stored);
    // The snapshot gets a unique name that nobody can guess, and is removed as soon as the
    // filtered session has it open or it is given up: nothing of it remains.
    QTemporaryFile file(QDir(QDir::tempPath()).filePath("corvane-snapshot-XXXXXX.pcap"));
    file.setAutoRemove(false);
    if (!file.open()) {
        filterCapture_.reset();
        if (snapshotFailed)
            snapshotFailed(file.errorString().toLocal8Bit().toStdString());
        return false;
    }
    snapshotName_ = file.fileName().toLocal8Bit().toStdString();
    file.close();
    // The packets stored now (counted under the store lock); the worker writes them outside
    // it, and the UI thread goes on.
    const uint32_t count = stored;
    snapshotDone_.store(false, std::memory_order_relaxed);
    snapshotAbandon_.store(false, std::memory_order_relaxed);
    snapshotError_ = 0;
    try {
        snapshotWorker_ = std::thread([this, count] {
            snapshotError_ = capture_.SaveSnapshot(snapshotName_.c_str(), count, snapshotAbandon_);
            snapshotDone_.store(true, std::memory_order_release);
            QMetaObject::invokeMethod(waker_.get(), [this] { FinishSnapshot(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error& e) {
        QFile::remove(QString::fromLocal8Bit(snapshotName_.c_str()));
        snapshotName_.clear();
        filterCapture_.reset();
        if (snapshotFailed)
            snapshotFailed(std::strerror(e.code().value()));
        return false;
    }
    toolbar_.capture = toolbar_.save = toolbar_.filter = toolbar_.options = false;
    watching_ = true;
    SetState(AnalysisState::PreparingFilter);
    return true;
}

// Packets of sources with different link types cannot go through one capture file: the
// worker filters them in memory, each with its own link type's program, into a session of
// copies (CPacketCapture::OpenFiltered).
bool AnalysisController::BeginFilteredCopies(uint32_t count)
{
    snapshotDone_.store(false, std::memory_order_relaxed);
    snapshotAbandon_.store(false, std::memory_order_relaxed);
    snapshotError_ = 0;
    snapshotCopies_ = std::make_unique<CPacketCapture>();
    try {
        snapshotWorker_ = std::thread([this, count, copies = snapshotCopies_.get(), expression = displayFilter_] {
            snapshotError_ = copies->OpenFiltered(capture_, count, expression, snapshotAbandon_);
            snapshotDone_.store(true, std::memory_order_release);
            QMetaObject::invokeMethod(waker_.get(), [this] { FinishSnapshot(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error& e) {
        snapshotCopies_.reset();
        if (snapshotFailed)
            snapshotFailed(std::strerror(e.code().value()));
        return false;
    }
    toolbar_.capture = toolbar_.save = toolbar_.filter = toolbar_.options = false;
    watching_ = true;
    SetState(AnalysisState::PreparingFilter);
    return true;
}

void AnalysisController::FinishSnapshot()
{
    if (state_ != AnalysisState::PreparingFilter || !snapshotDone_.load(std::memory_order_acquire))
        return;
    snapshotWorker_.join();
    int error = snapshotError_;
    bool opened = false;
    if (snapshotCopies_) {
        // A filter that does not compile is silent, as in a file analysis.
        opened = error == 0;
        if (error == CPacketCapture::kFilterRefused)
            error = 0;
        if (opened) {
            filterCapture_ = std::move(snapshotCopies_);
            filterCapture_->SetLock(&storeLock_);
        }
        snapshotCopies_.reset();
    } else if (error == 0) {
        filterCapture_ = std::make_unique<CPacketCapture>();
        filterCapture_->SetLock(&storeLock_);
        opened = filterCapture_->Open(snapshotName_.c_str(), displayFilter_.c_str());
    }
    // The opened source keeps the contents readable; no name is left behind.
    if (!snapshotName_.empty())
        QFile::remove(QString::fromLocal8Bit(snapshotName_.c_str()));
    snapshotName_.clear();
    if (opened) {
        StartFilterReplay();
        return;
    }
    // The filter stays off. A filter that does not compile is silent, as in a file analysis.
    filterCapture_.reset();
    watching_ = false;
    GiveToolbarBack();
    SetState(AnalysisState::Idle);
    if (error != 0 && snapshotFailed)
        snapshotFailed(std::strerror(error));
}

void AnalysisController::AbandonSnapshot()
{
    if (!snapshotWorker_.joinable())
        return;
    snapshotAbandon_.store(true, std::memory_order_relaxed);
    snapshotWorker_.join(); // the worker ends after the write in hand
    snapshotCopies_.reset();
    if (!snapshotName_.empty())
        QFile::remove(QString::fromLocal8Bit(snapshotName_.c_str()));
    snapshotName_.clear();
    filterCapture_.reset();
}

void AnalysisController::Reanalyse()
{
    if (Capturing() || state_ == AnalysisState::PreparingFilter)
        return;
    if (toolbar_.filterOn && filterCapture_) {
        // The pages show the filtered packets: those are the ones analysed again.
        StopFeeding(filterDispatcher_, true);
        pages_.ResetPages();
        filterDispatcher_ = MakeReplay(*filterCapture_);
    } else {
        StopFeeding(dispatcher_, true);
        pages_.ResetPages();
        StartDispatcher(0, kReplayCountdown);
    }
    Timers(kTimerOnReplay);
    BeginReplay(AnalysisState::Reanalysing);
}

bool AnalysisController::ReplayTick()
{
    if (state_ == AnalysisState::PreparingFilter) { // the snapshot's worker, unless it was seen
        FinishSnapshot();
        return !watching_;
    }
    if (endingAtLimit_ || endingBySource_) { // a capture that ended by itself, delivering the rest
        if (dispatcher_ && !dispatcher_->Ending())
            return false;
        StopFeeding(dispatcher_, true);
        EndCapture();
        return true;
    }
    if (toolbar_.filterOn) {
        if (!filterCapture_ || !filterDispatcher_ || !filterDispatcher_->Ending())
            return false;
        filterDispatcher_->WaitFor();
        filterDispatcher_.reset();
    } else {
        if (dispatcher_ && !dispatcher_->Ending())
            return false;
        StopFeeding(dispatcher_, true);
    }
    toolbar_.capture = !offlineMode_;
    toolbar_.save = pages_.PageCount() > 0 && pages_.Page(0).Delivered() > 0 && !offlineMode_;
    toolbar_.filter = true;
    toolbar_.options = true;
    watching_ = false;
    SetState(toolbar_.filterOn ? AnalysisState::FilterOn : AnalysisState::Idle);
    // The file's reader has ended once its replay has; a damaged file is told of once.
    if (offlineMode_ && !damageReported_ && !capture_.IsReading() && capture_.FileDamaged()) {
        damageReported_ = true;
        if (fileDamaged)
            fileDamaged(fileName_, capture_.PacketCount());
    }
    if (offlineMode_ && !changeReported_ && capture_.FileChanged()) {
        changeReported_ = true;
        if (fileChanged)
            fileChanged(fileName_);
    }
    return true;
}

void AnalysisController::Shutdown()
{
    CancelSave();
    AbandonSnapshot();
    capture_.StopCapture();
    StopFeeding(dispatcher_, true);
    StopFeeding(filterDispatcher_, true);
    pages_.ResetPages();
    pages_.SetSession(&capture_);
    filterCapture_.reset();
    toolbar_.capturing = false;
    toolbar_.filterOn = false;
    activeFilter_.clear();
    watching_ = false;
    endingAtLimit_ = false;
    endingBySource_ = false;
    state_ = AnalysisState::Idle;
}

bool AnalysisController::SaveAll(const std::string& path)
{
    // The snapshot's worker writes through the same session.
    if (state_ == AnalysisState::PreparingFilter || Saving())
        return false;
    const uint32_t count = capture_.PacketCount(); // at least these are written
    if (!capture_.SavePackets(path.c_str(), nullptr))
        return false;
    savedCount_ = std::max(savedCount_, count);
    return true;
}

bool AnalysisController::HasUnsavedCapture() const { return UnsavedCount() > 0; }

uint32_t AnalysisController::UnsavedCount() const
{
    const uint32_t stored = capture_.PacketCount();
    return liveStore_ && !offlineMode_ && stored > savedCount_ ? stored - savedCount_ : 0;
}

std::vector<uint32_t> AnalysisController::CaptureOrder(std::vector<uint32_t> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

bool AnalysisController::SaveRows(const std::string& path, const std::vector<uint32_t>& rowNumbers)
{
    if (state_ == AnalysisState::PreparingFilter || Saving())
        return false;
    const CPacketCapture& feeding = FeedingSession();
    const std::vector<uint32_t> rows = CaptureOrder(rowNumbers);
    const std::atomic<bool> never{false};
    return feeding.WriteStored(path.c_str(), feeding.PacketCount(), &rows, never) == 0;
}

bool AnalysisController::BeginSave(const std::string& path, const std::vector<uint32_t>* rowNumbers)
{
    if (state_ == AnalysisState::PreparingFilter || Saving())
        return false;
    const CPacketCapture* session = rowNumbers ? &FeedingSession() : &capture_;
    // What is stored now is what is saved: counted here, under the store lock.
    const uint32_t count = session->PacketCount();
    auto rows = rowNumbers ? std::make_shared<const std::vector<uint32_t>>(CaptureOrder(*rowNumbers)) : nullptr;
    saveTotal_ = rows ? static_cast<uint32_t>(std::min<size_t>(rows->size(), count)) : count;
    saveWritten_.store(0, std::memory_order_relaxed);
    saveDone_.store(false, std::memory_order_relaxed);
    saveAbandon_.store(false, std::memory_order_relaxed);
    saveError_ = 0;
    saveWhole_ = !rows;
    try {
        saveWorker_ = std::thread([this, session, count, rows, path] {
            saveError_ = session->WriteStored(path.c_str(), count, rows.get(), saveAbandon_, &saveWritten_);
            saveDone_.store(true, std::memory_order_release);
            QMetaObject::invokeMethod(waker_.get(), [this] { FinishSave(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void AnalysisController::FinishSave()
{
    if (!saveWorker_.joinable() || !saveDone_.load(std::memory_order_acquire))
        return;
    saveWorker_.join();
    if (saveError_ == 0 && saveWhole_)
        savedCount_ = std::max(savedCount_, saveTotal_);
    if (saveFinished)
        saveFinished(saveError_);
}

void AnalysisController::CancelSave()
{
    if (!saveWorker_.joinable())
        return;
    saveAbandon_.store(true, std::memory_order_relaxed);
    saveWorker_.join(); // the worker ends after the batch in hand; its file goes with it
}

} // namespace AnalyzerProject
