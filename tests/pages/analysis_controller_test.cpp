// The analysis window's states without any widget: a file's replay, a live capture on lo,
// the display filter, new analyses of the stored packets, and a stop from each state, with
// real sessions and dispatchers feeding counting pages.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <pcap/pcap.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "capture_file.h"
#include "damaged_capture.h"
#include "encapsulation_builder.h"
#include "controller/analysis_controller.h"
#include "frame_builder.h"
#include "loopback_net.h"
#include "needs_root.h"
#include "temp_folder.h"
#include "tiny_filesystem.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

class CountLogic : public PageLogic {
public:
    const char* Title() const override { return "Count"; }
    void WriteReport(std::FILE* out) const override { std::fprintf(out, "packets\t%llu\n", Delivered()); }

protected:
    void AddPacket(const QvrPacket&) override {}
    void Clear() override {}
};

std::unique_ptr<PageLogic> MakeCount(AnalysisContext&) { return std::make_unique<CountLogic>(); }
constexpr PageModule kCountPages[] = {{.title = "First", .objectName = "First", .makeLogic = &MakeCount},
                                      {.title = "Second", .objectName = "Second", .makeLogic = &MakeCount}};

bool Eventually(const std::function<bool()>& done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Stores `count` UDP packets in a live session as its capture threads would: every
// `everyToOther`-th one to port 6000, the rest to 5060.
void StoreUdp(CPacketCapture& session, int count, int everyToOther)
{
    for (int i = 0; i < count; ++i) {
        Bytes frame = udpFrame({10, 0, 0, 1}, 4000, {10, 0, 0, 2}, i % everyToOther == 0 ? 6000 : 5060,
                               textBytes("x"));
        // A thousand packets a second, as a busy link would bring them.
        QvrPacket packet{1000 + i / 1000, i % 1000 * 1000, frame.data(), static_cast<uint32_t>(frame.size()), nullptr,
                         nullptr};
        CPacketCapture::StorePacket(&packet, &session);
    }
}

// 40 UDP packets, the first 10 to port 6000, the rest to 5060.
class AnalysisControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CaptureFileWriter writer(file.str());
        for (int i = 0; i < 40; ++i)
            writer.add(udpFrame({10, 0, 0, 1}, 4000, {10, 0, 0, 2}, i < 10 ? 6000 : 5060, textBytes("x")),
                       static_cast<uint32_t>(1000 + i));
        writer.close();
        controller.changed = [this] { states.push_back(controller.State()); };
        controller.pageTimers = [this](unsigned event) { timerEvents.push_back(event); };
    }

    uint64_t OnEveryPage() const
    {
        const uint64_t n = pages.Page(0).Delivered();
        return pages.Page(1).Delivered() == n ? n : UINT64_MAX;
    }
    // Ticks the replay-end watcher until the running replay has ended.
    bool ReplayEnds() { return Eventually([&] { return controller.ReplayTick(); }); }
    void OpenFile()
    {
        ASSERT_TRUE(controller.Open(file.c_str()));
        ASSERT_TRUE(ReplayEnds());
    }

    TempPath file;
    AnalysisPages pages{kCountPages};
    AnalysisController controller{pages};
    std::vector<AnalysisState> states;
    std::vector<unsigned> timerEvents;
};

TEST_F(AnalysisControllerTest, AFileIsReplayedAndTheToolbarComesBackAtItsEnd)
{
    ASSERT_TRUE(controller.Open(file.c_str()));
    EXPECT_EQ(controller.State(), AnalysisState::ReplayingFile);
    EXPECT_TRUE(controller.ReplayRunning());
    EXPECT_EQ(controller.Toolbar(), (ToolbarState{false, false, false, false}));
    EXPECT_EQ(timerEvents, std::vector<unsigned>{kTimerOnReplay});

    ASSERT_TRUE(ReplayEnds());
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
    EXPECT_FALSE(controller.ReplayRunning());
    EXPECT_EQ(OnEveryPage(), 40u);
    // A file cannot be captured into nor saved again; its filter and options can be used.
    EXPECT_EQ(controller.Toolbar(), (ToolbarState{false, false, true, true}));
    EXPECT_EQ(controller.Dispatcher(), nullptr);
}

