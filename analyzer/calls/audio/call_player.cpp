#include "calls/audio/call_player.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>

namespace AnalyzerProject {

CallPlayer::CallPlayer(StatusCallback status) : status_(std::move(status)), thread_([this] { Run(); }) {}

CallPlayer::~CallPlayer()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
    CloseDevice();
}

void CallPlayer::SetAudio(std::vector<int16_t> stereo)
{
    Stop();
    stereo.resize(stereo.size() / 2 * 2);
    std::lock_guard<std::mutex> lock(lock_);
    pcm_ = std::move(stereo);
}

bool CallPlayer::OpenDevice()
{
    if (device_ != 0)
        return true;
    // SDL counts the users of its audio subsystem; the RTP page's player is another.
    if (!sdlAudio_) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        sdlAudio_ = true;
    }
    SDL_AudioSpec want{};
    want.freq = kFramesPerSecond;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 256;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0); // opened paused
    return device_ != 0;
}

void CallPlayer::CloseDevice()
{
    std::lock_guard<std::mutex> lock(lock_);
    if (device_ != 0) {
        SDL_ClearQueuedAudio(device_);
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (sdlAudio_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdlAudio_ = false;
    }
}

bool CallPlayer::Play()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (state_ == State::Playing)
            return false;
        if (state_ == State::Ready) {
            if (pcm_.empty()) {
                Post("Nothing to play");
            } else if (!OpenDevice()) {
                Post("No audio output");
            } else {
                SDL_ClearQueuedAudio(device_);
                queuedFrames_ = 0;
                shownSecond_ = -1;
                // Something queued before the device runs, so that it starts with the audio.
                QueueMore();
                state_ = State::Playing;
                SDL_PauseAudioDevice(device_, 0);
            }
        } else {
            state_ = State::Playing;
            shownSecond_ = -1;
            SDL_PauseAudioDevice(device_, 0);
        }
    }
    wake_.notify_all();
    return CurrentState() == State::Playing;
}

bool CallPlayer::Pause()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (state_ != State::Playing)
            return false;
        SDL_PauseAudioDevice(device_, 1); // keeps its queue
        state_ = State::Paused;
        Post("Paused " + Position(PlayedLocked()));
    }
    wake_.notify_all();
    return true;
}

bool CallPlayer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (state_ == State::Ready)
            return false;
        SDL_PauseAudioDevice(device_, 1);
        SDL_ClearQueuedAudio(device_);
        queuedFrames_ = 0;
        state_ = State::Ready;
        Post("Ready");
    }
    wake_.notify_all();
    return true;
}

CallPlayer::State CallPlayer::CurrentState() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return state_;
}

size_t CallPlayer::PlayedFrames() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return PlayedLocked();
}

size_t CallPlayer::PlayedLocked() const
{
    if (device_ == 0)
        return 0;
    const size_t queuedBytes = SDL_GetQueuedAudioSize(device_);
    const size_t waiting = queuedBytes / 4;
    return queuedFrames_ - std::min(waiting, queuedFrames_);
}

void CallPlayer::QueueMore()
{
    const size_t frames = pcm_.size() / 2;
    while (queuedFrames_ < frames && queuedFrames_ - PlayedLocked() < kAheadFrames) {
        const size_t n = std::min(kSliceFrames, frames - queuedFrames_);
        if (SDL_QueueAudio(device_, pcm_.data() + 2 * queuedFrames_, static_cast<Uint32>(n * 4)) != 0)
            break;
        queuedFrames_ += n;
    }
}

void CallPlayer::Post(std::string text) { pending_.push_back(std::move(text)); }

std::string CallPlayer::Position(size_t frames) const
{
    auto clock = [](size_t f) {
        const size_t seconds = f / kFramesPerSecond;
        char text[32];
        std::snprintf(text, sizeof text, "%zu:%02zu", seconds / 60, seconds % 60);
        return std::string(text);
    };
    return clock(frames) + " / " + clock(pcm_.size() / 2);
}

void CallPlayer::Run()
{
    std::unique_lock<std::mutex> lock(lock_);
    while (!quit_) {
        if (state_ == State::Playing) {
            QueueMore();
            const size_t played = PlayedLocked();
            const size_t frames = pcm_.size() / 2;
            if (queuedFrames_ >= frames && played >= frames) {
                // All of it has left the queue for the device.
                SDL_PauseAudioDevice(device_, 1);
                queuedFrames_ = 0;
                state_ = State::Ready;
                Post("Complete");
            } else if (static_cast<long>(played / kFramesPerSecond) != shownSecond_) {
                shownSecond_ = static_cast<long>(played / kFramesPerSecond);
                Post("Playing " + Position(played));
            }
        }
        // Reports go out without the lock: the callback may ask the player things.
        while (!pending_.empty()) {
            const std::string text = std::move(pending_.front());
            pending_.pop_front();
            lock.unlock();
            if (status_)
                status_(text);
            lock.lock();
        }
        if (quit_)
            break;
        if (state_ == State::Playing)
            wake_.wait_for(lock, std::chrono::milliseconds(kPollMs));
        else
            wake_.wait(lock, [this] { return quit_ || state_ == State::Playing || !pending_.empty(); });
    }
}

} // namespace AnalyzerProject
