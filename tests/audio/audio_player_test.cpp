// The audio player on SDL's audio drivers, without a sound card: the disk driver writes
// what the device plays to a file (at the pace of real playback unless told otherwise),
// the dummy driver plays into nothing. Each test runs in a process of its own, so the
// driver chosen through the environment is the test's.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtp/audio/audio_decoder.h"
#include "audio_fixtures.h"
#include "rtp/players/rtp_player_factory.h"
#include "rtp/rtp_player.h"
#include "rtp/audio/rtpplayer_pcma_pcmu_gsm_g729.h"

using namespace AnalyzerProject;
using namespace audiotest;
using namespace std::chrono_literals;

namespace {

// The row's status cell as the player writes it.
class StatusLog {
public:
    void Add(const std::string& text)
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            texts_.push_back(text);
        }
        changed_.notify_all();
    }
    std::vector<std::string> Texts() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return texts_;
    }
    std::string Last() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return texts_.empty() ? std::string() : texts_.back();
    }
    // Waits until `text` has been written; false after `timeout`.
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = 30s)
    {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const std::string& t : texts_)
                if (t == text)
                    return true;
            return false;
        });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(lock_);
        texts_.clear();
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
};

class Button : public PlayerButton {
public:
    void SetEnabled(bool on) override { enabled = on; }
    bool enabled = false;
};

class AudioPlayerTest : public ::testing::Test {
protected:
    // The disk driver writing to a file of this test; `delayMs` per device buffer of 256
    // samples (32 ms of sound), -1 for the pace of real playback.
    void UseDiskDriver(int delayMs = -1)
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", output_.c_str(), 1);
        if (delayMs >= 0)
            setenv("SDL_DISKAUDIODELAY", std::to_string(delayMs).c_str(), 1);
        else
            unsetenv("SDL_DISKAUDIODELAY");
    }
    std::unique_ptr<CRTPPlayer> MakePlayer(uint8_t type, const RtpPacketList& packets, size_t count)
    {
        std::unique_ptr<CRTPPlayer> player = CreateRtpPlayer(type);
        if (!player)
            return player;
        player->SetPackets(&packets, count);
        player->Bind([this](const std::string& t) { status_.Add(t); }, &play_, &pause_, &stop_);
        return player;
    }
    // What the disk driver wrote: 16-bit mono 8000 Hz.
    std::vector<int16_t> Played() const { return ReadS16(output_.str()); }

    testsupport::TempPath output_{".raw"};
    StatusLog status_;
    Button play_, pause_, stop_;
};

// PCMU packets of 160 bytes of a quiet level (the status tests need no real sound).
void AddQuietPackets(MadeStream& made, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        made.Add(0, std::vector<uint8_t>(160, 0xEF));
}

std::vector<std::string> PlayingTexts(uint32_t from, uint32_t to)
{
    std::vector<std::string> texts;
    for (uint32_t n = from; n <= to; ++n)
        texts.push_back("Playing(" + std::to_string(n) + ")");
    return texts;
}

} // namespace

// Each codec's 1 kHz tone stream comes out of the device as a 1 kHz tone, as long as the
// stream lasts.
class ToneThroughDevice : public AudioPlayerTest, public ::testing::WithParamInterface<int> {};

TEST_P(ToneThroughDevice, PlaysAtOneKilohertzForTheStreamsDuration)
{
    const uint8_t type = static_cast<uint8_t>(GetParam());
    const RTP_SSRC_Instance* s = FindStream(type, true);
    ASSERT_NE(s, nullptr);
    UseDiskDriver();
    const size_t count = s->packets.Size();
    {
        std::unique_ptr<CRTPPlayer> player = MakePlayer(type, s->packets, count);
        ASSERT_EQ(player->Open(), PLAYER_DONE);
        ASSERT_EQ(player->Play(), PLAYER_DONE);
        ASSERT_TRUE(status_.WaitFor("Complete"));
        EXPECT_EQ(player->State(), PLAYER_READY);
        EXPECT_EQ(player->Close(), PLAYER_DONE);
    }
    const std::vector<int16_t> played = Played();
    const auto [first, last] = Sounding(played);
    ASSERT_LT(first, last);
    // The stream's duration, give or take the decoders' first and last quiet samples.
    EXPECT_NEAR(static_cast<double>(last - first), count * 160.0, 160.0);
    const double hz = DominantHz(played.data() + first, last - first);
    EXPECT_NEAR(hz, 1000, 20) << hz;
    // Listening by numbers: the tone's share of what was played.
    const double rms = Rms(played.data() + first, last - first);
    const double tone = 2 * std::pow(Magnitude(played.data() + first, last - first, hz), 2);
    std::printf("played %.3f s of a %.3f s stream: %.1f Hz, RMS %.0f, tone to the rest %.1f dB\n",
                static_cast<double>(last - first) / 8000, static_cast<double>(count) * 0.02, hz, rms,
                10 * std::log10(tone / std::max(rms * rms - tone, 1e-9)));
    // Nothing went missing in between: no gap of a packet's length.
    EXPECT_LT(LongestZeroRun(played, first, last).second, 40u);
    // The whole of it equals the decoded stream.
    const std::vector<int16_t> decoded = DecodeStream(type, s->packets, count);
    const auto [dFirst, dLast] = Sounding(decoded);
    ASSERT_EQ(dLast - dFirst, last - first);
    EXPECT_TRUE(std::equal(decoded.begin() + dFirst, decoded.begin() + dLast, played.begin() + first));
}