// A file that ends in a damaged record replays what comes before the damage, and the
// window is told once, when the replay has ended, with the file and that count.
TEST_F(AnalysisControllerTest, ADamagedFileIsToldOnceItsReplayHasEnded)
{
    TempPath damaged;
    writeDamagedCapture(damaged.str(), 12, Damage::CutInFrame);
    std::vector<std::pair<std::string, uint32_t>> told;
    controller.fileDamaged = [&](const std::string& name, uint32_t packets) {
        EXPECT_FALSE(controller.ReplayRunning());
        told.emplace_back(name, packets);
    };
    ASSERT_TRUE(controller.Open(damaged.c_str()));
    ASSERT_TRUE(ReplayEnds());
    EXPECT_EQ(OnEveryPage(), 12u);
    EXPECT_EQ(told, (std::vector<std::pair<std::string, uint32_t>>{{damaged.str(), 12u}}));

    // A new analysis of the stored packets tells nothing more.
    controller.Reanalyse();
    ASSERT_TRUE(ReplayEnds());
    EXPECT_EQ(OnEveryPage(), 12u);
    EXPECT_EQ(told.size(), 1u);
}

// The file a CutterLogic cuts short on its first packet, after the file was mapped; it
// then reads every byte of every packet it is given.
std::string cutUnderReplay;

class CutterLogic : public CountLogic {
public:
    uint64_t sum = 0;

protected:
    void AddPacket(const QvrPacket& p) override
    {
        if (!cut_)
            cut_ = truncate(cutUnderReplay.c_str(), 4096) == 0;
        for (uint32_t i = 0; i < p.length; ++i)
            sum += p.data[i];
    }

private:
    bool cut_ = false;
};

std::unique_ptr<PageLogic> MakeCutter(AnalysisContext&) { return std::make_unique<CutterLogic>(); }
constexpr PageModule kCutterPages[] = {{.title = "Cutter", .objectName = "Cutter", .makeLogic = &MakeCutter}};

// A capture file cut short under its replay: the replay ends, and the window is told once.
TEST(AnalysisControllerFile, AFileCutShortUnderItsReplayIsToldOnce)
{
    TempPath big;
    CaptureFileWriter writer(big.str());
    for (int i = 0; i < 400; ++i)
        writer.add(udpFrame({10, 0, 0, 1}, 4000, {10, 0, 0, 2}, 5060, Bytes(1000, uint8_t('a' + i % 26))),
                   static_cast<uint32_t>(1000 + i));
    writer.close();
    cutUnderReplay = big.str();
    AnalysisPages pages{kCutterPages};
    AnalysisController controller{pages};
    std::vector<std::string> told;
    controller.fileChanged = [&](const std::string& name) { told.push_back(name); };
    ASSERT_TRUE(controller.Open(big.c_str()));
    ASSERT_TRUE(Eventually([&] { return controller.ReplayTick(); }));
    EXPECT_GT(pages.Page(0).Delivered(), 0u);
    EXPECT_EQ(told, std::vector<std::string>{big.str()});
    controller.Reanalyse();
    ASSERT_TRUE(Eventually([&] { return controller.ReplayTick(); }));
    EXPECT_EQ(told.size(), 1u);
}

TEST_F(AnalysisControllerTest, AWholeFileTellsOfNoDamage)
{
    bool told = false;
    controller.fileDamaged = [&](const std::string&, uint32_t) { told = true; };
    OpenFile();
    EXPECT_EQ(OnEveryPage(), 40u);
    EXPECT_FALSE(told);
}

TEST_F(AnalysisControllerTest, AFileThatCannotBeOpenedLeavesTheControllerIdle)
{
    EXPECT_FALSE(controller.Open("/nonexistent/capture.pcap"));
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
    EXPECT_EQ(controller.Dispatcher(), nullptr);
}

