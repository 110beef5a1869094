/*
 * Runs the H.263 player's state changes and its worker thread, which starts an external engine
 * process on the temporary capture file and steps a progress count toward the stream's packet
 * count. Play, Pause, Resume, Stop and Close set the state from the caller's side, and Execute on
 * the player thread reads it and posts status texts. The atomic progress_ links the two: Play
 * resets it to 0, and each step stores its new count only by a compare-exchange from the value it
 * read, so a step overtaken by a Play is dropped. Engine exits reach the player through a shared
 * EngineOutcomes object, keyed by run number so that only the latest engine's failure is shown.
 */
#include "rtp/video/rtpplayer_h263.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace AnalyzerProject {

namespace {

// Function-local statics exist on first use, so the override and its lock can be used before any
// player exists.
QMutex& enginePathLock()
{
    static QMutex lock;
    return lock;
}

QString& enginePathOverride()
{
    static QString path;
    return path;
}

// The folder of the running program, also before (or without) a QCoreApplication.
QString programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object, the link to the running program is resolved and its last path
    // component dropped, so "/opt/a/analyzer" gives "/opt/a".
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

} // namespace

CRTPPlayer_H263::~CRTPPlayer_H263() { EndThread(); }

QString CRTPPlayer_H263::EnginePath()
{
    {
        QMutexLocker locker(&enginePathLock());
        // An empty override means no override was set, or it was cleared, so the default path is
        // used.
        if (!enginePathOverride().isEmpty())
            return enginePathOverride();
    }
    return QDir(programFolder()).filePath(QString::fromLatin1(kEngineProgram));
}

void CRTPPlayer_H263::SetEnginePath(const QString& path)
{
    QMutexLocker locker(&enginePathLock());
    enginePathOverride() = path;
}

int32_t CRTPPlayer_H263::Open()
{
    // The path is read once here, so a later SetEnginePath does not affect an already opened
    // player.
    enginePath_ = EnginePath();
    open_.store(1, std::memory_order_release);
    return PLAYER_DONE;
}

int32_t CRTPPlayer_H263::Play()
{
    if (!IsOpen())
        return PLAYER_REFUSED;
    if (State() == PLAYER_PAUSED)
        return Resume();
    // Only a ready player may start; playing is refused.
    if (!ChangeState(PLAYER_READY, PLAYER_PLAYING))
        return PLAYER_REFUSED;
    // The count starts again, and with it a new engine. A step still under way on the
    // thread (a Stop it has not seen yet) finds its count changed and is dropped.
    progress_.store(0, std::memory_order_release);
    StartThread();
    Wake();
    return PLAYER_DONE;
}

int32_t CRTPPlayer_H263::Stop()
{
    // Stopping an already ready player is refused rather than repeated.
    if (!IsOpen() || State() == PLAYER_READY)
        return PLAYER_REFUSED;
    SetState(PLAYER_READY);
    return PLAYER_DONE;
}

int32_t CRTPPlayer_H263::Pause()
{
    if (State() == PLAYER_PAUSED)
        return PLAYER_DONE;
    // From ready the change fails and the pause is refused.
    return ChangeState(PLAYER_PLAYING, PLAYER_PAUSED) ? PLAYER_DONE : PLAYER_REFUSED;
}

int32_t CRTPPlayer_H263::Resume()
{
    if (!ChangeState(PLAYER_PAUSED, PLAYER_PLAYING))
        return PLAYER_REFUSED;
    StartThread();
    Wake();
    return PLAYER_DONE;
}

int32_t CRTPPlayer_H263::Close()
{
    Stop();
    EndThread();
    open_.store(0, std::memory_order_release);
    // Drops only this player's share of the file; each engine's exit callback holds its own copy
    // until that engine ends.
    file_.reset();
    return PLAYER_DONE;
}

std::string CRTPPlayer_H263::TemporaryFileName() const { return file_ ? file_->Name() : std::string(); }

