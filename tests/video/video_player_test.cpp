// The H.263 player of the RTP Spy page: its progress count and state machine, the
// temporary capture file it writes through the capture session, and the engines it starts.
// A small shell script stands in for the engine: it records its arguments and ends (or
// waits for a gate file), so no window opens.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <pcap/pcap.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_file.h"
#include "frame_builder.h"
#include "rtp_packet.h"
#include "capture/packet_process.h"
#include "rtp/players/rtp_player_factory.h"
#include "rtp/rtp_player.h"
#include "rtp/rtp_spy_logic.h"
#include "rtp/video/rtpplayer_h263.h"
#include "platform/child_process.h"
#include "platform/temp_folders.h"

using namespace AnalyzerProject;
using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::Ipv4;
using testsupport::Rtp;

namespace {

const Ipv4 kSrc{10, 0, 0, 1};
const Ipv4 kDst{10, 0, 0, 2};

bool FileExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadAll(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

template <class F>
bool WaitFor(F done, std::chrono::seconds limit = 60s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A stand-in for corvane-video in a folder of its own: each run appends one line to the
// log, "<argument count> [arg]...", then " file" when its input is a non-empty file, waits
// while the gate file exists, and then runs `ending` (ends with code 0 when it is empty).
class FakeEngine {
public:
    explicit FakeEngine(const std::string& ending = {})
    {
        path_ = dir_.filePath("corvane-video").toStdString();
        log_ = dir_.filePath("engine.log").toStdString();
        gate_ = dir_.filePath("gate").toStdString();
        std::ofstream script(path_);
        script << "#!/bin/sh\n"
               << "{ printf '%s' \"$#\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done;"
               << " if [ -s \"$3\" ]; then printf ' file'; fi; printf '\\n'; } >> '" << log_ << "'\n"
               << "while [ -e '" << gate_ << "' ]; do sleep 0.01; done\n"
               << ending << "\n";
        script.close();
        chmod(path_.c_str(), 0755);
        CRTPPlayer_H263::SetEnginePath(QString::fromStdString(path_));
    }
    ~FakeEngine() { CRTPPlayer_H263::SetEnginePath(QString()); }

    std::vector<std::string> Runs() const { return Lines(log_); }
    bool WaitForRuns(size_t n) const
    {
        return WaitFor([&] { return Runs().size() >= n; });
    }
    void CloseGate() const { std::ofstream(gate_).put('x'); }
    void OpenGate() const { unlink(gate_.c_str()); }
    const std::string& Path() const { return path_; }

private:
    QTemporaryDir dir_;
    std::string path_, log_, gate_;
};

// The status texts of a row, in order. With `keepAll` false only the count and the last
// one are kept (for very long counts).
class Statuses {
public:
    explicit Statuses(bool keepAll = true) : keepAll_(keepAll) {}

    CRTPPlayer::StatusSink Sink()
    {
        return [this](const std::string& text) {
            std::lock_guard<std::mutex> g(lock_);
            if (keepAll_)
                texts_.push_back(text);
            last_ = text;
            ++count_;
            changed_.notify_all();
        };
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> g(lock_);
        return texts_;
    }
    std::string Last()
    {
        std::lock_guard<std::mutex> g(lock_);
        return last_;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock_);
        return count_;
    }
    bool WaitForText(const std::string& text, size_t after = 0)
    {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, 60s, [&] { return count_ > after && last_ == text; });
    }
    bool WaitForCount(size_t n)
    {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, 60s, [&] { return count_ >= n; });
    }

private:
    bool keepAll_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    std::string last_;
    size_t count_ = 0;
};

// A list of `n` entries for the count alone (the player reads no entry after Initialize).
RtpPacketList& EmptyEntries(size_t n)
{
    static RtpPacketList list;
    static const QvrPacket none{};
    while (list.Size() < n)
        list.Append({&none, 42, 54, 100});
    return list;
}

