// The analysis window: its toolbar through the states of a file window and a live window,
// the display filter replays, options, the dissector probe and closing.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include "ui/analysisform.h"
#include "ui/settingdlg.h"
#include "damaged_capture.h"
#include "temp_folder.h"
#include "tiny_filesystem.h"
#include "ui_fixtures.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

struct ToolbarState {
    bool capture, save, filter, options;
    bool operator==(const ToolbarState&) const = default;
};
ToolbarState toolbar(const TAnalysisForm& w)
{
    return {w.ToolButton1->isEnabled(), w.ToolButton2->isEnabled(), w.ToolButton5->isEnabled(),
            w.ToolButton4->isEnabled()};
}
void PrintTo(const ToolbarState& s, std::ostream* os)
{
    *os << "{capture " << s.capture << ", save " << s.save << ", filter " << s.filter << ", options " << s.options
        << "}";
}

uint64_t onEveryPage(const TAnalysisForm& w)
{
    const uint64_t n = w.PagePackets(0);
    for (int p = 1; p < 4; ++p)
        if (w.PagePackets(p) != n)
            return UINT64_MAX;
    return n;
}

bool replayDone(const TAnalysisForm& w) { return !w.m_pv_Timer1.isActive(); }

// Stores `count` UDP packets in a live session as its capture threads would: every
// `everyToOther`-th one to port 6000, the rest to 5060.
void storeUdp(CPacketCapture& session, int count, int everyToOther)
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

class AnalysisWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAnalysisForm::SetDissectorPath("/usr/bin/tshark");
        window = new TAnalysisForm();
        window->resize(900, 600);
    }
    void TearDown() override
    {
        if (window)
            window->close();
        TAnalysisForm::SetDissectorPath(QString());
    }
    QPointer<TAnalysisForm> window;
    MessageLog log;
};

TEST_F(AnalysisWindow, FileWindowReplaysThenGivesBackFilterAndOptionsOnly)
{
    TempPath file;
    writeUdpCapture(file.str(), 100, 10);
    window->SetCaption(file.str());
    ASSERT_TRUE(window->OpenCapture(file.c_str()));
    EXPECT_TRUE(window->OfflineMode());
    EXPECT_EQ(toolbar(*window), (ToolbarState{false, false, false, false}));
    ASSERT_TRUE(waitFor([&] { return replayDone(*window); }));
    EXPECT_EQ(onEveryPage(*window), 100u);
    EXPECT_EQ(toolbar(*window), (ToolbarState{false, false, true, true}));

    // Display filter on: only the matching packets; off: all of them again.
    window->SetDisplayFilter("udp dst port 6000");
    window->ToolButton5->click();
    EXPECT_TRUE(window->ToolButton5->isChecked());
    EXPECT_EQ(toolbar(*window), (ToolbarState{false, false, false, false}));
    ASSERT_TRUE(waitFor([&] { return replayDone(*window); }));
    EXPECT_EQ(onEveryPage(*window), 10u);
    EXPECT_EQ(toolbar(*window), (ToolbarState{false, false, true, true}));
    EXPECT_EQ(window->FilterDispatcher(), nullptr);

    window->ToolButton5->click();
    EXPECT_FALSE(window->ToolButton5->isChecked());
    EXPECT_EQ(window->FilterCapture(), nullptr);
    ASSERT_TRUE(waitFor([&] { return replayDone(*window); }));
    EXPECT_EQ(onEveryPage(*window), 100u);
    EXPECT_TRUE(log.messages.empty());
}

// A capture file that ends in a damaged record: every packet before the damage reaches the
// pages, and once the replay is over a warning names the file and that count.
TEST_F(AnalysisWindow, DamagedFileShowsWhatItHoldsAndWarnsOnce)
{
    for (const Damage damage : {Damage::CutInFrame, Damage::InsaneLength}) {
        SCOPED_TRACE(static_cast<int>(damage));
        TempPath file;
        writeDamagedCapture(file.str(), 25, damage);
        QPointer<TAnalysisForm> w = new TAnalysisForm();
        w->SetCaption(file.str());
        log.messages.clear();
        ASSERT_TRUE(w->OpenCapture(file.c_str()));
        ASSERT_TRUE(waitFor([&] { return replayDone(*w); }));
        EXPECT_EQ(onEveryPage(*w), 25u);
        EXPECT_EQ(w->Capture().PacketCount(), 25u);
        ASSERT_EQ(log.messages.size(), 1u);
        EXPECT_EQ(log.messages[0].text,
                  QString::fromStdString(file.str()) + " is damaged after 25 packets; those are shown.");
        EXPECT_EQ(log.messages[0].caption, "WARNING");
        EXPECT_EQ(log.messages[0].icon, MessageIcon::Warning);
        w->close();
    }
}

