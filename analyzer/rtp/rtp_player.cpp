#include "rtp/rtp_player.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace AnalyzerProject {

namespace {

// One step above normal priority for the calling thread. Raising the priority needs a
// privilege that a desktop user rarely has; without it the thread keeps the normal one.
void RaiseThreadPriority()
{
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), current - 1);
}

} // namespace

CRTPPlayer::CRTPPlayer() = default;

CRTPPlayer::~CRTPPlayer() { EndThread(); }

void CRTPPlayer::Bind(StatusSink status, PlayerButton* play, PlayerButton* pause, PlayerButton* stop)
{
    status_ = std::move(status);
    play_ = play;
    pause_ = pause;
    stop_ = stop;
}

void CRTPPlayer::UpdateButtons()
{
    for (PlayerButton* b : {play_, stop_, pause_})
        if (b)
            b->SetEnabled(false);
    switch (State()) {
    case PLAYER_PLAYING:
        if (stop_)
            stop_->SetEnabled(true);
        if (pause_)
            pause_->SetEnabled(true);
        break;
    case PLAYER_READY:
    case PLAYER_PAUSED:
        if (play_)
            play_->SetEnabled(true);
        break;
    default:
        break;
    }
}

void CRTPPlayer::StartThread()
{
    if (thread_.joinable() || Terminated())
        return;
    thread_ = std::thread([this] {
        RaiseThreadPriority();
        Execute();
    });
}

void CRTPPlayer::EndThread()
{
    terminated_.store(true, std::memory_order_release);
    Wake();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void CRTPPlayer::IdleWait(int ms)
{
    std::unique_lock<std::mutex> lock(idleLock_);
    idle_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return woken_ || Terminated(); });
    woken_ = false;
}

void CRTPPlayer::Wake()
{
    {
        std::lock_guard<std::mutex> lock(idleLock_);
        woken_ = true;
    }
    idle_.notify_all();
}

void CRTPPlayer::PostStatus(const std::string& text)
{
    if (status_)
        status_(text);
}

} // namespace AnalyzerProject