TEST_F(AnalysisControllerTest, TheDisplayFilterShowsTheFilteredPacketsAndGoesBackToAll)
{
    OpenFile();
    EXPECT_FALSE(controller.SetFilter(true, file.str())); // no expression yet
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
    EXPECT_EQ(controller.FilterCapture(), nullptr);

    controller.SetDisplayFilter("udp dst port 6000");
    timerEvents.clear();
    ASSERT_TRUE(controller.SetFilter(true, file.str()));
    EXPECT_EQ(controller.State(), AnalysisState::FilterOn);
    EXPECT_TRUE(controller.Toolbar().filterOn);
    EXPECT_EQ(&controller.FeedingSession(), controller.FilterCapture());
    EXPECT_EQ(timerEvents, std::vector<unsigned>{kTimerOnFilter});
    ASSERT_TRUE(ReplayEnds());
    EXPECT_EQ(controller.State(), AnalysisState::FilterOn);
    EXPECT_EQ(OnEveryPage(), 10u);
    EXPECT_EQ(controller.FilterDispatcher(), nullptr);

    // A new analysis while the filter is on analyses the filtered packets again.
    controller.Reanalyse();
    EXPECT_EQ(controller.State(), AnalysisState::Reanalysing);
    ASSERT_TRUE(ReplayEnds());
    EXPECT_EQ(controller.State(), AnalysisState::FilterOn);
    EXPECT_EQ(OnEveryPage(), 10u);

    ASSERT_TRUE(controller.SetFilter(false, file.str()));
    EXPECT_EQ(controller.State(), AnalysisState::Reanalysing);
    EXPECT_EQ(controller.FilterCapture(), nullptr);
    EXPECT_EQ(&controller.FeedingSession(), &controller.Capture());
    ASSERT_TRUE(ReplayEnds());
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
    EXPECT_EQ(OnEveryPage(), 40u);
}

TEST_F(AnalysisControllerTest, AFilterThatDoesNotCompileLeavesTheFilterOff)
{
    OpenFile();
    controller.SetDisplayFilter("udp dst port banana");
    EXPECT_FALSE(controller.SetFilter(true, file.str()));
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
    EXPECT_FALSE(controller.Toolbar().filterOn);
    EXPECT_EQ(controller.FilterCapture(), nullptr);
    EXPECT_EQ(OnEveryPage(), 40u);
}

TEST_F(AnalysisControllerTest, ANewAnalysisDuringAReplayStartsOverWithoutDoubles)
{
    ASSERT_TRUE(controller.Open(file.c_str()));
    controller.Reanalyse(); // the reset during the replay stops it first
    EXPECT_EQ(controller.State(), AnalysisState::Reanalysing);
    ASSERT_TRUE(ReplayEnds());
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
    EXPECT_EQ(OnEveryPage(), 40u);
    EXPECT_EQ(timerEvents, (std::vector<unsigned>{kTimerOnReplay, kTimerOnReplay}));
}

// A stop from each state ends every dispatcher and empties the pages, fed by the window's
// session again.
TEST_F(AnalysisControllerTest, ShutdownFromEveryState)
{
    enum class From { ReplayingFile, FilterReplay, FilterResting, Reanalysing };
    for (From from : {From::ReplayingFile, From::FilterReplay, From::FilterResting, From::Reanalysing}) {
        SCOPED_TRACE(static_cast<int>(from));
        AnalysisPages fresh{kCountPages};
        AnalysisController c{fresh};
        ASSERT_TRUE(c.Open(file.c_str()));
        if (from != From::ReplayingFile) {
            ASSERT_TRUE(Eventually([&] { return c.ReplayTick(); }));
            c.SetDisplayFilter("udp dst port 6000");
            ASSERT_TRUE(c.SetFilter(true, file.str()));
            if (from == From::FilterResting)
                ASSERT_TRUE(Eventually([&] { return c.ReplayTick(); }));
            if (from == From::Reanalysing)
                c.Reanalyse();
        }
        c.Shutdown();
        EXPECT_EQ(c.State(), AnalysisState::Idle);
        EXPECT_EQ(c.Dispatcher(), nullptr);
        EXPECT_EQ(c.FilterDispatcher(), nullptr);
        EXPECT_EQ(c.FilterCapture(), nullptr);
        EXPECT_EQ(fresh.Page(0).Delivered(), 0u);
        EXPECT_EQ(&c.FeedingSession(), &c.Capture());
        // Nothing arrives after the stop.
        QCoreApplication::processEvents();
        EXPECT_EQ(fresh.Page(1).Delivered(), 0u);
    }
}

