// The call player on SDL's disk audio driver, which writes what the device plays to a
// file: the file holds the recording's frames exactly, with only the driver's silence
// around them (and where the device was paused). Each test runs in a process of its own,
// so the driver chosen through the environment is the test's.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "calls/audio/call_player.h"
#include "capture_file.h"

using namespace AnalyzerProject;
using namespace std::chrono_literals;

namespace {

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
    // Waits until a text starting with `prefix` has come; false after a generous while.
    bool WaitFor(const std::string& prefix, std::chrono::milliseconds timeout = 60s)
    {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const std::string& t : texts_)
                if (t.rfind(prefix, 0) == 0)
                    return true;
            return false;
        });
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
};

// Three seconds of two tones that never touch zero, so that every zero frame in the
// driver's file is the driver's own silence.
std::vector<int16_t> Recording(size_t frames)
{
    std::vector<int16_t> pcm(frames * 2);
    for (size_t n = 0; n < frames; ++n) {
        pcm[2 * n] = static_cast<int16_t>(std::lround(4000 + 2500 * std::sin(2 * M_PI * 1000 * n / 8000.0)));
        pcm[2 * n + 1] = static_cast<int16_t>(std::lround(-4000 + 2500 * std::sin(2 * M_PI * 600 * n / 8000.0)));
    }
    return pcm;
}

// The frames the driver wrote that are not its silence.
std::vector<int16_t> Sounding(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<int16_t> out;
    for (size_t at = 0; at + 3 < b.size(); at += 4) {
        const auto l = static_cast<int16_t>(b[at] | b[at + 1] << 8);
        const auto r = static_cast<int16_t>(b[at + 2] | b[at + 3] << 8);
        if (l != 0 || r != 0) {
            out.push_back(l);
            out.push_back(r);
        }
    }
    return out;
}

class CallPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", output_.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "8", 1); // 8 ms per 32 ms device buffer: four times as fast
    }

    testsupport::TempPath output_{".raw"};
    StatusLog status_;
};

TEST_F(CallPlayerTest, PlaysEveryFrameOnce)
{
    const std::vector<int16_t> pcm = Recording(24'000);
    {
        CallPlayer player([this](const std::string& t) { status_.Add(t); });
        player.SetAudio(pcm);
        ASSERT_TRUE(player.Play());
        EXPECT_FALSE(player.Play());
        ASSERT_TRUE(status_.WaitFor("Complete"));
        EXPECT_EQ(player.CurrentState(), CallPlayer::State::Ready);
        EXPECT_FALSE(player.Stop());
    }
    const std::vector<int16_t> played = Sounding(output_.str());
    ASSERT_EQ(played.size(), pcm.size());
    EXPECT_TRUE(played == pcm);
    const std::vector<std::string> texts = status_.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Playing 0:00 / 0:03");
    EXPECT_EQ(texts.back(), "Complete");
}

TEST_F(CallPlayerTest, PauseKeepsThePlaceAndPlayGoesOn)
{
    const std::vector<int16_t> pcm = Recording(24'000);
    {
        CallPlayer player([this](const std::string& t) { status_.Add(t); });
        player.SetAudio(pcm);
        ASSERT_TRUE(player.Play());
        ASSERT_TRUE(status_.WaitFor("Playing 0:01"));
        ASSERT_TRUE(player.Pause());
        EXPECT_EQ(player.CurrentState(), CallPlayer::State::Paused);
        EXPECT_FALSE(player.Pause());
        ASSERT_TRUE(status_.WaitFor("Paused 0:0"));
        ASSERT_TRUE(player.Play());
        ASSERT_TRUE(status_.WaitFor("Complete"));
    }
    // Nothing lost or played twice across the pause.
    EXPECT_TRUE(Sounding(output_.str()) == pcm);
}

TEST_F(CallPlayerTest, StopGoesBackToTheStart)
{
    const std::vector<int16_t> pcm = Recording(24'000);
    size_t firstRun = 0;
    {
        CallPlayer player([this](const std::string& t) { status_.Add(t); });
        player.SetAudio(pcm);
        ASSERT_TRUE(player.Play());
        ASSERT_TRUE(status_.WaitFor("Playing 0:01"));
        ASSERT_TRUE(player.Stop());
        EXPECT_EQ(player.CurrentState(), CallPlayer::State::Ready);
        ASSERT_TRUE(status_.WaitFor("Ready"));
        firstRun = Sounding(output_.str()).size();
        ASSERT_TRUE(player.Play());
        ASSERT_TRUE(status_.WaitFor("Complete"));
    }
    // A beginning of the recording, then all of it.
    const std::vector<int16_t> played = Sounding(output_.str());
    ASSERT_GE(played.size(), pcm.size());
    const size_t prefix = played.size() - pcm.size();
    EXPECT_GE(prefix, firstRun);
    EXPECT_GT(prefix, 0u);
    EXPECT_LT(prefix, pcm.size());
    EXPECT_TRUE(std::equal(played.begin(), played.begin() + static_cast<long>(prefix), pcm.begin()));
    EXPECT_TRUE(std::equal(played.begin() + static_cast<long>(prefix), played.end(), pcm.begin()));
}

TEST_F(CallPlayerTest, NothingToPlayOrNoOutputIsSaid)
{
    {
        CallPlayer player([this](const std::string& t) { status_.Add(t); });
        EXPECT_FALSE(player.Play());
        EXPECT_TRUE(status_.WaitFor("Nothing to play"));
    }
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    CallPlayer player([this](const std::string& t) { status_.Add(t); });
    player.SetAudio(Recording(800));
    EXPECT_FALSE(player.Play());
    EXPECT_TRUE(status_.WaitFor("No audio output"));
    EXPECT_EQ(player.CurrentState(), CallPlayer::State::Ready);
}

} // namespace