INSTANTIATE_TEST_SUITE_P(Codecs, ToneThroughDevice, ::testing::Values(0, 3, 8, 18),
                         [](const auto& info) {
                             return std::string(info.param == 0 ? "PCMU" : info.param == 3 ? "GSM"
                                                : info.param == 8 ? "PCMA" : "G729");
                         });

TEST_F(AudioPlayerTest, LatePacketPlaysAsSilenceOfItsLength)
{
    const RTP_SSRC_Instance* s = FindStream(8, true);
    ASSERT_NE(s, nullptr);
    const StreamCopy late(*s, 40, 20);
    UseDiskDriver();
    {
        std::unique_ptr<CRTPPlayer> player = MakePlayer(8, late.list, 40);
        ASSERT_EQ(player->Open(), PLAYER_DONE);
        ASSERT_EQ(player->Play(), PLAYER_DONE);
        ASSERT_TRUE(status_.WaitFor("Complete"));
    }
    const std::vector<int16_t> played = Played();
    const auto [first, last] = Sounding(played);
    EXPECT_NEAR(static_cast<double>(last - first), 40 * 160.0, 2);
    const auto [at, length] = LongestZeroRun(played, first, last);
    EXPECT_GE(length, 160u); // a sample next to it may happen to be 0
    EXPECT_LE(length, 164u);
    EXPECT_NEAR(static_cast<double>(at - first), 20 * 160.0, 4);
}

TEST_F(AudioPlayerTest, HundredPacketsAreQueuedAtOnceThenComplete)
{
    MadeStream made;
    AddQuietPackets(made, 100);
    UseDiskDriver(4);
    std::unique_ptr<CRTPPlayer> player = MakePlayer(0, made.list, 100);
    ASSERT_EQ(player->Open(), PLAYER_DONE);
    player->UpdateButtons();
    EXPECT_TRUE(play_.enabled);
    EXPECT_FALSE(stop_.enabled);
    ASSERT_EQ(player->Play(), PLAYER_DONE);
    EXPECT_EQ(player->Play(), PLAYER_REFUSED);
    player->UpdateButtons();
    EXPECT_FALSE(play_.enabled);
    EXPECT_TRUE(stop_.enabled);
    EXPECT_TRUE(pause_.enabled);
    ASSERT_TRUE(status_.WaitFor("Complete"));
    EXPECT_EQ(status_.Texts(), std::vector<std::string>{"Complete"});
    EXPECT_EQ(player->State(), PLAYER_READY);
}

TEST_F(AudioPlayerTest, FourHundredPacketsCountFrom150To399ThenComplete)
{
    MadeStream made;
    AddQuietPackets(made, 400);
    UseDiskDriver(2);
    std::unique_ptr<CRTPPlayer> player = MakePlayer(0, made.list, 400);
    ASSERT_EQ(player->Open(), PLAYER_DONE);
    ASSERT_EQ(player->Play(), PLAYER_DONE);
    ASSERT_TRUE(status_.WaitFor("Complete"));
    std::vector<std::string> want = PlayingTexts(150, 399);
    want.push_back("Complete");
    EXPECT_EQ(status_.Texts(), want);
}

TEST_F(AudioPlayerTest, OnlyThePacketsOfTheCountArePlayed)
{
    MadeStream made;
    AddQuietPackets(made, 30);
    UseDiskDriver(2);
    {
        std::unique_ptr<CRTPPlayer> player = MakePlayer(0, made.list, 20);
        ASSERT_EQ(player->Open(), PLAYER_DONE);
        ASSERT_EQ(player->Play(), PLAYER_DONE);
        ASSERT_TRUE(status_.WaitFor("Complete"));
    }
    const std::vector<int16_t> played = Played();
    const auto [first, last] = Sounding(played);
    EXPECT_EQ(last - first, 20u * 160);
}