// An empty expression raises the button silently; one the capture library refuses says why
// (capture_window_test.cpp has the cases).
TEST_F(AnalysisWindow, DisplayFilterFailuresRaiseTheButton)
{
    TempPath file;
    writeUdpCapture(file.str(), 5);
    window->SetCaption(file.str());
    ASSERT_TRUE(window->OpenCapture(file.c_str()));
    ASSERT_TRUE(waitFor([&] { return replayDone(*window); }));
    for (const char* expression : {"", "udp port"}) { // empty, and not accepted
        window->SetDisplayFilter(expression);
        window->ToolButton5->click();
        EXPECT_FALSE(window->ToolButton5->isChecked()) << expression;
        EXPECT_EQ(window->FilterCapture(), nullptr);
    }
    EXPECT_EQ(onEveryPage(*window), 5u);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_TRUE(log.messages[0].text.startsWith("Fail to set this filter string .\n")) << log.messages[0].text.toStdString();
}

TEST_F(AnalysisWindow, OptionsIntervalAppliesToLaterDispatchers)
{
    TempPath file;
    writeUdpCapture(file.str(), 3);
    window->SetCaption(file.str());
    ASSERT_TRUE(window->OpenCapture(file.c_str()));
    ASSERT_TRUE(waitFor([&] { return replayDone(*window); }));
    window->runDialog = [](QDialog& d) {
        auto& settings = static_cast<TForm2&>(d);
        settings.findChild<QSlider*>("TrackBarUpdateInterval")->setValue(4);
        settings.findChild<QLineEdit*>("Edit1")->setText("udp");
        return int(QDialog::Accepted);
    };
    window->ToolButton4->click();
    EXPECT_EQ(window->UpdateInterval(), 200);
    EXPECT_EQ(window->DisplayFilter(), "udp");
    ASSERT_TRUE(window->StartDispatcher(0, 1));
    EXPECT_EQ(window->Dispatcher()->Interval(), 200);
    EXPECT_FALSE(window->StartDispatcher(0, 1)); // one main dispatcher at a time
    window->StopDispatcher(true);
    EXPECT_EQ(window->Dispatcher(), nullptr);
}

TEST_F(AnalysisWindow, MissingDissectorFailsTheOpeningButKeepsTheWindow)
{
    TAnalysisForm::SetDissectorPath("/nonexistent/ethereal/tethereal");
    TempPath file;
    writeUdpCapture(file.str(), 3);
    window->SetCaption(file.str());
    EXPECT_FALSE(window->OpenCapture(file.c_str()));
    ASSERT_FALSE(window.isNull());
    ASSERT_TRUE(waitFor([&] { return replayDone(*window); }));
    EXPECT_EQ(onEveryPage(*window), 3u);
}