TEST_F(AnalysisControllerTest, ALiveCaptureStartsStopsAndTurnsTheFilterOff)
{
    SKIP_UNLESS_ROOT();
    UdpSink sink;
    UdpSender sender;
    controller.Capture().AddInterface("lo", nullptr);
    ASSERT_TRUE(controller.Open(nullptr));
    ASSERT_TRUE(controller.Capture().SetInterfaceFilter(0, "udp dst port " + std::to_string(sink.port())));
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
    EXPECT_EQ(controller.Toolbar(), (ToolbarState{true, false, true, true}));

    ASSERT_TRUE(controller.StartCapture());
    EXPECT_EQ(controller.State(), AnalysisState::Capturing);
    EXPECT_TRUE(controller.Capturing());
    EXPECT_EQ(controller.Toolbar(), (ToolbarState{true, false, false, false, true}));
    ASSERT_TRUE(sender.send(sink.port(), textBytes("ping"), 12));
    ASSERT_TRUE(Eventually([&] { return OnEveryPage() == 12; }));

    controller.StopCapture();
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
    EXPECT_EQ(controller.Dispatcher(), nullptr);
    EXPECT_EQ(controller.Toolbar(), (ToolbarState{true, true, true, true}));
    EXPECT_EQ(timerEvents, (std::vector<unsigned>{kTimerOnCapture, 0u}));

    // The filter on a live capture replays a snapshot of the store; a new capture turns it
    // off and starts from nothing.
    controller.SetDisplayFilter("udp");
    ASSERT_TRUE(controller.SetFilter(true, "Live"));
    ASSERT_TRUE(ReplayEnds());
    EXPECT_EQ(OnEveryPage(), 12u);
    ASSERT_TRUE(controller.StartCapture());
    EXPECT_FALSE(controller.Toolbar().filterOn);
    EXPECT_EQ(controller.FilterCapture(), nullptr);
    EXPECT_EQ(OnEveryPage(), 0u);
    controller.StopCapture();
    EXPECT_EQ(controller.Toolbar(), (ToolbarState{true, false, false, true}));
}

// A capture whose store reaches the limit stops by itself: the sources stop, the packets
// stored reach the pages, all of them and nothing beyond, and the capture ends as a stop
// does, with the window told once.
TEST_F(AnalysisControllerTest, ACaptureStopsByItselfWhenItsStoreIsFull)
{
    SKIP_UNLESS_ROOT();
    constexpr uint64_t kLimit = 64 * 1024;
    struct Restore {
        ~Restore() { AnalysisController::SetStoreLimit(0); }
    } restore;
    AnalysisController::SetStoreLimit(kLimit);
    UdpSink sink;
    UdpSender sender;
    controller.Capture().AddInterface("lo", nullptr);
    ASSERT_TRUE(controller.Open(nullptr));
    ASSERT_TRUE(controller.Capture().SetInterfaceFilter(0, "udp dst port " + std::to_string(sink.port())));
    std::vector<std::pair<uint64_t, uint32_t>> told;
    controller.storeLimitReached = [&](uint64_t limit, uint32_t packets) {
        EXPECT_EQ(controller.State(), AnalysisState::Idle);
        told.emplace_back(limit, packets);
    };

    ASSERT_TRUE(controller.StartCapture());
    EXPECT_EQ(controller.Capture().StoreLimit(), kLimit);
    std::string text(1000, 'x');
    ASSERT_TRUE(sender.send(sink.port(), textBytes(text), 200));
    // Nobody presses Stop; the window's watcher ticks.
    ASSERT_TRUE(Eventually([&] {
        controller.ReplayTick();
        return controller.State() == AnalysisState::Idle;
    }));
    const CPacketCapture& session = controller.Capture();
    EXPECT_TRUE(session.StoreFull());
    const uint32_t stored = session.PacketCount();
    EXPECT_GT(stored, 10u);
    EXPECT_LT(stored, 200u);
    EXPECT_LE(session.StoredBytes(), kLimit);
    EXPECT_GT(session.StoredBytes() + CPacketCapture::StoredSize(*session.GetPacket(0)), kLimit);
    EXPECT_EQ(OnEveryPage(), stored);
    EXPECT_EQ(controller.Dispatcher(), nullptr);
    EXPECT_FALSE(controller.ReplayRunning());
    EXPECT_EQ(controller.Toolbar(), (ToolbarState{true, true, true, true}));
    EXPECT_EQ(timerEvents, (std::vector<unsigned>{kTimerOnCapture, 0u}));
    EXPECT_EQ(told, (std::vector<std::pair<uint64_t, uint32_t>>{{kLimit, stored}}));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), AnalysisState::Idle);

    // The sources are stopped: nothing more arrives, and every packet kept can be saved.
    ASSERT_TRUE(sender.send(sink.port(), textBytes("late"), 5));
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(session.PacketCount(), stored);
    EXPECT_EQ(OnEveryPage(), stored);
    TempPath saved;
    ASSERT_TRUE(controller.SaveAll(saved.str()));
    CPacketCapture reread;
    ASSERT_TRUE(reread.Open(saved.c_str(), nullptr));
    ASSERT_TRUE(Eventually([&] { return !reread.IsReading(); }));
    EXPECT_EQ(reread.PacketCount(), stored);

    // A new capture starts with an empty store, no longer full. (What the socket still held
    // of the datagrams above may arrive at once, so how far it gets is not looked at.)
    ASSERT_TRUE(controller.StartCapture());
    controller.StopCapture();
    ASSERT_TRUE(controller.StartCapture());
    EXPECT_EQ(OnEveryPage(), 0u);
    EXPECT_EQ(controller.Capture().StoreLimit(), kLimit);
    controller.StopCapture();
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
}