// A capture-file session whose file holds an H.263 stream (payload type 34, SSRC 0x263,
// to 10.0.0.2:40000) interleaved with a PCMU stream to the same port, an unrelated UDP
// datagram now and then, and one H.263 packet that comes late (a filler in the stream's
// list); the RTP Spy logic has seen every stored packet.
struct VideoCall {
    static constexpr uint32_t kVideoSsrc = 0x263;
    static constexpr size_t kVideoPackets = 40;
    static constexpr size_t kLatePacket = 25;

    testsupport::TempPath file;
    CPacketCapture session;
    SdpEndpoints endpoints;
    RtpSpyLogic logic{endpoints};
    RTP_SSRC_Instance* video = nullptr;

    VideoCall()
    {
        {
            testsupport::CaptureFileWriter writer(file.str());
            uint64_t us = 1000000000ull;
            for (size_t i = 0; i < kVideoPackets; ++i) {
                if (i == kLatePacket)
                    us += 300000; // beyond the 100 ms jitter buffer
                const auto sec = static_cast<uint32_t>(us / 1000000), usec = static_cast<uint32_t>(us % 1000000);
                writer.add(testsupport::udpFrame(kSrc, 30000, kDst, 40000,
                                                 Rtp(34, static_cast<uint16_t>(i), static_cast<uint32_t>(i / 3 * 3600),
                                                     kVideoSsrc, 200 + i, i % 3 == 2, static_cast<uint8_t>(i))),
                           sec, usec);
                writer.add(testsupport::udpFrame(kSrc, 30002, kDst, 40000,
                                                 Rtp(0, static_cast<uint16_t>(i), static_cast<uint32_t>(i * 160), 0x711,
                                                     160, false, 0xFF)),
                           sec, usec + 10);
                if (i % 7 == 0)
                    writer.add(testsupport::udpFrame(kSrc, 5353, kDst, 5353, testsupport::filler(30)), sec, usec + 20);
                us += 20000;
            }
        }
        if (!session.Open(file.c_str(), nullptr))
            return;
        WaitFor([&] { return !session.IsReading(); });
        endpoints.Add("10.0.0.2:40000");
        for (uint32_t i = 0; i < session.PacketCount(); ++i)
            logic.Deliver(*session.GetPacket(i));
        video = logic.FindStream("10.0.0.2:40000", kVideoSsrc);
    }
};

struct Record {
    long sec, usec;
    uint32_t length;
    std::string bytes;
};

std::vector<Record> ReadCapture(const std::string& path, int* linkType = nullptr)
{
    std::vector<Record> records;
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path.c_str(), error);
    if (!p)
        return records;
    if (linkType)
        *linkType = pcap_datalink(p);
    pcap_pkthdr* header;
    const u_char* bytes;
    while (pcap_next_ex(p, &header, &bytes) == 1)
        records.push_back({static_cast<long>(header->ts.tv_sec), static_cast<long>(header->ts.tv_usec), header->len,
                           std::string(reinterpret_cast<const char*>(bytes), header->caplen)});
    pcap_close(p);
    return records;
}

} // namespace

TEST(VideoPlayer, FactoryGivesItForPayloadType34)
{
    std::unique_ptr<CRTPPlayer> player = CreateRtpPlayer(34);
    ASSERT_NE(player, nullptr);
    EXPECT_NE(dynamic_cast<CRTPPlayer_H263*>(player.get()), nullptr);
    EXPECT_EQ(player->PayloadType(), 34);
    EXPECT_EQ(player->State(), PLAYER_READY);
    EXPECT_EQ(CreateRtpPlayer(35), nullptr);
    EXPECT_EQ(CreateRtpPlayer(96), nullptr);
}

