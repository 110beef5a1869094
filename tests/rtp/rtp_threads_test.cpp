// What other threads see of the RTP Spy page: a stream's packet list read while it grows,
// and the player framework with a test player (state word, operations, buttons, status
// texts, its thread and its end).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtp/rtp_packet_list.h"
#include "rtp/players/rtp_player_factory.h"
#include "rtp/rtp_player.h"

using namespace AnalyzerProject;
using namespace std::chrono_literals;

namespace {

// Checks that RtpPacketList entries keep their addresses while the list grows, that a Cursor stops
// at the count it is given, and that a reader thread can walk the list while its owner appends.
// TestPlayer drives the CRTPPlayer state word from two sides: Play, Pause, Resume, Stop and Close
// change it on the test thread, and Execute, on the player's thread, walks the bound packets and
// moves PLAYING back to READY when a run ends. Button records the last SetEnabled value, Statuses
// collects posted texts under a lock, and WaitFor polls for results the thread produces later.
RTP_Packet Entry(size_t i)
{
    // Every field is derived from i alone, so a reader can check an entry by its index: for i = 3
    // the pointer value is 32, then 3, 15 and 3; the last field wraps at 160, so i = 165 gives 5.
    return {reinterpret_cast<const QvrPacket*>(static_cast<uintptr_t>(i * 8 + 8)), static_cast<int32_t>(i),
            static_cast<int32_t>(i + 12), static_cast<int32_t>(i % 160)};
}

// A player that "plays" by walking its packets, a few per look at the state.
class TestPlayer : public CRTPPlayer {
public:
    // The thread ends here, before the base destructor runs, because Execute writes position_ and
    // checksum, and these members of the derived object are gone by the time the base part is
    // destroyed.
    ~TestPlayer() override { EndThread(); }

    int32_t Open() override
    {
        if (failOpen)
            return PLAYER_NO_DEVICE;
        open_ = true;
        return PLAYER_DONE;
    }
    int32_t Play() override
    {
        if (!open_)
            return PLAYER_REFUSED;
        // Play while paused continues the current run through Resume instead of starting over.
        if (State() == PLAYER_PAUSED)
            return Resume();
        // Only READY moves to PLAYING, so while the thread is still playing this fails and Play is
        // refused; the test therefore accepts either result for a second Play.
        if (!ChangeState(PLAYER_READY, PLAYER_PLAYING))
            return PLAYER_REFUSED;
        // Cleared before the run starts; Execute stores the count only when a run ends.
        position_.store(0);
        StartThread();
        Wake();
        return PLAYER_DONE;
    }
    int32_t Stop() override
    {
        if (!open_ || State() == PLAYER_READY)
            return PLAYER_REFUSED;
        // Setting READY breaks Execute's inner loop, and its later ChangeState from PLAYING then
        // fails, so the thread posts "Ready" rather than "Complete".
        SetState(PLAYER_READY);
        Wake();
        return PLAYER_DONE;
    }
    // Only PLAYING can pause, so a second Pause is refused because the state is already PAUSED.
    int32_t Pause() override { return ChangeState(PLAYER_PLAYING, PLAYER_PAUSED) ? PLAYER_DONE : PLAYER_REFUSED; }
    int32_t Resume() override
    {
        if (!ChangeState(PLAYER_PAUSED, PLAYER_PLAYING))
            return PLAYER_REFUSED;
        Wake();
        return PLAYER_DONE;
    }
    int32_t Close() override
    {
        // Stop first moves the state away from PLAYING, and its refusal when already READY is
        // ignored; EndThread then ends the thread, and clearing open_ last makes any later Play
        // refused.
        Stop();
        EndThread();
        open_ = false;
        return PLAYER_DONE;
    }