// The snapshot of a large store is written off the UI thread: the controller answers at
// once, preparing, with the toolbar off, and the filtered replay arrives later through the
// worker's queued call (no replay-end watcher tick here).
TEST_F(AnalysisControllerTest, TheSnapshotOfALargeStoreIsWrittenWhileTheUiThreadGoesOn)
{
    SKIP_UNLESS_ROOT();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    TempFolderOverride tmpdir(temp.path());
    controller.Capture().AddInterface("lo", nullptr);
    ASSERT_TRUE(controller.Open(nullptr));
    StoreUdp(controller.Capture(), 200000, 100);
    std::vector<std::string> failures;
    controller.snapshotFailed = [&](const std::string& reason) { failures.push_back(reason); };

    controller.SetDisplayFilter("udp dst port 6000");
    ASSERT_TRUE(controller.SetFilter(true, "Live"));
    EXPECT_EQ(controller.State(), AnalysisState::PreparingFilter);
    EXPECT_TRUE(controller.ReplayRunning());
    EXPECT_EQ(controller.Toolbar(), (ToolbarState{false, false, false, false}));
    EXPECT_EQ(controller.FilterDispatcher(), nullptr);
    EXPECT_EQ(&controller.FeedingSession(), &controller.Capture());
    // Meanwhile: a second press changes nothing, nothing else saves through the session.
    EXPECT_TRUE(controller.SetFilter(true, "Live"));
    EXPECT_FALSE(controller.SaveAll(temp.filePath("meanwhile.pcap").toStdString()));

    ASSERT_TRUE(Eventually([&] { return controller.State() != AnalysisState::PreparingFilter; }, 60000));
    EXPECT_EQ(controller.State(), AnalysisState::FilterOn);
    EXPECT_TRUE(controller.Toolbar().filterOn);
    ASSERT_TRUE(Eventually([&] { return controller.ReplayTick(); }, 60000));
    EXPECT_EQ(OnEveryPage(), 2000u);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(QDir(temp.path()).isEmpty()) << "the snapshot was left behind";
}

// A snapshot that does not fit the temporary folder: the filter stays off, the toolbar
// comes back, the reason is the system's, and nothing is left in the folder.
TEST_F(AnalysisControllerTest, ASnapshotThatCannotBeWrittenLeavesTheFilterOffAndSaysWhy)
{
    SKIP_UNLESS_ROOT();
    TinyFilesystem disk(64);
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempFolderOverride tmpdir(FolderOf(disk));
    controller.Capture().AddInterface("lo", nullptr);
    ASSERT_TRUE(controller.Open(nullptr));
    StoreUdp(controller.Capture(), 5000, 10);
    std::vector<std::string> failures;
    controller.snapshotFailed = [&](const std::string& reason) { failures.push_back(reason); };

    controller.SetDisplayFilter("udp dst port 6000");
    ASSERT_TRUE(controller.SetFilter(true, "Live"));
    EXPECT_EQ(controller.State(), AnalysisState::PreparingFilter);
    ASSERT_TRUE(Eventually([&] { return controller.ReplayTick(); }));
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
    EXPECT_FALSE(controller.Toolbar().filterOn);
    EXPECT_FALSE(controller.ReplayRunning());
    EXPECT_EQ(controller.FilterCapture(), nullptr);
    EXPECT_EQ(&controller.FeedingSession(), &controller.Capture());
    EXPECT_EQ(controller.Toolbar(), (ToolbarState{true, false, true, true}));
    EXPECT_EQ(failures, std::vector<std::string>{std::strerror(ENOSPC)});
    EXPECT_TRUE(disk.Entries().isEmpty()) << disk.Entries().join(", ").toStdString();
    QCoreApplication::processEvents(); // the worker's queued call finds nothing more to do
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
}