TEST(VideoPlayer, EnginePathIsBesideTheProgramUnlessSet)
{
    const QString beside = CRTPPlayer_H263::EnginePath();
    EXPECT_TRUE(beside.endsWith("/corvane-video")) << beside.toStdString();
    CRTPPlayer_H263::SetEnginePath("/somewhere/else");
    EXPECT_EQ(CRTPPlayer_H263::EnginePath(), "/somewhere/else");
    CRTPPlayer_H263::SetEnginePath(QString());
    EXPECT_EQ(CRTPPlayer_H263::EnginePath(), beside);
}

TEST(VideoPlayer, RefusedWhileNotOpen)
{
    CRTPPlayer_H263 player;
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(player.Play(), PLAYER_REFUSED);
    EXPECT_EQ(player.Stop(), PLAYER_REFUSED);
    EXPECT_EQ(player.Pause(), PLAYER_REFUSED);
    EXPECT_EQ(player.State(), PLAYER_READY);
    EXPECT_EQ(player.TemporaryFileName(), "");
}

// 50 packets: no "Playing" text at all; "Complete" once the count has slept 10 ms per
// packet; one engine.
TEST(VideoPlayer, ShortStreamShowsOnlyComplete)
{
    FakeEngine engine;
    Statuses statuses;
    CRTPPlayer_H263 player;
    player.SetPackets(&EmptyEntries(50), 50);
    player.Bind(statuses.Sink(), nullptr, nullptr, nullptr);
    ASSERT_EQ(player.Open(), PLAYER_DONE);
    ASSERT_EQ(player.Play(), PLAYER_DONE);
    EXPECT_EQ(player.State(), PLAYER_PLAYING);
    EXPECT_EQ(player.Play(), PLAYER_REFUSED);
    ASSERT_TRUE(statuses.WaitForText("Complete"));
    EXPECT_EQ(statuses.Texts(), std::vector<std::string>{"Complete"});
    EXPECT_TRUE(WaitFor([&] { return player.State() == PLAYER_READY; }));
    EXPECT_EQ(player.EnginesStarted(), 1u);
    ASSERT_TRUE(engine.WaitForRuns(1));
    EXPECT_EQ(player.Stop(), PLAYER_REFUSED);
    EXPECT_EQ(player.Close(), PLAYER_DONE);
}

// 1000 packets: "Playing(100)", then every count up to "Playing(999)", then "Complete".
TEST(VideoPlayer, LongStreamCountsOnePacketPerStepBeyondTheFirstHundred)
{
    FakeEngine engine;
    Statuses statuses;
    CRTPPlayer_H263 player;
    player.SetPackets(&EmptyEntries(1000), 1000);
    player.Bind(statuses.Sink(), nullptr, nullptr, nullptr);
    ASSERT_EQ(player.Open(), PLAYER_DONE);
    ASSERT_EQ(player.Play(), PLAYER_DONE);
    ASSERT_TRUE(statuses.WaitForText("Complete"));
    std::vector<std::string> expected;
    for (int i = 100; i <= 999; ++i)
        expected.push_back("Playing(" + std::to_string(i) + ")");
    expected.push_back("Complete");
    EXPECT_EQ(statuses.Texts(), expected);
    EXPECT_TRUE(WaitFor([&] { return player.State() == PLAYER_READY; }));
    EXPECT_EQ(player.EnginesStarted(), 1u);

    // Play again: the count starts over, with another engine.
    ASSERT_EQ(player.Play(), PLAYER_DONE);
    ASSERT_TRUE(statuses.WaitForText("Complete", expected.size()));
    const std::vector<std::string> texts = statuses.Texts();
    ASSERT_EQ(texts.size(), 2 * expected.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<long>(expected.size()), texts.end()), expected);
    EXPECT_EQ(player.EnginesStarted(), 2u);
    ASSERT_TRUE(engine.WaitForRuns(2));
}