TEST_F(AnalysisWindow, UnreadableFileClosesTheWindow)
{
    EXPECT_FALSE(window->OpenCapture("/nonexistent/capture.pcap"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}


// A live window on lo through ready, capturing, stopped and the display filter replays.
TEST_F(AnalysisWindow, LiveWindowThroughItsStates)
{
    SKIP_UNLESS_ROOT();
    UdpSink many, few;
    UdpSender sender;
    const std::string toFew = "udp dst port " + std::to_string(few.port());
    window->SetCaption("Live");
    window->Capture().AddInterface("lo", nullptr);
    ASSERT_TRUE(window->OpenCapture(nullptr));
    ASSERT_TRUE(window->Capture().SetInterfaceFilter(0, "udp dst port " + std::to_string(many.port()) + " or " + toFew));
    EXPECT_EQ(toolbar(*window), (ToolbarState{true, false, true, true}));

    window->ToolButton1->click(); // start
    EXPECT_TRUE(window->Capturing());
    EXPECT_EQ(window->ToolButton1->property("image").toInt(), 5);
    EXPECT_EQ(toolbar(*window), (ToolbarState{true, false, false, false}));
    ASSERT_TRUE(sender.send(many.port(), textBytes("ping"), 90));
    ASSERT_TRUE(sender.send(few.port(), textBytes("ping"), 10));
    ASSERT_TRUE(waitFor([&] { return window->PagePackets(3) >= 100; }));

    window->ToolButton1->click(); // stop
    EXPECT_FALSE(window->Capturing());
    EXPECT_EQ(window->ToolButton1->property("image").toInt(), 6);
    EXPECT_EQ(toolbar(*window), (ToolbarState{true, true, true, true}));
    EXPECT_EQ(onEveryPage(*window), 100u);

    window->SetDisplayFilter(QString::fromStdString(toFew));
    window->ToolButton5->click();
    EXPECT_EQ(toolbar(*window), (ToolbarState{false, false, false, false}));
    ASSERT_TRUE(waitFor([&] { return replayDone(*window); }));
    EXPECT_EQ(onEveryPage(*window), 10u);
    EXPECT_EQ(toolbar(*window), (ToolbarState{true, true, true, true}));

    window->ToolButton5->click();
    ASSERT_TRUE(waitFor([&] { return replayDone(*window); }));
    EXPECT_EQ(onEveryPage(*window), 100u);

    // A new capture empties pages and store before anything new arrives.
    window->ToolButton1->click();
    EXPECT_EQ(window->Capture().PacketCount(), 0u);
    EXPECT_EQ(onEveryPage(*window), 0u);
    ASSERT_TRUE(sender.send(many.port(), textBytes("ping"), 5));
    ASSERT_TRUE(waitFor([&] { return window->PagePackets(3) >= 5; }));
    window->close(); // while capturing
    EXPECT_TRUE(waitFor([&] { return window.isNull(); }));
}

// A start the capture driver refuses is told, and the window stays stopped: it never
// shows "capturing" with nothing running.
TEST_F(AnalysisWindow, RefusedCaptureStartIsToldAndTheWindowStaysStopped)
{
    SKIP_UNLESS_ROOT();
    MessageLog log;
    window->SetCaption("Live");
    window->Capture().AddInterface("lo", nullptr);
    ASSERT_TRUE(window->OpenCapture(nullptr));
    ASSERT_TRUE(window->Capture().StartCapture(true)); // the source runs: a second start is refused
    window->ToolButton1->click();
    EXPECT_FALSE(window->Capturing());
    EXPECT_EQ(window->Dispatcher(), nullptr);
    EXPECT_EQ(log.texts(), QStringList{"Can't start capturing.\nThe sources capture already."});
    EXPECT_EQ(toolbar(*window), (ToolbarState{true, false, true, true}));
}

// A live window whose store reaches its limit stops capturing by itself, says so once, and
// keeps every packet it stored on its pages and for saving.
TEST_F(AnalysisWindow, LiveWindowStopsByItselfWhenItsStoreIsFull)
{
    SKIP_UNLESS_ROOT();
    constexpr uint64_t kLimit = 1024 * 1024;
    struct Restore {
        ~Restore() { AnalysisController::SetStoreLimit(0); }
    } restore;
    AnalysisController::SetStoreLimit(kLimit);
    UdpSink sink;
    UdpSender sender;
    window->SetCaption("Live");
    window->Capture().AddInterface("lo", nullptr);
    ASSERT_TRUE(window->OpenCapture(nullptr));
    ASSERT_TRUE(window->Capture().SetInterfaceFilter(0, "udp dst port " + std::to_string(sink.port())));

    window->ToolButton1->click(); // start
    ASSERT_TRUE(window->Capturing());
    const std::string text(1400, 'x');
    for (int i = 0; i < 20 && !window->Capture().StoreFull(); ++i) {
        ASSERT_TRUE(sender.send(sink.port(), textBytes(text), 100));
        QTest::qWait(20);
    }
    ASSERT_TRUE(waitFor([&] { return !window->Capturing(); }, 10000));
    const uint32_t stored = window->Capture().PacketCount();
    EXPECT_GT(stored, 100u);
    EXPECT_LE(window->Capture().StoredBytes(), kLimit);
    EXPECT_EQ(onEveryPage(*window), stored);
    EXPECT_EQ(toolbar(*window), (ToolbarState{true, true, true, true}));
    EXPECT_EQ(window->ToolButton1->property("image").toInt(), 6);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].text, QString("The capture stopped: its store reached the limit of 1 MB. Every packet "
                                            "captured so far is kept (%1 packets).")
                                        .arg(stored));
    EXPECT_EQ(log.messages[0].caption, "WARNING");
    EXPECT_EQ(log.messages[0].icon, MessageIcon::Warning);

    // "Save as a file" writes every packet kept.
    TempPath saved;
    window->chooseSaveFile = [&] { return QString::fromStdString(saved.str()); };
    window->ToolButton2->click();
    ASSERT_TRUE(waitFor([&] { return !window->Saving() && !window->SaveProgress(); }, 20000)); // on a worker
    CPacketCapture reread;
    ASSERT_TRUE(reread.Open(saved.c_str(), nullptr));
    ASSERT_TRUE(waitFor([&] { return !reread.IsReading(); }));
    EXPECT_EQ(reread.PacketCount(), stored);
    EXPECT_EQ(log.messages.size(), 1u);
}