// A close or the filter switched off while the snapshot is written: the worker is waited
// for, and nothing of the snapshot remains.
TEST_F(AnalysisControllerTest, ASnapshotInTheWorksIsGivenUpCleanly)
{
    SKIP_UNLESS_ROOT();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    TempFolderOverride tmpdir(temp.path());
    controller.Capture().AddInterface("lo", nullptr);
    ASSERT_TRUE(controller.Open(nullptr));
    StoreUdp(controller.Capture(), 100000, 10);
    controller.SetDisplayFilter("udp dst port 6000");

    ASSERT_TRUE(controller.SetFilter(true, "Live"));
    ASSERT_TRUE(controller.SetFilter(false, "Live"));
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
    EXPECT_FALSE(controller.Toolbar().filterOn);
    EXPECT_EQ(controller.FilterCapture(), nullptr);
    EXPECT_TRUE(QDir(temp.path()).isEmpty());

    ASSERT_TRUE(controller.SetFilter(true, "Live"));
    controller.Shutdown();
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
    EXPECT_EQ(controller.FilterCapture(), nullptr);
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
    EXPECT_EQ(OnEveryPage(), 0u);
}

// A save runs on a worker while the store is appended to: the controller answers at once,
// appends go on with waits far shorter than the save, the file holds exactly the packets
// stored when the save began, and the end is told on this thread. A save given up leaves
// nothing and is not told.
TEST_F(AnalysisControllerTest, ASaveRunsOnAWorkerWhileTheStoreGrows)
{
    // A live session whose source is a capture file: opened like an interface, no root.
    controller.Capture().AddInterface(file.source(), nullptr);
    ASSERT_TRUE(controller.Open(nullptr));
    StoreUdp(controller.Capture(), 200000, 100);
    std::vector<int> told;
    controller.saveFinished = [&](int error) { told.push_back(error); };

    std::atomic<bool> appending{true};
    std::atomic<int64_t> longestNs{0};
    std::atomic<uint64_t> appended{0};
    std::thread appender([&] {
        Bytes frame = udpFrame({10, 0, 0, 1}, 4000, {10, 0, 0, 2}, 5060, textBytes("late"));
        while (appending.load()) {
            QvrPacket packet{5000, 0, frame.data(), static_cast<uint32_t>(frame.size()), nullptr, nullptr};
            const auto before = std::chrono::steady_clock::now();
            CPacketCapture::StorePacket(&packet, &controller.Capture());
            const int64_t took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before).count();
            longestNs.store(std::max(longestNs.load(), took));
            appended.fetch_add(1);
        }
    });
    TempPath saved;
    const auto begin = std::chrono::steady_clock::now();
    const bool started = controller.BeginSave(saved.str());
    EXPECT_TRUE(controller.Saving());
    EXPECT_FALSE(controller.BeginSave(saved.str())) << "one save at a time";
    EXPECT_FALSE(controller.SetFilter(true, "Live")) << "no snapshot while saving";
    const bool ended = Eventually([&] { return !told.empty(); }, 60000);
    const int64_t saveNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count();
    appending = false;
    appender.join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(ended);
    EXPECT_EQ(told, std::vector<int>{0});
    EXPECT_FALSE(controller.Saving());
    // The count taken as the save began (the appender had started before it).
    const uint32_t counted = controller.SaveTotal();
    EXPECT_GE(counted, 200000u);
    EXPECT_EQ(controller.SaveWritten(), counted);
    EXPECT_GT(controller.Capture().PacketCount(), counted) << "appends went on during the save";
    EXPECT_GT(appended.load(), 0u);
    EXPECT_LT(longestNs.load() * 4, saveNs) << "longest wait " << longestNs.load() << " ns, save " << saveNs << " ns";
    CPacketCapture reread;
    ASSERT_TRUE(reread.Open(saved.c_str(), nullptr));
    ASSERT_TRUE(Eventually([&] { return !reread.IsReading(); }, 60000));
    EXPECT_EQ(reread.PacketCount(), counted);

    TempPath cancelled;
    std::remove(cancelled.c_str());
    ASSERT_TRUE(controller.BeginSave(cancelled.str()));
    controller.CancelSave();
    EXPECT_FALSE(controller.Saving());
    QCoreApplication::processEvents();
    EXPECT_EQ(told.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(cancelled.str())));
    EXPECT_TRUE(QDir(QFileInfo(QString::fromStdString(cancelled.str())).path())
                    .entryList({"*" + QFileInfo(QString::fromStdString(cancelled.str())).fileName() + "*"}, QDir::Files | QDir::Hidden)
                    .isEmpty());
}

