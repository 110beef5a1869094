#include "rtp/audio/rtpplayer_pcma_pcmu_gsm_g729.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>

namespace AnalyzerProject {

namespace {

// SDL's audio subsystem is shared by every player of the process: started with the first
// open device, stopped with the last closed one. Opening and closing devices go through
// the same lock.
std::mutex g_sdlAudioLock;
int g_sdlAudioUsers = 0;

bool AcquireSdlAudio()
{
    if (g_sdlAudioUsers == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    ++g_sdlAudioUsers;
    return true;
}

void ReleaseSdlAudio()
{
    if (g_sdlAudioUsers > 0 && --g_sdlAudioUsers == 0)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

} // namespace

CRTPPlayer_PCMA_PCMU_GSM_G729::~CRTPPlayer_PCMA_PCMU_GSM_G729()
{
    EndThread();
    Close();
}

int32_t CRTPPlayer_PCMA_PCMU_GSM_G729::Open()
{
    if (IsOpen())
        return PLAYER_REFUSED;
    const int32_t type = PayloadType() & 0xFFFF;
    if (!IsPlayableAudioType(type))
        return PLAYER_REFUSED;
    decoder_ = std::make_unique<RtpAudioDecoder>(static_cast<uint8_t>(type));
    if (!decoder_->Ready())
        return PLAYER_NO_DEVICE;

    std::lock_guard<std::mutex> sdl(g_sdlAudioLock);
    if (!AcquireSdlAudio())
        return PLAYER_NO_DEVICE;
    SDL_AudioSpec want{};
    want.freq = kAudioSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 256; // 32 ms: the device's own buffer, on top of the queue
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts to whatever the device takes.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        ReleaseSdlAudio();
        return PLAYER_NO_DEVICE;
    }
    {
        std::lock_guard<std::mutex> lock(deviceLock_);
        device_ = device; // opened paused
        sdlInitialised_ = true;
    }
    devicePaused_.store(true);
    open_.store(true, std::memory_order_release);
    return PLAYER_DONE;
}

int32_t CRTPPlayer_PCMA_PCMU_GSM_G729::Play()
{
    if (!IsOpen())
        return PLAYER_REFUSED;
    const int32_t state = State();
    if (state == PLAYER_PLAYING)
        return PLAYER_REFUSED;
    if (state == PLAYER_PAUSED)
        return Resume();
    startGeneration_.fetch_add(1, std::memory_order_acq_rel);
    if (!ChangeState(PLAYER_READY, PLAYER_PLAYING))
        return PLAYER_REFUSED;
    DevicePause(false);
    StartThread();
    Wake();
    return PLAYER_DONE;
}

int32_t CRTPPlayer_PCMA_PCMU_GSM_G729::Stop()
{
    if (!IsOpen() || State() == PLAYER_READY)
        return PLAYER_REFUSED;
    SetState(PLAYER_READY);
    Wake();
    return PLAYER_DONE;
}

int32_t CRTPPlayer_PCMA_PCMU_GSM_G729::Pause()
{
    if (!IsOpen())
        return PLAYER_REFUSED;
    int32_t state = State();
    if (state == PLAYER_PAUSED || !DevicePause(true))
        return PLAYER_REFUSED;
    while (state != PLAYER_PAUSED && !ChangeState(state, PLAYER_PAUSED))
        state = State();
    return PLAYER_DONE;
}

int32_t CRTPPlayer_PCMA_PCMU_GSM_G729::Resume()
{
    if (!IsOpen() || State() != PLAYER_PAUSED || !DevicePause(false))
        return PLAYER_REFUSED;
    if (!ChangeState(PLAYER_PAUSED, PLAYER_PLAYING))
        return PLAYER_REFUSED;
    StartThread();
    Wake();
    return PLAYER_DONE;
}

int32_t CRTPPlayer_PCMA_PCMU_GSM_G729::Close()
{
    Stop();
    // The thread notices within one 10 ms poll (or at once when idle) and ends; the device
    // goes only after that, so no call of the thread meets a closed device.
    EndThread();
    bool release = false;
    {
        std::lock_guard<std::mutex> sdl(g_sdlAudioLock);
        std::lock_guard<std::mutex> lock(deviceLock_);
        if (device_ != 0) {
            SDL_ClearQueuedAudio(device_);
            SDL_CloseAudioDevice(device_);
            device_ = 0;
        }
        release = sdlInitialised_;
        sdlInitialised_ = false;
        if (release)
            ReleaseSdlAudio();
    }
    open_.store(false, std::memory_order_release);
    return PLAYER_DONE;
}

// --- the device -----------------------------------------------------------------------

bool CRTPPlayer_PCMA_PCMU_GSM_G729::DeviceQueue(const int16_t* samples, size_t count)
{
    std::lock_guard<std::mutex> lock(deviceLock_);
    return device_ != 0 &&
           SDL_QueueAudio(device_, samples, static_cast<Uint32>(count * sizeof(int16_t))) == 0;
}

bool CRTPPlayer_PCMA_PCMU_GSM_G729::DeviceConsumed(uint64_t& consumed)
{
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (device_ == 0)
        return false;
    const uint64_t remaining = SDL_GetQueuedAudioSize(device_);
    consumed = queuedBytes_ - std::min(remaining, queuedBytes_);
    return true;
}

void CRTPPlayer_PCMA_PCMU_GSM_G729::DeviceClear()
{
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (device_ != 0)
        SDL_ClearQueuedAudio(device_);
}

bool CRTPPlayer_PCMA_PCMU_GSM_G729::DevicePause(bool pause)
{
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (device_ == 0)
        return false;
    SDL_PauseAudioDevice(device_, pause ? 1 : 0);
    devicePaused_.store(pause);
    return true;
}

// --- the player thread ----------------------------------------------------------------

void CRTPPlayer_PCMA_PCMU_GSM_G729::Execute()
{
    total_ = static_cast<uint32_t>(std::min<size_t>(PacketCount(), UINT32_MAX));
    if (!Packets())
        total_ = 0;
    while (!Terminated()) {
        if (State() == PLAYER_READY) {
            IdleWait(kIdleMs);
            continue;
        }
        Step();
    }
}

bool CRTPPlayer_PCMA_PCMU_GSM_G729::StopRequested() const
{
    return State() == PLAYER_READY || startGeneration_.load(std::memory_order_acquire) != seenGeneration_;
}

void CRTPPlayer_PCMA_PCMU_GSM_G729::Step()
{
    const uint32_t generation = startGeneration_.load(std::memory_order_acquire);
    if (generation != seenGeneration_) {
        // A Play from the ready state: from the first packet, whatever was queued before.
        seenGeneration_ = generation;
        written_ = 0;
    }
    if (written_ == 0) {
        DeviceClear();
        queuedBytes_ = 0;
        slotEnd_.fill(0);
        cursor_ = std::make_unique<RtpPacketList::Cursor>(*Packets());
        decoder_->Reset();
    }

    // Fill: the first step of a play queues up to a ring's worth, every later one payload.
    while (written_ < total_) {
        if (!QueuePayload()) {
            ResetOutput(true);
            return;
        }
        if (written_ >= kRingSize)
            break;
    }

    if (written_ >= total_) {
        // Drain: the queued payloads in the order they were written.
        const uint32_t queued = std::min(written_, kRingSize);
        const uint32_t first = written_ < kRingSize ? 0 : written_ % kRingSize;
        for (uint32_t i = 0; i < queued; ++i) {
            const Wait w = WaitPlayed((first + i) % kRingSize);
            if (w == Wait::Ended)
                return;
            if (w == Wait::Stopped || StopRequested()) {
                ResetOutput(true);
                return;
            }
        }
        // Ready before the text, so that whoever sees "Complete" sees the Play button too.
        written_ = 0;
        SetState(PLAYER_READY);
        PostStatus("Complete");
        return;
    }

    // The oldest queued payload has to play before the next goes in.
    const Wait w = WaitPlayed(written_ % kRingSize);
    if (w == Wait::Ended)
        return;
    if (w == Wait::Stopped) {
        ResetOutput(true);
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "Playing(%u)", written_);
    PostStatus(text);
    if (StopRequested())
        ResetOutput(true);
}

bool CRTPPlayer_PCMA_PCMU_GSM_G729::QueuePayload()
{
    pcm_.clear();
    if (const RTP_Packet* p = cursor_->Next(total_))
        decoder_->DecodePacket(*p, pcm_);
    if (!pcm_.empty() && !DeviceQueue(pcm_.data(), pcm_.size()))
        return false;
    queuedBytes_ += pcm_.size() * sizeof(int16_t);
    slotEnd_[written_ % kRingSize] = queuedBytes_;
    ++written_;
    return true;
}

CRTPPlayer_PCMA_PCMU_GSM_G729::Wait CRTPPlayer_PCMA_PCMU_GSM_G729::WaitPlayed(uint32_t slot)
{
    for (;;) {
        if (Terminated())
            return Wait::Ended;
        uint64_t consumed = 0;
        if (!DeviceConsumed(consumed) || consumed >= slotEnd_[slot])
            return Wait::Played; // a closed device has nothing left to play
        // A paused device keeps its queue: a stop then cannot wait for it.
        if (devicePaused_.load() && StopRequested())
            return Wait::Stopped;
        IdleWait(kPollMs);
    }
}

void CRTPPlayer_PCMA_PCMU_GSM_G729::ResetOutput(bool announce)
{
    DeviceClear();
    written_ = 0;
    queuedBytes_ = 0;
    slotEnd_.fill(0);
    cursor_.reset();
    if (announce)
        PostStatus("Ready");
    IdleWait(kIdleMs);
}

} // namespace AnalyzerProject
