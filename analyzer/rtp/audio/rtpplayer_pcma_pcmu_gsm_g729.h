// The audio player of the RTP Spy page: PCMU (0), GSM (3), PCMA (8) and G.729 (18) streams,
// decoded to 16-bit mono PCM at 8000 Hz (audio_decoder.h) and played through the default
// SDL audio output, which SDL converts to whatever the device wants.
//
// The device is opened once by Open and closed by Close. The player thread hands the
// device one payload's PCM at a time and keeps at most 150 payloads queued (three seconds
// of 20 ms packets): the first step of a play queues up to 150, every later step one more
// as soon as the oldest queued payload has played. SDL's queue stands in for the ring of
// output buffers: a payload has "played" once the device has taken all of its samples
// from the queue. "Playing(%d)" counts the payloads handed over, "Complete" ends a play
// that reached the last packet, "Ready" a stopped one. A stop takes effect once the oldest
// queued payload has played (at once while paused); the rest of the queue is dropped.
// Pause and resume pause and restart the device, which then keeps its queue.
//
// The player plays the first N packets of the stream, N being the stream's packet count
// when its thread first runs. Late packets play as silence of their payload's duration;
// packets of another payload type than the stream's are skipped (each still counts as a
// payload handed over, with nothing to play).
#pragma once

#include <SDL2/SDL_audio.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rtp/audio/audio_decoder.h"
#include "rtp/rtp_player.h"

namespace AnalyzerProject {

class CRTPPlayer_PCMA_PCMU_GSM_G729 : public CRTPPlayer {
public:
    static constexpr uint32_t kRingSize = 150;
    static constexpr int kPollMs = 10;
    static constexpr int kIdleMs = 500;

    CRTPPlayer_PCMA_PCMU_GSM_G729() = default;
    ~CRTPPlayer_PCMA_PCMU_GSM_G729() override;

    // 0 done; 1 refused (already open, or not an audio type); 3 no audio output.
    int32_t Open() override;
    int32_t Play() override;
    int32_t Stop() override;
    int32_t Pause() override;
    int32_t Resume() override;
    int32_t Close() override;

    bool IsOpen() const { return open_.load(std::memory_order_acquire); }

protected:
    void Execute() override;

private:
    enum class Wait { Played, Stopped, Ended };

    // Player thread: one step of a play (returns when the play completed, stopped, or needs
    // the next step); the wait for ring slot `slot`; the reset after a stop or a failure.
    void Step();
    bool QueuePayload();
    Wait WaitPlayed(uint32_t slot);
    bool StopRequested() const;
    void ResetOutput(bool announce);

    // The device, guarded so that Close and the player thread never use it at once.
    bool DeviceQueue(const int16_t* samples, size_t count);
    bool DeviceConsumed(uint64_t& consumed);
    void DeviceClear();
    bool DevicePause(bool pause);

    std::mutex deviceLock_;
    SDL_AudioDeviceID device_ = 0;
    bool sdlInitialised_ = false;
    std::atomic<bool> open_{false};
    std::atomic<bool> devicePaused_{true};
    // Raised by every Play from the ready state: the thread restarts from the first packet.
    std::atomic<uint32_t> startGeneration_{0};

    // Player thread only.
    std::unique_ptr<RtpAudioDecoder> decoder_;
    std::unique_ptr<RtpPacketList::Cursor> cursor_;
    std::vector<int16_t> pcm_;
    std::array<uint64_t, kRingSize> slotEnd_{}; // queue byte count once the slot's payload has played
    uint64_t queuedBytes_ = 0;                  // bytes handed to the device since the last start
    uint32_t written_ = 0;                      // payloads handed to the device since the last start
    uint32_t total_ = 0;                        // N
    uint32_t seenGeneration_ = 0;
};

} // namespace AnalyzerProject
