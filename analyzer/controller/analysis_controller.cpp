#include "controller/analysis_controller.h"

#include <QDir>
#include <QTemporaryFile>

namespace AnalyzerProject {

AnalysisController::AnalysisController(AnalysisPages& pages) : pages_(pages)
{
    pages_.SetSession(&capture_);
}

AnalysisController::~AnalysisController()
{
    // Nothing may walk a store or deliver to a page once the sessions start to go.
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

bool AnalysisController::StartCapture()
{
    if (Capturing())
        return true;
    StopFeeding(dispatcher_, true);
    StopFeeding(filterDispatcher_, true);
    pages_.ResetPages();
    if (toolbar_.filterOn) {
        pages_.SetSession(&capture_);
        filterCapture_.reset();
        toolbar_.filterOn = false;
        SetState(AnalysisState::Idle);
    }
    if (!capture_.StartCapture(false))
        return false;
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
    toolbar_.capturing = false;
    toolbar_.options = true;
    Timers(0);
    const bool rows = pages_.PageCount() > 0 && pages_.Page(0).Delivered() > 0;
    toolbar_.save = rows;
    toolbar_.filter = rows;
    SetState(AnalysisState::Idle);
}

bool AnalysisController::SetFilter(bool on, const std::string& caption)
{
    if (!on) {
        if (!toolbar_.filterOn)
            return true;
        StopFeeding(filterDispatcher_, true);
        toolbar_.filterOn = false;
        pages_.ResetPages();
        pages_.SetSession(&capture_);
        filterCapture_.reset();
        Timers(kTimerOnFilter);
        StartDispatcher(0, kReplayCountdown);
        BeginReplay(AnalysisState::Reanalysing);
        return true;
    }
    if (toolbar_.filterOn || filterDispatcher_ || filterCapture_)
        return toolbar_.filterOn;
    if (displayFilter_.empty())
        return false;
    filterCapture_ = std::make_unique<CPacketCapture>();
    bool opened;
    if (offlineMode_) {
        opened = filterCapture_->Open(caption.c_str(), displayFilter_.c_str());
    } else {
        // The snapshot gets a unique name that nobody can guess, and is removed as soon as
        // the filtered session has it open: nothing of it remains.
        QTemporaryFile snapshot(QDir::temp().filePath("corvane-snapshot-XXXXXX.pcap"));
        snapshot.setAutoRemove(true);
        if (!snapshot.open()) {
            opened = false;
        } else {
            snapshot.close();
            const std::string name = snapshot.fileName().toLocal8Bit().toStdString();
            if (!SaveAll(name) && showError)
                showError("Can't save the file.");
            filterCapture_->SetLock(&storeLock_);
            opened = filterCapture_->Open(name.c_str(), displayFilter_.c_str());
        }
    }
    if (!opened) {
        filterCapture_.reset();
        return false;
    }
    filterDispatcher_ = MakeReplay(*filterCapture_);
    // The dispatcher's first hand-over waits for this thread: the pages are reset and fed
    // from the filtered store before any packet of it arrives.
    pages_.ResetPages();
    pages_.SetSession(filterCapture_.get());
    toolbar_.filterOn = true;
    Timers(kTimerOnFilter);
    BeginReplay(AnalysisState::FilterOn);
    return true;
}

void AnalysisController::Reanalyse()
{
    if (Capturing())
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
    return true;
}

void AnalysisController::Shutdown()
{
    capture_.StopCapture();
    StopFeeding(dispatcher_, true);
    StopFeeding(filterDispatcher_, true);
    pages_.ResetPages();
    pages_.SetSession(&capture_);
    filterCapture_.reset();
    toolbar_.capturing = false;
    toolbar_.filterOn = false;
    watching_ = false;
    state_ = AnalysisState::Idle;
}

bool AnalysisController::SaveAll(const std::string& path) { return capture_.SavePackets(path.c_str(), nullptr); }

bool AnalysisController::SaveRows(const std::string& path, const std::vector<uint32_t>& rowNumbers)
{
    const CPacketCapture& feeding = FeedingSession();
    std::vector<const QvrPacket*> selection;
    PacketCursor cursor = feeding.FirstPacket();
    uint32_t cursorIndex = 0;
    for (uint32_t number : rowNumbers) {
        if (const QvrPacket* p = feeding.GetPacketFrom(number, cursor, cursorIndex)) {
            selection.push_back(p);
            cursorIndex = number;
        }
    }
    return capture_.SavePackets(path.c_str(), &selection);
}

} // namespace AnalyzerProject