// Pause and resume touch neither the engine nor the count; Stop shows "Ready"; the next
// Play starts another engine.
TEST(VideoPlayer, PauseChangesOnlyThePlayer)
{
    FakeEngine engine;
    engine.CloseGate(); // the engine keeps running
    Statuses statuses(false);
    CRTPPlayer_H263 player;
    constexpr size_t kHuge = 2000000000; // a count that does not end during the test
    player.SetPackets(&EmptyEntries(1), kHuge);
    player.Bind(statuses.Sink(), nullptr, nullptr, nullptr);
    ASSERT_EQ(player.Open(), PLAYER_DONE);
    ASSERT_EQ(player.Play(), PLAYER_DONE);
    ASSERT_TRUE(statuses.WaitForCount(10));
    ASSERT_TRUE(engine.WaitForRuns(1));

    EXPECT_EQ(player.Pause(), PLAYER_DONE);
    EXPECT_EQ(player.State(), PLAYER_PAUSED);
    EXPECT_EQ(player.Pause(), PLAYER_DONE); // stays paused
    EXPECT_EQ(player.State(), PLAYER_PAUSED);
    // The count goes on while paused, as the engine's pictures do.
    const size_t paused = statuses.Count();
    ASSERT_TRUE(statuses.WaitForCount(paused + 10));
    EXPECT_EQ(player.State(), PLAYER_PAUSED);

    // Play from paused resumes: no new engine, the count is not reset.
    const std::string before = statuses.Last();
    EXPECT_EQ(player.Play(), PLAYER_DONE);
    EXPECT_EQ(player.State(), PLAYER_PLAYING);
    ASSERT_TRUE(statuses.WaitForCount(statuses.Count() + 10));
    const std::string after = statuses.Last();
    ASSERT_EQ(after.rfind("Playing(", 0), 0u) << after;
    EXPECT_GT(std::stoul(after.substr(8)), std::stoul(before.substr(8)));
    EXPECT_EQ(player.EnginesStarted(), 1u);

    // Pause, then Stop from paused: "Ready".
    EXPECT_EQ(player.Pause(), PLAYER_DONE);
    EXPECT_EQ(player.Stop(), PLAYER_DONE);
    EXPECT_EQ(player.State(), PLAYER_READY);
    ASSERT_TRUE(statuses.WaitForText("Ready"));
    EXPECT_EQ(player.Pause(), PLAYER_REFUSED); // nothing to pause
    EXPECT_EQ(player.State(), PLAYER_READY);

    // A new play: a second engine, the count from the start.
    const size_t stopped = statuses.Count();
    EXPECT_EQ(player.Play(), PLAYER_DONE);
    ASSERT_TRUE(statuses.WaitForCount(stopped + 1));
    EXPECT_TRUE(engine.WaitForRuns(2));
    EXPECT_EQ(player.EnginesStarted(), 2u);
    EXPECT_EQ(player.Stop(), PLAYER_DONE);
    ASSERT_TRUE(statuses.WaitForText("Ready", stopped));
    engine.OpenGate();
    EXPECT_EQ(player.Close(), PLAYER_DONE);
}

TEST(VideoPlayer, ButtonsFollowTheState)
{
    struct Button : PlayerButton {
        bool enabled = true;
        void SetEnabled(bool e) override { enabled = e; }
    } play, pause, stop;
    FakeEngine engine;
    engine.CloseGate();
    CRTPPlayer_H263 player;
    player.SetPackets(&EmptyEntries(1), 2000000000);
    player.Bind(nullptr, &play, &pause, &stop);
    ASSERT_EQ(player.Open(), PLAYER_DONE);
    player.UpdateButtons();
    EXPECT_TRUE(play.enabled);
    EXPECT_FALSE(pause.enabled);
    EXPECT_FALSE(stop.enabled);
    ASSERT_EQ(player.Play(), PLAYER_DONE);
    player.UpdateButtons();
    EXPECT_FALSE(play.enabled);
    EXPECT_TRUE(pause.enabled);
    EXPECT_TRUE(stop.enabled);
    ASSERT_EQ(player.Pause(), PLAYER_DONE);
    player.UpdateButtons();
    EXPECT_TRUE(play.enabled);
    EXPECT_FALSE(pause.enabled);
    EXPECT_FALSE(stop.enabled);
    engine.OpenGate();
    // Destroyed while counting: the thread ends first.
}

