// Plays a call's stereo audio (interleaved 16-bit, left = caller, right = callee, 8000
// frames a second) through the default SDL audio output, which SDL converts to whatever
// the device takes. No widgets: what the operator should read goes to the status callback.
//
// The device is opened by the first Play and kept until the player goes. A thread of the
// player's own hands the device the audio a slice at a time, keeping about two seconds
// queued, and follows how much has played. Status texts, always from that thread:
// "Playing m:ss / m:ss" each time the played second changes, "Paused m:ss / m:ss",
// "Complete" when all has played, "Ready" after a Stop, "No audio output" when the
// device cannot be opened, "Nothing to play" for an empty recording.
#pragma once

#include <SDL2/SDL_audio.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace AnalyzerProject {

class CallPlayer {
public:
    enum class State { Ready, Playing, Paused };
    using StatusCallback = std::function<void(const std::string&)>;

    static constexpr int kFramesPerSecond = 8000;
    static constexpr size_t kSliceFrames = 1600;  // 200 ms handed over at a time
    static constexpr size_t kAheadFrames = 16000; // at most two seconds queued
    static constexpr int kPollMs = 10;

    explicit CallPlayer(StatusCallback status);
    ~CallPlayer(); // stops, ends the thread, closes the device
    CallPlayer(const CallPlayer&) = delete;
    CallPlayer& operator=(const CallPlayer&) = delete;

    // The recording to play (interleaved left, right); stops what plays. An odd sample
    // count loses its last sample.
    void SetAudio(std::vector<int16_t> stereo);
    // From the start when ready, from where it paused when paused. False when already
    // playing, when there is nothing to play, or when no audio output opens.
    bool Play();
    bool Pause();  // false unless playing
    bool Stop();   // false when ready; back to the start
    State CurrentState() const;
    // Frames the device has taken from the queue since the play started.
    size_t PlayedFrames() const;

private:
    void Run();
    bool OpenDevice(); // under lock_
    void CloseDevice();
    void QueueMore();  // under lock_
    size_t PlayedLocked() const;
    void Post(std::string text); // under lock_: for the thread to report
    std::string Position(size_t frames) const;

    StatusCallback status_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool quit_ = false;
    State state_ = State::Ready;
    std::vector<int16_t> pcm_;
    size_t queuedFrames_ = 0; // handed to the device since the play started
    SDL_AudioDeviceID device_ = 0;
    bool sdlAudio_ = false;
    std::deque<std::string> pending_;
    long shownSecond_ = -1;
    std::thread thread_; // last: starts once everything above is made
};

} // namespace AnalyzerProject