TEST_F(AudioPlayerTest, PauseThenPlayContinuesWhereItWas)
{
    MadeStream made;
    AddQuietPackets(made, 250);
    UseDiskDriver(8);
    std::unique_ptr<CRTPPlayer> player = MakePlayer(0, made.list, 250);
    ASSERT_EQ(player->Open(), PLAYER_DONE);
    ASSERT_EQ(player->Play(), PLAYER_DONE);
    ASSERT_TRUE(status_.WaitFor("Playing(160)"));
    ASSERT_EQ(player->Pause(), PLAYER_DONE);
    EXPECT_EQ(player->State(), PLAYER_PAUSED);
    EXPECT_EQ(player->Pause(), PLAYER_REFUSED);
    player->UpdateButtons();
    EXPECT_TRUE(play_.enabled);
    EXPECT_FALSE(pause_.enabled);
    std::this_thread::sleep_for(150ms);
    const size_t heldAt = status_.Texts().size();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(status_.Texts().size(), heldAt); // the device holds its queue
    ASSERT_EQ(player->Play(), PLAYER_DONE);    // Play resumes
    EXPECT_EQ(player->State(), PLAYER_PLAYING);
    ASSERT_TRUE(status_.WaitFor("Complete"));
    std::vector<std::string> want = PlayingTexts(150, 249);
    want.push_back("Complete");
    EXPECT_EQ(status_.Texts(), want);
}