bool CRTPPlayer_H263::StartEngine()
{
    const QString input = file_ ? QString::fromStdString(file_->Name()) : QString();
    const QStringList argv{QString::fromLatin1(kEngineName), QStringLiteral("-f"), QStringLiteral("h263"), input};
    // The engine keeps the file alive while it runs: it reads it again to seek.
    std::shared_ptr<TemporaryCaptureFile> keep = file_;
    // engineRun_ takes the new number only once the start succeeds, so a failed start leaves the
    // latest run unchanged.
    const uint32_t run = engineRun_ + 1;
    const auto ended = [keep, outcomes = outcomes_, run](int status) {
        // A non-zero exit code or an end by signal counts as a failure.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            outcomes->Failed(run);
    };
    const pid_t pid = StartChild(enginePath_, argv, ended);
    if (pid < 0)
        return false;
    engineRun_ = run;
    enginesStarted_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

void CRTPPlayer_H263::EngineOutcomes::Failed(uint32_t run)
{
    // An older engine that fails late never hides the failure of a newer one.
    uint32_t seen = failedRun.load(std::memory_order_acquire);
    // The loop only ever raises failedRun: with 3 already stored, a late report for run 2 stops at
    // once and leaves 3.
    while (seen < run && !failedRun.compare_exchange_weak(seen, run, std::memory_order_acq_rel)) {
    }
}

bool CRTPPlayer_H263::EngineFailed() const
{
    // Before any engine has started, engineRun_ and failedRun are both 0, so without the first
    // test the two would match.
    return engineRun_ != 0 && outcomes_->failedRun.load(std::memory_order_acquire) == engineRun_;
}

void CRTPPlayer_H263::ShowEngineFailure()
{
    // Repeated idle checks would otherwise post the same error every kIdleMs.
    if (reportedRun_ == engineRun_)
        return;
    reportedRun_ = engineRun_;
    PostStatus(kErrorInPlayingText);
}

bool CRTPPlayer_H263::Sleep(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Terminated()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        // Short slices let a request to end the thread cut the wait after at most about 10 ms.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
    }
    return false;
}

void CRTPPlayer_H263::Execute()
{
    // N: the stream's packet count when its media instance was made.
    const size_t total = PacketCount();
    while (!Terminated()) {
        if (State() == PLAYER_READY) {
            if (EngineFailed())
                ShowEngineFailure();
            IdleWait(kIdleMs);
            continue;
        }
        // The steps of one play, until "Complete", "Ready" or a restart by Play.
        for (;;) {
            if (Terminated())
                return;
            uint32_t start = progress_.load(std::memory_order_acquire);
            uint32_t progress = start;
            // A step whose count is 0 starts the engine; if the start fails, the play ends at
            // once.
            if (progress == 0 && !StartEngine()) {
                SetState(PLAYER_READY);
                PostStatus(kErrorInPlayingText);
                break;
            }
            // Each step counts at least one packet. From 0 it counts up to 100, or to total when
            // that is smaller: 1000 gives 100, 50 gives 50. From 100 it counts to 101.
            do {
                ++progress;
            } while (progress < kFirstStepPackets && progress < total);
            if (!progress_.compare_exchange_strong(start, progress, std::memory_order_acq_rel))
                break; // played again meanwhile: start over

            if (progress >= total) {
                // A 50-packet stream sleeps 500 ms here; a stream of 100 or more does not sleep.
                if (progress < kFirstStepPackets && !Sleep(static_cast<int>(progress) * kShortStreamMsPerPacket))
                    return;
                // The count returns to 0 only if no Play restarted it meanwhile; otherwise the new
                // play keeps its count.
                if (progress_.compare_exchange_strong(progress, 0, std::memory_order_acq_rel)) {
                    if (EngineFailed()) {
                        SetState(PLAYER_READY);
                        ShowEngineFailure();
                    } else {
                        PostStatus("Complete");
                        SetState(PLAYER_READY);
                    }
                }
                break;
            }
            if (EngineFailed()) {
                if (progress_.compare_exchange_strong(progress, 0, std::memory_order_acq_rel)) {
                    SetState(PLAYER_READY);
                    ShowEngineFailure();
                }
                break;
            }

            char text[32];
            // A uint32_t has at most ten digits, so the text always fits in the buffer.
            std::snprintf(text, sizeof text, "Playing(%u)", progress);
            PostStatus(text);
            // A Stop seen after the text was posted ends the play with "Ready".
            if (State() == PLAYER_READY) {
                if (progress_.compare_exchange_strong(progress, 0, std::memory_order_acq_rel))
                    PostStatus("Ready");
                break;
            }
        }
    }
}

} // namespace AnalyzerProject