// The temporary file holds exactly the stream's packet records (the filler's included), in
// the list's order, with their capture times; Close removes it.
TEST(VideoPlayer, TemporaryFileHoldsTheStreamAndGoesWithClose)
{
    FakeEngine engine;
    VideoCall call;
    ASSERT_NE(call.video, nullptr);
    ASSERT_EQ(call.video->payloadType, 34);
    const RtpPacketList& list = call.video->packets;
    ASSERT_EQ(list.Size(), VideoCall::kVideoPackets);
    // Some record to compare against is a filler, not in the session's store.
    const QvrPacket* filler = list.At(VideoCall::kLatePacket).packet;
    bool fillerStored = false;
    for (uint32_t i = 0; i < call.session.PacketCount(); ++i)
        fillerStored = fillerStored || call.session.GetPacket(i) == filler;
    ASSERT_FALSE(fillerStored);

    std::unique_ptr<CRTPPlayer> made = CreateRtpPlayer(34);
    auto& player = dynamic_cast<CRTPPlayer_H263&>(*made);
    player.SetPackets(&list, list.Size());
    ASSERT_EQ(InitializeVideoPlayer(player, call.session), PLAYER_DONE);
    EXPECT_TRUE(player.IsOpen());
    EXPECT_EQ(player.Initialize(call.session), PLAYER_REFUSED); // once
    const std::string name = player.TemporaryFileName();
    ASSERT_TRUE(FileExists(name));
    EXPECT_EQ(name.rfind(QDir::tempPath().toStdString() + "/", 0), 0u) << name;
    // In a folder of its own that only this user can enter.
    const std::string folder = name.substr(0, name.rfind('/'));
    EXPECT_NE(folder, QDir::tempPath().toStdString());
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    int linkType = -1;
    const std::vector<Record> records = ReadCapture(name, &linkType);
    EXPECT_EQ(linkType, DLT_EN10MB);
    ASSERT_EQ(records.size(), list.Size());
    for (size_t i = 0; i < records.size(); ++i) {
        const QvrPacket* p = list.At(i).packet;
        EXPECT_EQ(records[i].sec, static_cast<long>(p->ts_sec)) << i;
        EXPECT_EQ(records[i].usec, static_cast<long>(p->ts_usec)) << i;
        EXPECT_EQ(records[i].length, p->length) << i;
        EXPECT_EQ(records[i].bytes, std::string(reinterpret_cast<const char*>(p->data), p->length)) << i;
    }
    // The late packet went in as its filler: payload bytes 0xF0.
    const RTP_Packet late = list.At(VideoCall::kLatePacket);
    EXPECT_EQ(records[VideoCall::kLatePacket].bytes.substr(static_cast<size_t>(late.payloadOffset)),
              std::string(static_cast<size_t>(late.payloadLength), '\xF0'));

    // Never played: Close removes the file at once.
    EXPECT_EQ(player.Close(), PLAYER_DONE);
    EXPECT_FALSE(FileExists(name));
    EXPECT_FALSE(FileExists(folder));
    EXPECT_EQ(player.TemporaryFileName(), "");
    EXPECT_EQ(player.Play(), PLAYER_REFUSED);
    EXPECT_EQ(engine.Runs().size(), 0u);
}