// A live analysis of two sources with different link types (capture files opened like
// interfaces: Ethernet, and Linux cooked): the display filter matches each frame with its
// own link layer, so the frames of both sources that match reach the pages, each still
// known by its source; saving the filtered rows writes each on its own interface.
TEST_F(AnalysisControllerTest, TheDisplayFilterOfSourcesWithDifferentLinkTypesMatchesEachFrameAsItIs)
{
    TempPath ethernetFile, cookedFile, rows;
    {
        CaptureFileWriter ethernet(ethernetFile.str(), 1);
        for (int i = 0; i < 4; ++i)
            ethernet.add(udpFrame({10, 0, 0, 1}, 4000, {10, 0, 0, 2}, i % 2 ? 5060 : 6000, textBytes("e")), 100 + i);
        CaptureFileWriter cooked(cookedFile.str(), 113);
        for (int i = 0; i < 3; ++i)
            cooked.add(encap::sll(kEtherIpv4, ipv4(17, udp(4000, i == 1 ? 5060 : 6000, textBytes("c")))), 200 + i);
    }
    controller.Capture().AddInterface(ethernetFile.source(), nullptr);
    controller.Capture().AddInterface(cookedFile.source(), nullptr);
    ASSERT_TRUE(controller.Open(nullptr));
    ASSERT_TRUE(controller.StartCapture());
    ASSERT_TRUE(Eventually([&] { return OnEveryPage() == 7; }));
    controller.StopCapture();
    std::vector<std::string> failures;
    controller.snapshotFailed = [&](const std::string& reason) { failures.push_back(reason); };

    controller.SetDisplayFilter("udp dst port 6000");
    ASSERT_TRUE(controller.SetFilter(true, "Live"));
    ASSERT_TRUE(ReplayEnds());
    EXPECT_EQ(controller.State(), AnalysisState::FilterOn);
    EXPECT_EQ(OnEveryPage(), 4u);
    const CPacketCapture* filtered = controller.FilterCapture();
    ASSERT_NE(filtered, nullptr);
    EXPECT_EQ(filtered->LinkTypes(), (std::vector<int32_t>{1, 113}));
    std::vector<int> sources;
    for (uint32_t n = 0; n < filtered->PacketCount(); ++n)
        sources.push_back(filtered->SourceOf(n));
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (std::vector<int>{0, 0, 1, 1}));
    EXPECT_TRUE(failures.empty());

    ASSERT_TRUE(controller.SaveRows(rows.str(), {3, 2, 1, 0}));
    // The capture library opens it (its first interface's link type); tshark reads all of it.
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(rows.c_str(), errbuf);
    ASSERT_NE(p, nullptr) << errbuf;
    EXPECT_EQ(pcap_datalink(p), 1);
    pcap_close(p);
    std::FILE* f = std::fopen(rows.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint32_t magic = 0;
    EXPECT_EQ(std::fread(&magic, sizeof magic, 1, f), 1u);
    std::fclose(f);
    EXPECT_EQ(magic, 0x0A0D0D0Au) << "pcapng";

    // A filter that does not compile for these link types leaves the filter off, silently.
    ASSERT_TRUE(controller.SetFilter(false, "Live"));
    ASSERT_TRUE(ReplayEnds());
    controller.SetDisplayFilter("no such thing");
    const bool accepted = controller.SetFilter(true, "Live");
    if (accepted)
        ASSERT_TRUE(ReplayEnds());
    EXPECT_FALSE(controller.Toolbar().filterOn);
    EXPECT_EQ(controller.FilterCapture(), nullptr);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(OnEveryPage(), 7u);
}

} // namespace