    bool failOpen = false;
    // Count of packets walked in the last run, stored when the run ends; atomic because the test
    // reads it from its own thread.
    std::atomic<size_t> position_{0};
    // Sum of the last field over every packet walked, across all runs; two players walking the
    // same entries end with the same sum.
    std::atomic<size_t> checksum{0};

protected:
    void Execute() override
    {
        // Each pass either waits while the state is not PLAYING or plays the bound packets once
        // from the first entry.
        while (!Terminated()) {
            if (State() != PLAYER_PLAYING) {
                IdleWait(500);
                continue;
            }
            // A fresh cursor starts each run at entry 0. Next is given PacketCount, so the run
            // stops at the count bound by SetPackets even after the list has grown, e.g. 200 of
            // 300 entries.
            RtpPacketList::Cursor cursor(*Packets());
            size_t played = 0;
            while (const RTP_Packet* p = cursor.Next(PacketCount())) {
                checksum += static_cast<size_t>(p->payloadLength);
                ++played;
                // With 200 packets this posts Playing(50), Playing(100), Playing(150) and
                // Playing(200); the test looks for the last one.
                if (played % 50 == 0)
                    PostStatus("Playing(" + std::to_string(played) + ")");
                // A pause holds the thread here in short waits and keeps the cursor where it is,
                // so Resume goes on with the next packet.
                while (State() == PLAYER_PAUSED && !Terminated())
                    IdleWait(5);
                if (State() != PLAYER_PLAYING || Terminated())
                    break;
            }
            position_.store(played);
            // This succeeds only while the state is still PLAYING, i.e. no Stop came during the
            // run; after a Stop the state is already READY and the else branch posts "Ready".
            if (ChangeState(PLAYER_PLAYING, PLAYER_READY))
                PostStatus("Complete");
            else
                PostStatus("Ready");
        }
    }

private:
    bool open_ = false;
};

struct Button : PlayerButton {
    bool enabled = true;
    void SetEnabled(bool e) override { enabled = e; }
};

// Texts may be added through the player's status callback while the test thread calls Has, so both
// go through the one mutex.
struct Statuses {
    std::mutex lock;
    std::vector<std::string> texts;
    void Add(const std::string& t)
    {
        std::lock_guard<std::mutex> g(lock);
        texts.push_back(t);
    }
    bool Has(const std::string& t)
    {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& x : texts)
            if (x == t)
                return true;
        return false;
    }
};

// Polls every 10 ms, up to 500 times (about 5 seconds), then checks once more so a result that
// arrives during the last sleep still counts.
template <class F>
bool WaitFor(F done)
{
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

} // namespace

// Addresses taken right after each Append must equal what a cursor returns after all 1000 appends,
// so no entry moves as the list grows.
TEST(RtpPacketList, EntriesStayWhereTheyAreWhileTheListGrows)
{
    RtpPacketList list;
    EXPECT_EQ(list.Size(), 0u);
    RtpPacketList::Cursor empty(list);
    EXPECT_EQ(empty.Next(10), nullptr);
    std::vector<const RTP_Packet*> addresses;
    for (size_t i = 0; i < 1000; ++i) {
        list.Append(Entry(i));
        addresses.push_back(&list.At(i));
    }
    ASSERT_EQ(list.Size(), 1000u);
    RtpPacketList::Cursor cursor(list);
    for (size_t i = 0; i < 1000; ++i) {
        const RTP_Packet* p = cursor.Next(1000);
        ASSERT_EQ(p, addresses[i]) << i;
        EXPECT_EQ(p->rtpOffset, static_cast<int32_t>(i));
    }
    // The limit is above the size, yet the cursor still ends after the 1000 entries that exist.
    EXPECT_EQ(cursor.Next(2000), nullptr);
    // A limit below the size stops a cursor after exactly that many entries: three non-null, then
    // null.
    RtpPacketList::Cursor limited(list);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(limited.Next(3), nullptr);
    EXPECT_EQ(limited.Next(3), nullptr);
    EXPECT_EQ(list.Back().rtpOffset, 999);
}

