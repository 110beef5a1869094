// The analysis window's states and transitions, without widgets. It owns the window's
// capture session, the filtered session of a display filter, and the dispatchers that feed
// the pages from them; the window maps what it says (state, toolbar, timer events) to
// buttons and texts, and nothing else.
//
//   Idle ──OpenFile──► ReplayingFile ──replay ends──► Idle
//   Idle ──StartCapture──► Capturing ──StopCapture──► Idle
//   Capturing ──the store is full──► (sources stopped, the rest delivered) ──► Idle
//   Idle ──SetFilter(on)──► FilterOn (its replay runs, then it rests there)
//   Idle ──SetFilter(on), live──► PreparingFilter ──snapshot written──► FilterOn
//                                                 └─snapshot failed──► Idle (snapshotFailed)
//   FilterOn ──SetFilter(off)──► Reanalysing (the whole store again) ──ends──► Idle
//   Idle/FilterOn ──Reanalyse──► Reanalysing ──ends──► Idle or FilterOn
//   FilterOn ──StartCapture──► Capturing (the filter goes off first)
//
// Every dispatcher ends through one stop sequence (StopFeeding): the stop flag, the end
// request, the wait. Stopping from any state is safe; a reset during a replay stops the
// replay first. User-interface thread only; replays end on their own and are noticed by
// ReplayTick (the window's 1000 ms replay-end watcher).
//
// The display filter of a live analysis replays a snapshot of the store, which may be large
// (or, when the stored packets came from sources of different link types, which one capture
// file cannot carry for the capture library, the matching packets copied in memory):
// a worker writes it (the packet count is taken under the store lock, the packets are
// written outside it) while the controller rests in PreparingFilter with the toolbar off.
// The worker's end is picked up on this thread, by a queued call or by ReplayTick, whichever
// comes first; a close, a new capture or the filter switched off abandons the snapshot and
// waits for the worker.
//
// A live capture stores at most StoreLimit bytes (CPacketCapture::SetStoreLimit). When its
// store is full, the capture thread's notice is queued to this thread; the controller then
// stops the sources, lets the dispatcher deliver every stored packet and end (watched by
// ReplayTick, the toolbar waiting meanwhile), and ends the capture as Stop does.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/packet_process.h"
#include "capture/rtpktdispatcher.h"
#include "pages/analysis_pages.h"
#include "pages/page_module.h"

namespace AnalyzerProject {

enum class AnalysisState { Idle, ReplayingFile, Capturing, FilterOn, Reanalysing, PreparingFilter };

// Which toolbar buttons are usable, and what they show.
struct ToolbarState {
    bool capture = true;   // Capture Control
    bool save = false;     // Save as a file
    bool filter = true;    // Display Filter
    bool options = true;   // Options
    bool capturing = false; // Capture Control shows "stop"
    bool filterOn = false;  // Display Filter pressed
    bool operator==(const ToolbarState&) const = default;
};

class AnalysisController {
public:
    static constexpr int kReplayCountdown = 5;

    explicit AnalysisController(AnalysisPages& pages);
    ~AnalysisController();
    AnalysisController(const AnalysisController&) = delete;
    AnalysisController& operator=(const AnalysisController&) = delete;

    // --- what the window shows ---
    AnalysisState State() const { return state_; }
    const ToolbarState& Toolbar() const { return toolbar_; }
    bool Capturing() const { return state_ == AnalysisState::Capturing; }
    // True while a replay runs that the replay-end watcher waits for.
    bool ReplayRunning() const { return watching_; }
    // Called after every change of state or toolbar.
    std::function<void()> changed;
    // A window event that starts the pages' timers whose rules name it (kTimerOnReplay,
    // kTimerOnCapture, kTimerOnFilter), or 0 for a capture stop, which stops them all.
    std::function<void(unsigned event)> pageTimers;
    // The snapshot of a live analysis's display filter could not be written: the filter
    // stays off, and `reason` is the system's (strerror of the failing write, say).
    std::function<void(const std::string& reason)> snapshotFailed;
    // The display filter does not compile for the link type of a stored packet's source:
    // the filter stays off, and `reason` is the capture library's.
    std::function<void(const std::string& reason)> filterRefused;
    // The capture file ends in a damaged record: called once, when its replay has ended,
    // with the file and the packets read before the damage (all of them shown).
    std::function<void(const std::string& fileName, uint32_t packets)> fileDamaged;
    // The capture file lost bytes on disk while its replay read it (see ChangedFileText); once.
    std::function<void(const std::string& fileName)> fileChanged;
    // The capture stopped by itself because its store reached the limit: called once it is
    // Idle, every stored packet delivered, with the limit and the packets kept.
    std::function<void(uint64_t limitBytes, uint32_t packets)> storeLimitReached;
    // The capture stopped by itself because a source's capture thread ended on an error
    // (its server went away, its interface disappeared): called once it is Idle, every
    // stored packet kept and delivered, with the source's name and the capture library's
    // reason.
    std::function<void(const std::string& source, const std::string& reason)> sourceEnded;