// Each first Play starts its own engine, both on the same file, with the engine's four
// arguments; the file goes once the player is closed and the engines have ended.
TEST(VideoPlayer, SecondPlayStartsASecondEngineOnTheSameFile)
{
    FakeEngine engine;
    VideoCall call;
    ASSERT_NE(call.video, nullptr);
    Statuses statuses;
    std::string name;
    {
        CRTPPlayer_H263 player;
        player.SetPackets(&call.video->packets, call.video->packets.Size());
        player.Bind(statuses.Sink(), nullptr, nullptr, nullptr);
        ASSERT_EQ(player.Initialize(call.session), PLAYER_DONE);
        name = player.TemporaryFileName();
        ASSERT_EQ(player.Play(), PLAYER_DONE);
        ASSERT_TRUE(statuses.WaitForText("Complete"));
        ASSERT_TRUE(WaitFor([&] { return player.State() == PLAYER_READY; }));
        ASSERT_EQ(player.Play(), PLAYER_DONE);
        ASSERT_TRUE(statuses.WaitForText("Complete", 1));
        ASSERT_TRUE(engine.WaitForRuns(2));
        EXPECT_EQ(player.EnginesStarted(), 2u);
        // Destroyed without Close.
    }
    // The script sees its arguments after the name it was given ("xxx"): -f h263 <file>.
    const std::string expected = "3 [-f] [h263] [" + name + "] file";
    EXPECT_EQ(engine.Runs(), (std::vector<std::string>{expected, expected}));
    EXPECT_TRUE(WaitFor([&] { return !FileExists(name); }));
}

// An engine still running keeps the file after Close; it goes when the engine ends.
TEST(VideoPlayer, RunningEngineKeepsTheFileAfterClose)
{
    FakeEngine engine;
    engine.CloseGate();
    VideoCall call;
    ASSERT_NE(call.video, nullptr);
    CRTPPlayer_H263 player;
    player.SetPackets(&call.video->packets, call.video->packets.Size());
    ASSERT_EQ(player.Initialize(call.session), PLAYER_DONE);
    const std::string name = player.TemporaryFileName();
    ASSERT_EQ(player.Play(), PLAYER_DONE);
    ASSERT_TRUE(engine.WaitForRuns(1));
    EXPECT_EQ(player.Close(), PLAYER_DONE);
    EXPECT_TRUE(FileExists(name));
    engine.OpenGate();
    EXPECT_TRUE(WaitFor([&] { return !FileExists(name); }));
}

// At the program's end the engines still running are ended and their folders removed, even
// while the player still holds its file. The folder is named after this program.
TEST(VideoPlayer, EndingAtExitEndsTheEngineAndRemovesItsFolder)
{
    FakeEngine engine;
    engine.CloseGate();
    VideoCall call;
    ASSERT_NE(call.video, nullptr);
    CRTPPlayer_H263 player;
    player.SetPackets(&call.video->packets, call.video->packets.Size());
    ASSERT_EQ(player.Initialize(call.session), PLAYER_DONE);
    const std::string name = player.TemporaryFileName();
    const std::string folder = name.substr(0, name.rfind('/'));
    const std::string folderName = folder.substr(folder.rfind('/') + 1);
    EXPECT_EQ(folderName.rfind("corvane-video-" + std::to_string(getpid()) + "-", 0), 0u) << folderName;
    ASSERT_EQ(player.Play(), PLAYER_DONE);
    ASSERT_TRUE(engine.WaitForRuns(1));
    ASSERT_GE(StartedChildrenRunning(), 1u);
    EXPECT_TRUE(FileExists(name));

    EndChildrenAndRemoveFolders();
    EXPECT_EQ(StartedChildrenRunning(), 0u); // the engine was ended and its end reported
    EXPECT_FALSE(FileExists(name));
    EXPECT_FALSE(FileExists(folder));
    EXPECT_EQ(TemporaryFoldersListed(), 0u);
    EXPECT_EQ(player.Close(), PLAYER_DONE); // letting go of a removed folder is harmless
    EXPECT_FALSE(FileExists(folder));
}