// The reader snapshots Size, walks exactly that many entries, checks each one against its index,
// and repeats until it has seen all 200000; any mismatch or short walk sets failed.
TEST(RtpPacketList, ReaderWalksWhileTheOwnerAppends)
{
    RtpPacketList list;
    constexpr size_t kTotal = 200000;
    std::atomic<bool> failed{false};
    std::thread reader([&] {
        size_t seen = 0;
        while (seen < kTotal) {
            const size_t n = list.Size();
            RtpPacketList::Cursor cursor(list);
            size_t i = 0;
            while (const RTP_Packet* p = cursor.Next(n)) {
                if (p->rtpOffset != static_cast<int32_t>(i) || p->payloadOffset != static_cast<int32_t>(i + 12))
                    failed = true;
                ++i;
            }
            if (i != n)
                failed = true;
            seen = n;
        }
    });
    for (size_t i = 0; i < kTotal; ++i)
        list.Append(Entry(i));
    reader.join();
    EXPECT_FALSE(failed.load());
}

// Every other payload type from 0 to 127 must yield no player; the texts are compared exactly,
// leading and trailing spaces included.
TEST(RtpPlayer, FactoryPlaysOnlyItsTypes)
{
    // The audio types 0, 3, 8, 18 and the video type 34 have players of their own, tested
    // beside them.
    for (int32_t pt = 0; pt < 128; ++pt)
        if (pt != 0 && pt != 3 && pt != 8 && pt != 18 && pt != 34)
            EXPECT_EQ(CreateRtpPlayer(pt), nullptr) << pt;
    EXPECT_STREQ(kMediaTypeNotSupportedText, " The media-type is not supported !");
    EXPECT_STREQ(kPlayerInitErrorText, " Error in initializing the rtpplayer !");
    EXPECT_STREQ(kJitterDuringCaptureText, "Cannot change jitter buffer during capture.");
    EXPECT_STREQ(kPlayerReadyStatusText, " Ready ");
}

TEST(RtpPlayer, ButtonsFollowTheState)
{
    TestPlayer player;
    Button play, pause, stop;
    player.Bind(nullptr, &play, &pause, &stop);
    EXPECT_EQ(player.State(), PLAYER_READY);
    player.UpdateButtons();
    EXPECT_TRUE(play.enabled);
    EXPECT_FALSE(pause.enabled);
    EXPECT_FALSE(stop.enabled);
    // Refused operations change nothing.
    EXPECT_EQ(player.Play(), PLAYER_REFUSED); // not open
    EXPECT_EQ(player.Stop(), PLAYER_REFUSED);
    EXPECT_EQ(player.Pause(), PLAYER_REFUSED);
    EXPECT_EQ(player.State(), PLAYER_READY);
}

TEST(RtpPlayer, OpenFailureIsReported)
{
    TestPlayer player;
    player.failOpen = true;
    EXPECT_EQ(player.Open(), PLAYER_NO_DEVICE);
}