    // The store limit of live captures started from now on, in bytes of stored frames and
    // their records (CPacketCapture::StoredBytes); 0 for none, the value until the program
    // sets it from the settings file. For every analysis window of the program.
    static void SetStoreLimit(uint64_t bytes);
    static uint64_t StoreLimit();

    // --- transitions ---
    // Opens the live sources (null) or a capture file and, for a file, replays it. False
    // when the session cannot open; `dispatchFailed` tells when the replay could not start.
    bool Open(const char* fileName, bool* dispatchFailed = nullptr);
    // Opens the live sources with modules opened on a worker (SourceOpening), one per
    // source in source order; false when they do not fit.
    bool Open(std::vector<QuarvelModule> opened);
    // Start: false when a source refuses (the state stays Idle; the session's SourceProblem
    // says why). `opened`: the sources opened on a worker (SourceOpening), one per source.
    // Stop: always succeeds.
    bool StartCapture(std::vector<QuarvelModule>* opened = nullptr);
    void StopCapture();
    // The display filter on (false when it cannot be: no expression, the filtered session
    // does not open, no file for the snapshot can be made) or off. In a live analysis, true
    // means PreparingFilter: the snapshot is being written, and the filter comes on (or,
    // when the snapshot fails, stays off) once it is done.
    bool SetFilter(bool on, const std::string& caption);
    // Empties the pages and delivers the packets they show again (the filtered ones while
    // the filter is on); nothing while capturing.
    void Reanalyse();
    // The replay-end watcher: once the running replay's dispatcher has ended, the toolbar
    // comes back. Answers true when the watch is over.
    bool ReplayTick();
    // The one way to end everything: the capture, both dispatchers; the pages emptied and
    // fed by the window's session again, the filtered session gone.
    void Shutdown();

    // --- the dispatchers (the main one may be started by hand) ---
    bool StartDispatcher(uint32_t startIndex, int countdown);
    void StopDispatcher(bool immediate) { StopFeeding(dispatcher_, immediate); }
    CRealTimePacketDispatcher* Dispatcher() const { return dispatcher_.get(); }
    CRealTimePacketDispatcher* FilterDispatcher() const { return filterDispatcher_.get(); }
    CPacketCapture* FilterCapture() const { return filterCapture_.get(); }
    CPacketCapture& Capture() { return capture_; }
    // The session that feeds the pages now.
    const CPacketCapture& FeedingSession() const { return filterCapture_ ? *filterCapture_ : capture_; }

    // --- saving (refused while a snapshot is written through the session) ---
    bool SaveAll(const std::string& path);
    // The packets of these row numbers of the feeding session, in capture order whatever
    // the order of `rowNumbers`; written through the feeding session, whose packets know
    // their sources' link types.
    bool SaveRows(const std::string& path, const std::vector<uint32_t>& rowNumbers);

    // The same saves on a worker, while the capture, the dispatcher and this thread go on:
    // the packets stored when it begins (or the rows) are written a batch at a time outside
    // the store lock (CPacketCapture::WriteStored). Refused (false) while a save or a
    // snapshot is under way. Its end comes to saveFinished on this thread: 0, or the
    // system's error number. CancelSave gives it up silently: the worker ends after the
    // batch in hand and nothing is left under the name. A new capture, the filter switched
    // off and a shutdown give a save up the same way, since they empty or free the store it
    // reads.
    bool BeginSave(const std::string& path, const std::vector<uint32_t>* rowNumbers = nullptr);
    bool Saving() const { return saveWorker_.joinable(); }
    uint32_t SaveTotal() const { return saveTotal_; }
    uint32_t SaveWritten() const { return saveWritten_.load(std::memory_order_relaxed); }
    void CancelSave();
    std::function<void(int error)> saveFinished;

    // True while the store holds packets of a live capture that no save of the whole store
    // has written yet: a new capture or a close would lose them. A capture file's packets
    // are never unsaved; a save of selected rows does not count.
    bool HasUnsavedCapture() const;
    uint32_t UnsavedCount() const;