TEST_F(AudioPlayerTest, StopWhilePlayingEndsWithReady)
{
    MadeStream made;
    AddQuietPackets(made, 400);
    UseDiskDriver(8);
    std::unique_ptr<CRTPPlayer> player = MakePlayer(0, made.list, 400);
    ASSERT_EQ(player->Open(), PLAYER_DONE);
    EXPECT_EQ(player->Stop(), PLAYER_REFUSED); // ready
    ASSERT_EQ(player->Play(), PLAYER_DONE);
    ASSERT_TRUE(status_.WaitFor("Playing(155)"));
    ASSERT_EQ(player->Stop(), PLAYER_DONE);
    EXPECT_EQ(player->State(), PLAYER_READY);
    ASSERT_TRUE(status_.WaitFor("Ready", 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(status_.Last(), "Ready");
    const std::vector<std::string> texts = status_.Texts();
    EXPECT_LE(texts.size(), 20u); // at most the payload in hand played on
    for (const std::string& t : texts)
        EXPECT_NE(t, "Complete");

    // A stop while paused needs no playing at all.
    status_.Clear();
    ASSERT_EQ(player->Play(), PLAYER_DONE);
    ASSERT_TRUE(status_.WaitFor("Playing(150)"));
    ASSERT_EQ(player->Pause(), PLAYER_DONE);
    ASSERT_EQ(player->Stop(), PLAYER_DONE);
    ASSERT_TRUE(status_.WaitFor("Ready", 5s));
    EXPECT_EQ(player->State(), PLAYER_READY);
}

TEST_F(AudioPlayerTest, PlayAgainAfterCompleteStartsFromTheFirstPacket)
{
    const RTP_SSRC_Instance* s = FindStream(0, true);
    ASSERT_NE(s, nullptr);
    const size_t count = std::min<size_t>(s->packets.Size(), 100);
    UseDiskDriver(4);
    {
        std::unique_ptr<CRTPPlayer> player = MakePlayer(0, s->packets, count);
        ASSERT_EQ(player->Open(), PLAYER_DONE);
        ASSERT_EQ(player->Play(), PLAYER_DONE);
        ASSERT_TRUE(status_.WaitFor("Complete"));
        status_.Clear();
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(player->Play(), PLAYER_DONE);
        ASSERT_TRUE(status_.WaitFor("Complete"));
        EXPECT_EQ(status_.Texts(), std::vector<std::string>{"Complete"});
    }
    // The device played the stream twice over: the tone, a pause, the tone again.
    const std::vector<int16_t> played = Played();
    const auto [first, last] = Sounding(played);
    const auto [gapAt, gap] = LongestZeroRun(played, first, last);
    ASSERT_GT(gap, 160u);
    EXPECT_EQ(gapAt - first, count * 160);
    EXPECT_EQ(last - (gapAt + gap), count * 160);
    EXPECT_TRUE(std::equal(played.begin() + first, played.begin() + gapAt, played.begin() + gapAt + gap));
}

TEST_F(AudioPlayerTest, CloseWhileTheThreadWaitsDoesNoHarm)
{
    MadeStream made;
    AddQuietPackets(made, 400);
    UseDiskDriver();
    std::unique_ptr<CRTPPlayer> player = MakePlayer(0, made.list, 400);
    ASSERT_EQ(player->Open(), PLAYER_DONE);
    ASSERT_EQ(player->Play(), PLAYER_DONE);
    ASSERT_TRUE(status_.WaitFor("Playing(150)"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(player->Close(), PLAYER_DONE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(player->State(), PLAYER_READY);
    EXPECT_EQ(player->Play(), PLAYER_REFUSED);
    EXPECT_EQ(player->Stop(), PLAYER_REFUSED);
    EXPECT_EQ(player->Pause(), PLAYER_REFUSED);
    EXPECT_EQ(player->Close(), PLAYER_DONE); // twice: nothing left to do
    player.reset();

    // Idle (after its play) and never played.
    MadeStream few;
    AddQuietPackets(few, 5);
    std::unique_ptr<CRTPPlayer> idle = MakePlayer(0, few.list, 5);
    ASSERT_EQ(idle->Open(), PLAYER_DONE);
    ASSERT_EQ(idle->Play(), PLAYER_DONE);
    ASSERT_TRUE(status_.WaitFor("Complete"));
    EXPECT_EQ(idle->Close(), PLAYER_DONE);
    std::unique_ptr<CRTPPlayer> unused = MakePlayer(0, few.list, 5);
    ASSERT_EQ(unused->Open(), PLAYER_DONE);
    EXPECT_EQ(unused->Close(), PLAYER_DONE);
    std::unique_ptr<CRTPPlayer> destroyedPlaying = MakePlayer(0, made.list, 400);
    ASSERT_EQ(destroyedPlaying->Open(), PLAYER_DONE);
    ASSERT_EQ(destroyedPlaying->Play(), PLAYER_DONE);
    destroyedPlaying.reset(); // the destructor stops, ends the thread and closes
}

TEST_F(AudioPlayerTest, DeviceThatCannotBeOpenedFailsOpen)
{
    MadeStream made;
    AddQuietPackets(made, 5);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/nonexistent-folder/corvane/out.raw", 1);
    std::unique_ptr<CRTPPlayer> player = MakePlayer(0, made.list, 5);
    EXPECT_EQ(player->Open(), PLAYER_NO_DEVICE);
    EXPECT_EQ(player->Play(), PLAYER_REFUSED);
    EXPECT_EQ(player->Close(), PLAYER_DONE);
    // The page shows this and makes no row.
    EXPECT_STREQ(kPlayerInitErrorText, " Error in initializing the rtpplayer !");

    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    std::unique_ptr<CRTPPlayer> second = MakePlayer(3, made.list, 5);
    EXPECT_EQ(second->Open(), PLAYER_NO_DEVICE);
}

TEST_F(AudioPlayerTest, OpenTwiceIsRefused)
{
    MadeStream made;
    AddQuietPackets(made, 5);
    UseDiskDriver(2);
    std::unique_ptr<CRTPPlayer> player = MakePlayer(18, made.list, 5);
    ASSERT_EQ(player->Open(), PLAYER_DONE);
    EXPECT_EQ(player->Open(), PLAYER_REFUSED);
}

// Without any sound card the dummy driver plays into nothing, at the pace of real
// playback: the play ends, nothing waits for ever.
TEST_F(AudioPlayerTest, DummyDriverPlaysToTheEnd)
{
    MadeStream made;
    AddQuietPackets(made, 25);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::unique_ptr<CRTPPlayer> player = MakePlayer(0, made.list, 25);
    ASSERT_EQ(player->Open(), PLAYER_DONE);
    ASSERT_EQ(player->Play(), PLAYER_DONE);
    EXPECT_TRUE(status_.WaitFor("Complete", 10s));
}

// SDL's disk and dummy drivers have one output device, which one player holds from Open
// to Close (desktop sound servers give every player a device of its own): a second
// media instance gets it once the first is closed.
TEST_F(AudioPlayerTest, ClosedPlayerLeavesTheDeviceToTheNext)
{
    MadeStream made;
    AddQuietPackets(made, 10);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<CRTPPlayer> player = MakePlayer(0, made.list, 10);
        ASSERT_EQ(player->Open(), PLAYER_DONE) << i;
        std::unique_ptr<CRTPPlayer> second = MakePlayer(8, made.list, 10);
        EXPECT_EQ(second->Open(), PLAYER_NO_DEVICE);
        second.reset();
        status_.Clear();
        ASSERT_EQ(player->Play(), PLAYER_DONE);
        ASSERT_TRUE(status_.WaitFor("Complete", 10s));
        EXPECT_EQ(player->Close(), PLAYER_DONE);
    }
}