// The status list and buttons live outside the inner scope so they outlive the player; the
// callback captures statuses by reference, and the final check runs after the destructor has ended
// the thread.
TEST(RtpPlayer, PlaysPausesResumesStopsAndCompletes)
{
    RtpPacketList list;
    for (size_t i = 0; i < 300; ++i)
        list.Append(Entry(i));
    Statuses statuses;
    Button play, pause, stop;
    {
        TestPlayer player;
        player.SetPayloadType(0);
        player.SetPackets(&list, 200); // as many as the stream had when the row was made
        player.Bind([&](const std::string& t) { statuses.Add(t); }, &play, &pause, &stop);
        ASSERT_EQ(player.Open(), PLAYER_DONE);
        ASSERT_EQ(player.Play(), PLAYER_DONE);
        // Refused while the first play runs; when the thread has completed it already, the
        // stream plays once more.
        const int32_t again = player.Play();
        EXPECT_TRUE(again == PLAYER_REFUSED || again == PLAYER_DONE) << again;
        // Playing or already complete: both are allowed by the timing of the test thread.
        EXPECT_TRUE(WaitFor([&] { return statuses.Has("Complete"); }));
        EXPECT_TRUE(WaitFor([&] { return player.State() == PLAYER_READY; }));
        // Either run stops at the bound count of 200 even though the list holds 300, so position_
        // is 200 in both cases.
        EXPECT_EQ(player.position_.load(), 200u);
        EXPECT_TRUE(statuses.Has("Playing(200)"));
        player.UpdateButtons();
        EXPECT_TRUE(play.enabled);
        EXPECT_FALSE(stop.enabled);

        // Pause, buttons, resume through Play, stop.
        ASSERT_EQ(player.Play(), PLAYER_DONE);
        // The thread may already have walked all 200 packets and set READY, so Pause is refused
        // and the branch is skipped; the WaitFor below covers both outcomes.
        if (player.Pause() == PLAYER_DONE) {
            EXPECT_EQ(player.State(), PLAYER_PAUSED);
            player.UpdateButtons();
            EXPECT_TRUE(play.enabled);
            EXPECT_FALSE(pause.enabled);
            EXPECT_EQ(player.Pause(), PLAYER_REFUSED);
            EXPECT_EQ(player.Play(), PLAYER_DONE);
            EXPECT_EQ(player.State(), PLAYER_PLAYING);
            player.UpdateButtons();
            EXPECT_FALSE(play.enabled);
            EXPECT_TRUE(stop.enabled);
            EXPECT_TRUE(pause.enabled);
            EXPECT_EQ(player.Stop(), PLAYER_DONE);
            EXPECT_EQ(player.State(), PLAYER_READY);
        }
        EXPECT_TRUE(WaitFor([&] { return player.State() == PLAYER_READY; }));
        EXPECT_EQ(player.Close(), PLAYER_DONE);
        EXPECT_EQ(player.Play(), PLAYER_REFUSED);
    }
    // Destruction waited for the thread; the statuses stay with the test.
    EXPECT_TRUE(statuses.Has("Complete"));
}

// Odd rounds Close before destroying, even rounds destroy a player that may still be playing;
// twenty rounds vary where the thread is when the destructor ends it.
TEST(RtpPlayer, DestroyingARunningPlayerWaitsForItsThread)
{
    RtpPacketList list;
    for (size_t i = 0; i < 10; ++i)
        list.Append(Entry(i));
    for (int round = 0; round < 20; ++round) {
        auto player = std::make_unique<TestPlayer>();
        player->SetPackets(&list, list.Size());
        ASSERT_EQ(player->Open(), PLAYER_DONE);
        ASSERT_EQ(player->Play(), PLAYER_DONE);
        if (round % 2)
            player->Close();
        player.reset(); // joins; TSan sees no race with the thread's last reads
    }
}

TEST(RtpPlayer, TwoPlayersOnOneStream)
{
    RtpPacketList list;
    for (size_t i = 0; i < 500; ++i)
        list.Append(Entry(i));
    // Both bind a count of 500 before more entries arrive, so each run ends at 500 however far the
    // list grows meanwhile.
    TestPlayer a, b;
    for (TestPlayer* p : {&a, &b}) {
        p->SetPackets(&list, list.Size());
        ASSERT_EQ(p->Open(), PLAYER_DONE);
        ASSERT_EQ(p->Play(), PLAYER_DONE);
    }
    // The owner keeps appending while both read their first 500.
    for (size_t i = 500; i < 5000; ++i)
        list.Append(Entry(i));
    EXPECT_TRUE(WaitFor([&] { return a.State() == PLAYER_READY && b.State() == PLAYER_READY; }));
    EXPECT_EQ(a.position_.load(), 500u);
    EXPECT_EQ(b.position_.load(), 500u);
    // Equal sums show that both players walked the same entries.
    EXPECT_EQ(a.checksum.load(), b.checksum.load());
}
