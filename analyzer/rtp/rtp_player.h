// The player framework of the RTP Spy page. A player plays one stream's packet list on a
// thread of its own; the page's buttons call its operations on the user-interface thread.
//
// State machine (one atomic word, written by both threads):
//   1 ready    (created, Stop, end of playback)  Play -> 0; Pause -> 2 where the output can
//                                                pause; Stop refused
//   0 playing  (Play from 1, Resume)             Play refused; Pause -> 2; Stop -> 1
//   2 paused   (Pause)                           Play calls Resume -> 0; Stop -> 1
// Play and Stop are refused while the output is not open. Operations answer 0 when done,
// 1 when refused; Open also 3 when the output device could not be opened.
//
// The thread is created suspended (StartThread starts it, at one step above normal
// priority where the system allows) and runs Execute until Close or destruction. Idle
// players look at the state every 500 ms. The player never touches widgets: its status
// texts ("Playing(%d)", "Complete", "Ready") go to a callback that the page view forwards
// to the user-interface thread without blocking the player, and the three buttons are
// reached only from the user-interface thread (UpdateButtons).
//
// A subclass's destructor calls EndThread() first, so that its thread body has ended
// before the subclass's members go; the base destructor ends the thread as well.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pages/analysis_context.h" // kJitterDuringCaptureText
#include "rtp/rtp_packet_list.h"

namespace AnalyzerProject {

enum PlayerState : int32_t { PLAYER_PLAYING = 0, PLAYER_READY = 1, PLAYER_PAUSED = 2 };

enum PlayerResult : int32_t { PLAYER_DONE = 0, PLAYER_REFUSED = 1, PLAYER_NO_DEVICE = 3 };

// One of the page's Play, Pause and Stop buttons, as the player sees it.
class PlayerButton {
public:
    virtual ~PlayerButton() = default;
    virtual void SetEnabled(bool enabled) = 0;
};

// The messages of the page's player handling.
inline constexpr const char* kMediaTypeNotSupportedText = " The media-type is not supported !";
inline constexpr const char* kPlayerInitErrorText = " Error in initializing the rtpplayer !";
// A media instance row's status when it is made.
inline constexpr const char* kPlayerReadyStatusText = " Ready ";

class CRTPPlayer {
public:
    using StatusSink = std::function<void(const std::string&)>;

    CRTPPlayer();
    virtual ~CRTPPlayer();
    CRTPPlayer(const CRTPPlayer&) = delete;
    CRTPPlayer& operator=(const CRTPPlayer&) = delete;

    int32_t PayloadType() const { return payloadType_; }
    void SetPayloadType(int32_t type) { payloadType_ = type; }
    int32_t State() const { return state_.load(std::memory_order_acquire); }

    // The stream's packet list (the player never changes it) and how many of its packets
    // to play: the stream's packet count when its media instance was made.
    void SetPackets(const RtpPacketList* packets, size_t count)
    {
        packets_ = packets;
        packetCount_ = count;
    }
    const RtpPacketList* Packets() const { return packets_; }
    size_t PacketCount() const { return packetCount_; }

    // The media instance row's status cell and the page's buttons. Called on the
    // user-interface thread before the first Play.
    void Bind(StatusSink status, PlayerButton* play, PlayerButton* pause, PlayerButton* stop);

    virtual int32_t Open() = 0;
    virtual int32_t Play() = 0;
    virtual int32_t Stop() = 0;
    virtual int32_t Pause() = 0;
    virtual int32_t Resume() = 0;
    // Disables the three buttons, then enables Stop and Pause while playing, Play while
    // ready or paused.
    virtual void UpdateButtons();
    virtual int32_t Close() = 0;

protected:
    // The thread body; it returns when Terminated() turns true.
    virtual void Execute() = 0;

    // Starts the suspended thread (once; later calls do nothing).
    void StartThread();
    // Asks the thread to end and waits for it (any number of times).
    void EndThread();
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    bool ThreadStarted() const { return thread_.joinable(); }
    // Sleeps up to `ms` milliseconds on the player thread; wakes early on EndThread or Wake.
    void IdleWait(int ms);
    void Wake();

    void SetState(int32_t state) { state_.store(state, std::memory_order_release); }
    bool ChangeState(int32_t from, int32_t to)
    {
        return state_.compare_exchange_strong(from, to, std::memory_order_acq_rel);
    }
    // Hands a status text to the row; any thread, never blocks for long.
    void PostStatus(const std::string& text);

private:
    int32_t payloadType_ = 0;
    std::atomic<int32_t> state_{PLAYER_READY};
    const RtpPacketList* packets_ = nullptr;
    size_t packetCount_ = 0;
    StatusSink status_;
    PlayerButton* play_ = nullptr;
    PlayerButton* pause_ = nullptr;
    PlayerButton* stop_ = nullptr;

    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::mutex idleLock_;
    std::condition_variable idle_;
    bool woken_ = false;
};

// Makes the player for a stream's payload type, or null when the type cannot be played
// (the page then shows kMediaTypeNotSupportedText). The program's start-up hands the page
// the factory of the players it has (rtp/players).
using RtpPlayerFactory = std::function<std::unique_ptr<CRTPPlayer>(int32_t payloadType)>;

} // namespace AnalyzerProject