// The display filter of a live window with a large store: the press is answered at once
// (the button down, the toolbar off while the snapshot is written on a worker), and the
// filtered replay follows.
TEST_F(AnalysisWindow, LiveDisplayFilterWritesItsSnapshotWithoutHoldingTheWindow)
{
    SKIP_UNLESS_ROOT();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    TempFolderOverride tmpdir(temp.path());
    window->SetCaption("Live");
    window->Capture().AddInterface("lo", nullptr);
    ASSERT_TRUE(window->OpenCapture(nullptr));
    storeUdp(window->Capture(), 200000, 100);

    window->SetDisplayFilter("udp dst port 6000");
    window->ToolButton5->click();
    EXPECT_EQ(window->Controller().State(), AnalysisState::PreparingFilter);
    EXPECT_TRUE(window->ToolButton5->isChecked());
    EXPECT_EQ(toolbar(*window), (ToolbarState{false, false, false, false}));
    EXPECT_EQ(window->FilterDispatcher(), nullptr);
    EXPECT_TRUE(window->m_pv_Timer1.isActive());

    ASSERT_TRUE(waitFor([&] { return replayDone(*window); }, 60000));
    EXPECT_EQ(window->Controller().State(), AnalysisState::FilterOn);
    EXPECT_TRUE(window->ToolButton5->isChecked());
    EXPECT_EQ(onEveryPage(*window), 2000u);
    EXPECT_TRUE(log.messages.empty());
    // (The packet viewer keeps a file of its own there.)
    EXPECT_TRUE(QDir(temp.path()).entryList({"corvane-snapshot-*"}, QDir::Files).isEmpty()) << "the snapshot was left";
}

// A snapshot that does not fit the temporary folder: the save failure is told with the
// system's reason, and the filter goes back off.
TEST_F(AnalysisWindow, LiveDisplayFilterOnAFullTemporaryFolderIsToldAndStaysOff)
{
    SKIP_UNLESS_ROOT();
    TinyFilesystem disk(64);
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempFolderOverride tmpdir(FolderOf(disk));
    window->SetCaption("Live");
    window->Capture().AddInterface("lo", nullptr);
    ASSERT_TRUE(window->OpenCapture(nullptr));
    storeUdp(window->Capture(), 5000, 10);

    window->SetDisplayFilter("udp dst port 6000");
    window->ToolButton5->click();
    EXPECT_TRUE(window->ToolButton5->isChecked());
    ASSERT_TRUE(waitFor([&] { return replayDone(*window); }));
    EXPECT_EQ(log.texts(), QStringList{QString("Can't save the file.\n") + std::strerror(ENOSPC)});
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].caption, "ERROR");
    EXPECT_EQ(log.messages[0].icon, MessageIcon::Error);
    EXPECT_FALSE(window->ToolButton5->isChecked());
    EXPECT_EQ(window->FilterCapture(), nullptr);
    EXPECT_EQ(toolbar(*window), (ToolbarState{true, false, true, true}));
    EXPECT_EQ(onEveryPage(*window), 0u);
    EXPECT_TRUE(disk.Entries().isEmpty()) << disk.Entries().join(", ").toStdString();
}

} // namespace