    // --- settings ---
    int UpdateInterval() const { return updateInterval_; }
    void SetUpdateInterval(int ms) { updateInterval_ = ms; }
    const std::string& DisplayFilter() const { return displayFilter_; }
    void SetDisplayFilter(const std::string& expression) { displayFilter_ = expression; }
    // Why the display filter does not compile for the link type of every source of the
    // window's session, as the capture library says; empty when it does (or when the
    // session has no source yet).
    std::string DisplayFilterProblem() const;
    // The expression of the filter that is on (empty while it is off): the one it came on
    // with, whatever the display filter was changed to since.
    const std::string& ActiveFilter() const { return activeFilter_; }
    bool OfflineMode() const { return offlineMode_; }

private:
    using DispatcherPtr = std::unique_ptr<CRealTimePacketDispatcher>;
    // The one stop sequence: stop flag (immediate), end request, wait, free.
    static void StopFeeding(DispatcherPtr& dispatcher, bool immediate);
    DispatcherPtr MakeReplay(CPacketCapture& session);
    void BeginReplay(AnalysisState state);
    void SetState(AnalysisState state);
    // The toolbar after a replay or a snapshot: everything usable again.
    void GiveToolbarBack();
    bool BeginSnapshot();
    bool BeginFilteredCopies(uint32_t count);
    // Once the worker has ended: the filtered session on the snapshot, or the filter off.
    void FinishSnapshot();
    // Stops the worker (it ends after the batch in hand), removes the file.
    void AbandonSnapshot();
    void StartFilterReplay();
    void Timers(unsigned event);
    // On this thread, after the capture thread's notice that the store is full.
    void StoreFull();
    // On this thread, after a source's notice that its capture thread ended on an error.
    void SourceEnded();
    // The sources stop as on Stop, the stored packets not yet delivered still reach the
    // pages, and the capture ends (EndCapture) once they have.
    void EndByItself();
    // Once the save's worker has ended: joined, and told.
    void FinishSave();
    // The rows of the feeding session in capture order, each once.
    static std::vector<uint32_t> CaptureOrder(std::vector<uint32_t> rows);
    // The end of a capture, its dispatcher gone: after Stop, or once the rest was delivered
    // after the store became full.
    void EndCapture();

    AnalysisPages& pages_;
    // Lives on this thread: the capture threads' notices are queued to it, and go with it.
    QObject notices_;
    std::mutex storeLock_;
    CPacketCapture capture_;
    DispatcherPtr dispatcher_;
    std::unique_ptr<CPacketCapture> filterCapture_;
    DispatcherPtr filterDispatcher_;
    AnalysisState state_ = AnalysisState::Idle;
    ToolbarState toolbar_;
    bool watching_ = false;
    bool offlineMode_ = false;
    std::string fileName_;        // the capture file of an offline analysis
    bool damageReported_ = false; // fileDamaged was called for it
    bool changeReported_ = false; // fileChanged was called for it
    bool endingAtLimit_ = false;  // the store is full: the rest is being delivered
    bool endingBySource_ = false; // a source ended: the rest is being delivered
    int updateInterval_ = 100;
    std::string displayFilter_;
    std::string activeFilter_;

    // The snapshot worker. snapshotError_ is written by the worker before snapshotDone_ is
    // set (release) and read on this thread after it was seen set (acquire).
    std::thread snapshotWorker_;
    std::atomic<bool> snapshotDone_{false};
    std::atomic<bool> snapshotAbandon_{false};
    int snapshotError_ = 0;
    std::string snapshotName_;
    // The filtered copies a worker makes instead of a snapshot file when the stored
    // packets' link types differ; handed to filterCapture_ once done.
    std::unique_ptr<CPacketCapture> snapshotCopies_;
    // The save's worker; saveError_ is written by it before saveDone_ is set (release).
    std::thread saveWorker_;
    std::atomic<bool> saveDone_{false};
    std::atomic<bool> saveAbandon_{false};
    std::atomic<uint32_t> saveWritten_{0};
    uint32_t saveTotal_ = 0;
    int saveError_ = 0;
    bool saveWhole_ = false;  // the running save writes the whole store
    // Packets of the live capture in the store, and how many of them (from the first) a
    // save of the whole store has written since it began.
    bool liveStore_ = false;
    uint32_t savedCount_ = 0;
    // Lives on this thread: the worker's queued call runs here, and is dropped with it.
    std::unique_ptr<QObject> waker_ = std::make_unique<QObject>();
};

} // namespace AnalyzerProject