// At start, the folders of analyzers that no longer run go; those of running ones stay.
TEST(VideoPlayer, StaleFoldersOfEndedProgramsGoAtStart)
{
    // The id of a process that has ended: a child run to its end.
    std::string out;
    ASSERT_TRUE(RunChild("/bin/sh", {"-c", "echo $$"}, &out, 10000).started);
    const pid_t gone = static_cast<pid_t>(std::stol(out));
    const pid_t running = getppid();
    ASSERT_EQ(kill(running, 0), 0);
    const std::string temp = QDir::tempPath().toStdString();
    const std::string stale = temp + "/corvane-video-" + std::to_string(gone) + "-Ab12Cd";
    const std::string live = temp + "/corvane-video-" + std::to_string(running) + "-Ef34Gh";
    const std::string other = temp + "/corvane-video-Ij56Kl"; // no owner in its name
    for (const std::string& folder : {stale, live, other}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
        std::ofstream(folder + "/stream.pcap") << "data";
    }

    EXPECT_GE(RemoveStaleVideoFolders(), 1);
    EXPECT_FALSE(FileExists(stale));
    EXPECT_TRUE(FileExists(live + "/stream.pcap"));
    EXPECT_TRUE(FileExists(other + "/stream.pcap"));

    for (const std::string& folder : {live, other}) {
        unlink((folder + "/stream.pcap").c_str());
        rmdir(folder.c_str());
    }
}

// No engine program: the initialisation fails (the page shows its error), no file stays.
TEST(VideoPlayer, EngineThatCannotBeStartedFailsTheInitialisation)
{
    VideoCall call;
    ASSERT_NE(call.video, nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CRTPPlayer_H263::SetEnginePath(dir.filePath("corvane-video"));
    CRTPPlayer_H263 player;
    player.SetPackets(&call.video->packets, call.video->packets.Size());
    EXPECT_EQ(player.Initialize(call.session), PLAYER_NO_DEVICE);
    EXPECT_STREQ(kPlayerInitErrorText, " Error in initializing the rtpplayer !");
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(player.TemporaryFileName(), "");
    EXPECT_EQ(player.Play(), PLAYER_REFUSED);
    // A file that is not a program is no engine either.
    const std::string notProgram = dir.filePath("plain").toStdString();
    std::ofstream(notProgram) << "data";
    CRTPPlayer_H263::SetEnginePath(QString::fromStdString(notProgram));
    EXPECT_EQ(player.Initialize(call.session), PLAYER_NO_DEVICE);
    CRTPPlayer_H263::SetEnginePath(QString());
}

// The engine vanished between the initialisation and Play: the row says so and the
// player is ready again.
TEST(VideoPlayer, EngineLostBeforePlayShowsTheError)
{
    Statuses statuses;
    std::string name;
    {
        auto engine = std::make_unique<FakeEngine>();
        VideoCall call;
        ASSERT_NE(call.video, nullptr);
        CRTPPlayer_H263 player;
        player.SetPackets(&call.video->packets, call.video->packets.Size());
        player.Bind(statuses.Sink(), nullptr, nullptr, nullptr);
        ASSERT_EQ(player.Initialize(call.session), PLAYER_DONE);
        name = player.TemporaryFileName();
        const std::string path = engine->Path();
        engine.reset(); // its folder goes; the path stays set
        CRTPPlayer_H263::SetEnginePath(QString::fromStdString(path));
        ASSERT_EQ(player.Play(), PLAYER_DONE);
        ASSERT_TRUE(statuses.WaitForText(CRTPPlayer_H263::kErrorInPlayingText));
        EXPECT_TRUE(WaitFor([&] { return player.State() == PLAYER_READY; }));
        EXPECT_EQ(player.EnginesStarted(), 0u);
        EXPECT_EQ(statuses.Texts(), std::vector<std::string>{"Error in Playing"});
        CRTPPlayer_H263::SetEnginePath(QString());
    }
    EXPECT_FALSE(FileExists(name));
}

// How an engine may end, and what the row shows for it.
struct EngineEnding {
    const char* script;
    const char* shown;
};
const EngineEnding kEngineEndings[] = {
    {"exit 0", "Complete"},
    {"exit 1", "Error in Playing"},
    {"exit 3", "Error in Playing"},
    {"kill -KILL $$", "Error in Playing"},
    {"kill -SEGV $$", "Error in Playing"},
};

// The engine ends while the count runs (90 packets: 900 ms): an engine that failed makes
// the row say so in place of "Complete", and the player is ready again.
TEST(VideoPlayer, EngineEndingDuringTheCountDecidesTheRowsText)
{
    for (const EngineEnding& ending : kEngineEndings) {
        SCOPED_TRACE(ending.script);
        FakeEngine engine(ending.script);
        Statuses statuses;
        CRTPPlayer_H263 player;
        player.SetPackets(&EmptyEntries(90), 90);
        player.Bind(statuses.Sink(), nullptr, nullptr, nullptr);
        ASSERT_EQ(player.Open(), PLAYER_DONE);
        ASSERT_EQ(player.Play(), PLAYER_DONE);
        ASSERT_TRUE(statuses.WaitForText(ending.shown));
        EXPECT_TRUE(WaitFor([&] { return player.State() == PLAYER_READY; }));
        // Nothing follows, not even after an idle period of the player.
        std::this_thread::sleep_for(std::chrono::milliseconds(CRTPPlayer_H263::kIdleMs + 200));
        EXPECT_EQ(statuses.Texts(), std::vector<std::string>{ending.shown});
        EXPECT_EQ(player.EnginesStarted(), 1u);
        EXPECT_EQ(player.Close(), PLAYER_DONE);
    }
}

// The engine ends after the count was through: a failure still reaches the row; a second
// Play starts afresh with a new engine.
TEST(VideoPlayer, EngineFailingAfterTheCountShowsTheErrorLater)
{
    for (const EngineEnding& ending : kEngineEndings) {
        SCOPED_TRACE(ending.script);
        FakeEngine engine(ending.script);
        engine.CloseGate();
        Statuses statuses;
        CRTPPlayer_H263 player;
        player.SetPackets(&EmptyEntries(10), 10);
        player.Bind(statuses.Sink(), nullptr, nullptr, nullptr);
        ASSERT_EQ(player.Open(), PLAYER_DONE);
        ASSERT_EQ(player.Play(), PLAYER_DONE);
        ASSERT_TRUE(statuses.WaitForText("Complete"));
        ASSERT_TRUE(engine.WaitForRuns(1));
        engine.OpenGate();
        std::vector<std::string> expected{"Complete"};
        if (std::string(ending.shown) != "Complete") {
            expected.push_back(ending.shown);
            ASSERT_TRUE(statuses.WaitForText(ending.shown, 1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(CRTPPlayer_H263::kIdleMs + 200));
        EXPECT_EQ(statuses.Texts(), expected);

        ASSERT_EQ(player.Play(), PLAYER_DONE);
        ASSERT_TRUE(statuses.WaitForText(ending.shown, expected.size()));
        EXPECT_EQ(player.EnginesStarted(), 2u);
        EXPECT_EQ(player.Close(), PLAYER_DONE);
    }
}

// An empty stream still completes.
TEST(VideoPlayer, EmptyStreamCompletes)
{
    FakeEngine engine;
    Statuses statuses;
    CRTPPlayer_H263 player;
    player.SetPackets(&EmptyEntries(1), 0);
    player.Bind(statuses.Sink(), nullptr, nullptr, nullptr);
    ASSERT_EQ(player.Open(), PLAYER_DONE);
    ASSERT_EQ(player.Play(), PLAYER_DONE);
    ASSERT_TRUE(statuses.WaitForText("Complete"));
    EXPECT_EQ(statuses.Texts(), std::vector<std::string>{"Complete"});
}
