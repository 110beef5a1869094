// The RTP Spy page in its analysis window: the session list over the logic, sorting, the
// media instances with a test player on its own thread, the buttons, the status bar, the
// Delete key, the jitter buffer dialog with its re-analysis, and the switch for RTP that no
// SDP announced.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTemporaryDir>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>

#include <atomic>
#include <map>
#include <string>

#include "platform/child_process.h"
#include "ui/analysisform.h"
#include "ui/jitterdlg.h"
#include "rtp/page/page_rtpspy.h"
#include "needs_root.h"
#include "ui_fixtures.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

Bytes Rtp(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, size_t payload)
{
    Bytes b(12 + payload, 0x55);
    b[0] = 0x80;
    b[1] = pt;
    b[2] = static_cast<uint8_t>(seq >> 8);
    b[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
        b[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    return b;
}

// Three streams, in the order of their first packets:
//   10.0.0.2:4000 SSRC 500, PCMU, 60 packets of 160 bytes 20 ms apart, but one 150 ms gap
//   10.0.0.2:4002 SSRC 700, payload type 96, 10 packets
//   10.0.0.3:6000 SSRC 900, PCMA, 20 packets, announced by no SDP
// and an ARP frame. The SDP endpoints are given to the window (the SIP page's part).
constexpr int kPackets = 60 + 10 + 20 + 1;

void WriteStreams(const std::string& path)
{
    struct Frame {
        uint64_t us;
        Bytes bytes;
    };
    std::vector<Frame> frames;
    uint64_t t = 0;
    for (int i = 0; i < 60; ++i) {
        t += i == 30 ? 150000 : 20000;
        frames.push_back({t, udpFrame({10, 0, 0, 1}, 5000, {10, 0, 0, 2}, 4000,
                                      Rtp(0, static_cast<uint16_t>(100 + i), 160u * i, 500, 160))});
    }
    for (int i = 0; i < 10; ++i)
        frames.push_back({5000 + 20000ull * i, udpFrame({10, 0, 0, 1}, 5002, {10, 0, 0, 2}, 4002,
                                                        Rtp(96, static_cast<uint16_t>(i), 3000u * i, 700, 40))});
    for (int i = 0; i < 20; ++i)
        frames.push_back({7000 + 20000ull * i, udpFrame({10, 0, 0, 1}, 5004, {10, 0, 0, 3}, 6000,
                                                        Rtp(8, static_cast<uint16_t>(i), 160u * i, 900, 160))});
    frames.push_back({9000, ethernet(kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 9}))});
    std::stable_sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) { return a.us < b.us; });
    CaptureFileWriter writer(path);
    for (const Frame& f : frames)
        writer.add(f.bytes, static_cast<uint32_t>(1000 + f.us / 1000000), static_cast<uint32_t>(f.us % 1000000));
}

// Plays by walking its packets on its own thread, posting "Playing(n)" now and then and
// "Complete" at the end.
class TestPlayer : public CRTPPlayer {
public:
    explicit TestPlayer(std::atomic<int>* alive) : alive_(alive) { ++*alive_; }
    ~TestPlayer() override
    {
        EndThread();
        --*alive_;
    }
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
        if (State() == PLAYER_PAUSED)
            return Resume();
        if (!ChangeState(PLAYER_READY, PLAYER_PLAYING))
            return PLAYER_REFUSED;
        StartThread();
        Wake();
        return PLAYER_DONE;
    }
    int32_t Stop() override
    {
        if (!open_ || State() == PLAYER_READY)
            return PLAYER_REFUSED;
        SetState(PLAYER_READY);
        Wake();
        return PLAYER_DONE;
    }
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
        Stop();
        EndThread();
        open_ = false;
        return PLAYER_DONE;
    }

    bool failOpen = false;
    std::atomic<bool> holdAtEnd{false}; // keeps playing (state 0) once the packets are walked
    std::atomic<size_t> played{0};

protected:
    void Execute() override
    {
        while (!Terminated()) {
            if (State() != PLAYER_PLAYING) {
                IdleWait(500);
                continue;
            }
            RtpPacketList::Cursor cursor(*Packets());
            size_t n = 0;
            while (cursor.Next(PacketCount())) {
                ++n;
                if (n % 10 == 0)
                    PostStatus("Playing(" + std::to_string(n) + ")");
            }
            played.store(n);
            while (holdAtEnd && State() == PLAYER_PLAYING && !Terminated())
                IdleWait(5);
            if (ChangeState(PLAYER_PLAYING, PLAYER_READY))
                PostStatus("Complete");
        }
    }

private:
    std::atomic<int>* alive_;
    bool open_ = false;
};

class RtpSpyView : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteStreams(file.str());
        TAnalysisForm::SetDissectorPath("/usr/bin/tshark");
        window = new TAnalysisForm();
        window->resize(1100, 700);
        window->show();
        window->SetCaption(file.str());
        window->Pages().context.sdpEndpoints.Add("10.0.0.2:4000");
        window->Pages().context.sdpEndpoints.Add("10.0.0.2:4002");
        page = window->PageView<RtpSpyPage>();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(window->OpenCapture(file.c_str()));
        ASSERT_TRUE(replayDone());
        window->PageControl1->setCurrentWidget(page);
    }
    void TearDown() override
    {
        if (window) {
            window->close();
            // The window goes now, with its session and the session's reader thread.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        TAnalysisForm::SetDissectorPath(QString());
        EXPECT_EQ(alive.load(), 0); // every player was destroyed
    }
    bool replayDone()
    {
        const bool done = waitFor([&] { return !window->m_pv_Timer1.isActive(); }, 20000);
        page->Refresh();
        return done;
    }
    QStringList column(int c) const
    {
        QStringList texts;
        for (int r = 0; r < page->Model()->rowCount(); ++r)
            texts << page->Model()->index(r, c).data().toString();
        return texts;
    }
    int rowOf(const QString& ssrcText) const { return static_cast<int>(column(RTP_COLUMN_SSRC).indexOf(ssrcText)); }
    void doubleClick(const QString& ssrcText)
    {
        const int row = rowOf(ssrcText);
        ASSERT_GE(row, 0) << ssrcText.toStdString();
        page->m_rs_TListView_RTPSession->selectionModel()->select(
            page->Model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        page->m_rs_TListView_RTPSessionDblClick();
    }
    void selectMedia(int row)
    {
        page->m_rs_TListView_MediaInstance->selectionModel()->select(
            page->m_rs_TListView_MediaInstance->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QString mediaCell(int row, int column) const { return page->m_rs_TListView_MediaInstance->item(row, column)->text(); }
    void useTestPlayers()
    {
        page->createPlayer = [this](int32_t pt) -> std::unique_ptr<CRTPPlayer> {
            auto player = std::make_unique<TestPlayer>(&alive);
            player->SetPayloadType(pt);
            return player;
        };
    }
    // Enabled: Play, Stop, Pause.
    std::vector<bool> buttons() const
    {
        return {page->m_rs_TSpeedBtn_Play->isEnabled(), page->m_rs_TSpeedBtn_Stop->isEnabled(),
                page->m_rs_TSpeedBtn_Pause->isEnabled()};
    }
    // Answers the jitter dialog with `text` and OK.
    void answerJitterDialog(const QString& text, int* shown = nullptr)
    {
        window->runDialog = [text, shown](QDialog& dialog) {
            if (shown)
                ++*shown;
            auto* form = qobject_cast<TForm5*>(&dialog);
            EXPECT_NE(form, nullptr);
            if (!form)
                return int(QDialog::Rejected);
            EXPECT_EQ(form->windowTitle(), "Jitter Buffer Length Configuration");
            form->EditChangeTo->setText(text);
            return int(QDialog::Accepted);
        };
    }

    TempPath file;
    QPointer<TAnalysisForm> window;
    RtpSpyPage* page = nullptr;
    MessageLog log;
    std::atomic<int> alive{0};
};

TEST_F(RtpSpyView, ListsTheAnnouncedStreamsWithTheirCells)
{
    QAbstractItemModelTester tester(page->Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(column(RTP_COLUMN_SESSION), (QStringList{"10.0.0.2:4002", "10.0.0.2:4000"}));
    EXPECT_EQ(column(RTP_COLUMN_SSRC), (QStringList{"700(0x2bc)", "500(0x1f4)"}));
    EXPECT_EQ(column(RTP_COLUMN_MEDIA_TYPE), (QStringList{"96(0x60) - dynamic", "0(0x0) - PCMU(8000Hz,Audio,1CH)"}));
    EXPECT_EQ(column(RTP_COLUMN_PACKET_COUNT), (QStringList{"10", "60"}));
    EXPECT_EQ(column(RTP_COLUMN_LENGTH), (QStringList{"", "1"}));
    EXPECT_EQ(column(RTP_COLUMN_LOST), (QStringList{"0", "0"}));
    EXPECT_EQ(page->Model()->headerData(RTP_COLUMN_MAX_JITTER, Qt::Horizontal).toString(), "Max Jitter(ms)");
    EXPECT_EQ(page->m_rs_TStatusBar_Status[0]->text(), QString("Parsed : %1").arg(kPackets));
    EXPECT_EQ(page->m_rs_TStatusBar_Status[1]->text(), "Jitter Buffer : 100 ms");
    EXPECT_EQ(page->m_rs_TStatusBar_Status[2]->text(), "Dropped : ");
    EXPECT_EQ(window->PagePackets(2), static_cast<uint64_t>(kPackets));
    EXPECT_TRUE(page->m_rs_Timer.isActive()); // enabled when the file was opened
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false}));

    window->ResetPages();
    EXPECT_EQ(page->Model()->rowCount(), 0);
    EXPECT_EQ(page->m_rs_TStatusBar_Status[0]->text(), "Parsed : 0");
    EXPECT_FALSE(page->m_rs_Timer.isActive()); // the reset stops it
}

// Number columns sort descending first, an empty cell below every number; the selection
// stays with its stream.
TEST_F(RtpSpyView, SortingKeepsTheSelectedStream)
{
    page->m_rs_TListView_RTPSession->selectionModel()->select(
        page->Model()->index(rowOf("500(0x1f4)"), 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    page->m_rs_TListView_RTPSessionColumnClick(RTP_COLUMN_LENGTH);
    ASSERT_TRUE(waitFor([&] { return !page->Model()->Sorting(); }));
    EXPECT_EQ(column(RTP_COLUMN_LENGTH), (QStringList{"1", ""}));
    page->m_rs_TListView_RTPSessionColumnClick(RTP_COLUMN_LENGTH);
    ASSERT_TRUE(waitFor([&] { return !page->Model()->Sorting(); }));
    EXPECT_EQ(column(RTP_COLUMN_LENGTH), (QStringList{"", "1"}));
    page->m_rs_TListView_RTPSessionColumnClick(RTP_COLUMN_SESSION); // text: ascending first
    ASSERT_TRUE(waitFor([&] { return !page->Model()->Sorting(); }));
    EXPECT_EQ(column(RTP_COLUMN_SESSION), (QStringList{"10.0.0.2:4000", "10.0.0.2:4002"}));
    const QModelIndexList selected = page->m_rs_TListView_RTPSession->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 0);
    EXPECT_EQ(page->Model()->index(0, RTP_COLUMN_SSRC).data().toString(), "500(0x1f4)");
}

TEST_F(RtpSpyView, UnsupportedTypeIsToldAndMakesNoRow)
{
    doubleClick("700(0x2bc)"); // payload type 96
    ASSERT_EQ(log.messages.size(), 1u);
    for (const MessageRecord& m : log.messages) {
        EXPECT_EQ(m.text, " The media-type is not supported !");
        EXPECT_EQ(m.caption, "ERROR");
        EXPECT_EQ(m.icon, MessageIcon::Error);
    }
    EXPECT_EQ(page->MediaInstanceCount(), 0);
    EXPECT_EQ(page->m_rs_TListView_MediaInstance->rowCount(), 0);

    // A player whose output cannot be prepared is destroyed: no row either.
    log.messages.clear();
    page->createPlayer = [this](int32_t) -> std::unique_ptr<CRTPPlayer> {
        auto player = std::make_unique<TestPlayer>(&alive);
        player->failOpen = true;
        return player;
    };
    doubleClick("500(0x1f4)");
    ASSERT_EQ(log.texts(), QStringList{" Error in initializing the rtpplayer !"});
    EXPECT_EQ(log.messages[0].caption, "ERROR");
    EXPECT_EQ(page->MediaInstanceCount(), 0);
    EXPECT_EQ(alive.load(), 0);

    // Nothing selected: nothing happens.
    log.messages.clear();
    page->m_rs_TListView_RTPSession->clearSelection();
    page->m_rs_TListView_RTPSessionDblClick();
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(RtpSpyView, TwoPlayersForOneStreamAndTheirButtons)
{
    useTestPlayers();
    doubleClick("500(0x1f4)");
    doubleClick("500(0x1f4)");
    EXPECT_TRUE(log.messages.empty());
    ASSERT_EQ(page->MediaInstanceCount(), 2);
    EXPECT_NE(page->MediaInstancePlayer(0), page->MediaInstancePlayer(1));
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(mediaCell(row, 0), "10.0.0.2:4000-500(0x1f4)");
        EXPECT_EQ(mediaCell(row, 1), " Ready ");
        EXPECT_EQ(mediaCell(row, 2), "60");
        EXPECT_EQ(mediaCell(row, 3), "1");
        EXPECT_EQ(page->MediaInstancePlayer(row)->PacketCount(), 60u);
    }
    // The new rows are not selected and the buttons are not updated.
    EXPECT_TRUE(page->m_rs_TListView_MediaInstance->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false}));

    selectMedia(1);
    EXPECT_EQ(page->m_rs_TStatusBar_Status[2]->text(), "Dropped : 1"); // the 150 ms gap
    EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false}));

    auto* player = static_cast<TestPlayer*>(page->MediaInstancePlayer(1));
    player->holdAtEnd = true;
    page->m_rs_TSpeedBtn_Play->click();
    EXPECT_EQ(player->State(), PLAYER_PLAYING);
    EXPECT_EQ(buttons(), (std::vector<bool>{false, true, true}));
    // Status texts reach the row through the user-interface thread.
    ASSERT_TRUE(waitFor([&] { return mediaCell(1, 1).startsWith("Playing("); }));
    EXPECT_EQ(player->played.load(), 60u);
    page->m_rs_TSpeedBtn_Pause->click();
    EXPECT_EQ(player->State(), PLAYER_PAUSED);
    EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false}));
    page->m_rs_TSpeedBtn_Play->click(); // resumes
    EXPECT_EQ(player->State(), PLAYER_PLAYING);
    player->holdAtEnd = false;
    ASSERT_TRUE(waitFor([&] { return mediaCell(1, 1) == "Complete"; }));
    EXPECT_EQ(player->State(), PLAYER_READY);
    // The refresh timer puts the buttons back for the player that ended by itself.
    ASSERT_TRUE(waitFor([&] { return buttons() == std::vector<bool>{true, false, false}; }));
    EXPECT_EQ(mediaCell(0, 1), " Ready "); // the other player never played

    // Stop with the player ready is refused and changes nothing.
    page->m_rs_TSpeedBtn_Stop->setEnabled(true);
    page->m_rs_TSpeedBtn_Stop->click();
    EXPECT_EQ(player->State(), PLAYER_READY);
}

TEST_F(RtpSpyView, PlayWithNothingSelectedOnlyDisablesTheButtons)
{
    useTestPlayers();
    doubleClick("500(0x1f4)");
    for (QToolButton* b : {page->m_rs_TSpeedBtn_Play, page->m_rs_TSpeedBtn_Stop, page->m_rs_TSpeedBtn_Pause})
        b->setEnabled(true);
    page->m_rs_TSpeedBtn_PlayClick();
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(page->MediaInstancePlayer(0)->State(), PLAYER_READY);
    // Stop and Pause with nothing selected do nothing at all.
    page->m_rs_TSpeedBtn_Stop->setEnabled(true);
    page->m_rs_TSpeedBtn_StopClick();
    page->m_rs_TSpeedBtn_PauseClick();
    EXPECT_EQ(buttons(), (std::vector<bool>{false, true, false}));
    // The timer tick with nothing selected disables them.
    page->m_rs_Timer1Timer();
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false}));
}

TEST_F(RtpSpyView, MediaInstanceWithoutLatePacketsShowsDroppedZero)
{
    useTestPlayers();
    doubleClick("700(0x2bc)");
    ASSERT_EQ(page->MediaInstanceCount(), 1);
    EXPECT_EQ(mediaCell(0, 0), "10.0.0.2:4002-700(0x2bc)");
    EXPECT_EQ(mediaCell(0, 3), ""); // no playing time for a dynamic type
    selectMedia(0);
    EXPECT_EQ(page->m_rs_TStatusBar_Status[2]->text(), "Dropped : 0");
}

// "Save as WAV..." writes the media instance's audio stream: 16-bit mono PCM, 160 samples a
// PCMU packet (the late one as silence), under the name the stream suggests.
TEST_F(RtpSpyView, MediaInstanceSavedAsWav)
{
    useTestPlayers();
    doubleClick("500(0x1f4)");
    doubleClick("700(0x2bc)");
    ASSERT_EQ(page->MediaInstanceCount(), 2);
    QTemporaryDir folder;
    QString offered;
    page->chooseWavFile = [&](const QString& name) {
        offered = name;
        return folder.filePath(name);
    };
    selectMedia(0);
    page->SaveMediaInstanceAsWav();
    EXPECT_EQ(offered, "10.0.0.2_4000_000001f4.wav");
    QFile wav(folder.filePath(offered));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray bytes = wav.readAll();
    EXPECT_EQ(bytes.size(), 44 + 60 * 160 * 2);
    EXPECT_TRUE(bytes.startsWith("RIFF"));
    EXPECT_EQ(bytes.mid(8, 4), "WAVE");

    offered.clear();
    selectMedia(1); // payload type 96: no audio to write
    page->SaveMediaInstanceAsWav();
    EXPECT_TRUE(offered.isEmpty());

    selectMedia(0);
    page->chooseWavFile = [](const QString&) { return QString("/nonexistent-dir/out.wav"); };
    page->SaveMediaInstanceAsWav();
    EXPECT_EQ(log.texts(), QStringList{"Can't save the file."});
}

TEST_F(RtpSpyView, DeleteKeepsTheStream)
{
    useTestPlayers();
    doubleClick("500(0x1f4)");
    doubleClick("500(0x1f4)");
    selectMedia(0);
    page->m_rs_TSpeedBtn_Play->click(); // a playing player ends as well
    page->m_rs_TListView_MediaInstance->setFocus();
    QTest::keyClick(page->m_rs_TListView_MediaInstance, Qt::Key_Delete);
    EXPECT_EQ(page->MediaInstanceCount(), 1);
    EXPECT_EQ(page->m_rs_TListView_MediaInstance->rowCount(), 1);
    EXPECT_EQ(alive.load(), 1);
    EXPECT_EQ(column(RTP_COLUMN_SSRC), (QStringList{"700(0x2bc)", "500(0x1f4)"}));
    doubleClick("500(0x1f4)");
    EXPECT_EQ(page->MediaInstanceCount(), 2);
    // Delete with nothing selected does nothing.
    page->m_rs_TListView_MediaInstance->clearSelection();
    page->m_rs_TListView_MediaInstanceKeyDown(Qt::Key_Delete);
    EXPECT_EQ(page->MediaInstanceCount(), 2);
}

TEST_F(RtpSpyView, JitterChangeReanalysesEveryStoredPacket)
{
    useTestPlayers();
    doubleClick("500(0x1f4)");
    int shown = 0;
    answerJitterDialog("200", &shown);
    window->ToolButton7->click();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(page->m_rs_TStatusBar_Status[1]->text(), "Jitter Buffer : 200 ms");
    EXPECT_EQ(page->MediaInstanceCount(), 0); // the reset ended every player
    EXPECT_EQ(alive.load(), 0);
    ASSERT_TRUE(replayDone());
    EXPECT_EQ(window->Pages().Get<RtpSpyLogic>().JitterBufferUs(), 200000);
    EXPECT_EQ(window->PagePackets(2), static_cast<uint64_t>(kPackets));
    EXPECT_EQ(window->PagePackets(0), static_cast<uint64_t>(kPackets));
    EXPECT_EQ(window->Pages().Get<RtpSpyLogic>().DroppedCount("500(0x1f4)"), 0); // 150 ms is not late now
    EXPECT_EQ(column(RTP_COLUMN_PACKET_COUNT), (QStringList{"10", "60"}));
    EXPECT_TRUE(window->ToolButton5->isEnabled()); // the replay-end watcher gave the toolbar back

    // The popup of the status bar opens the same dialog.
    answerJitterDialog("10", &shown);
    page->m_rs_ConfigureJitterBuffer->trigger();
    EXPECT_EQ(shown, 2);
    ASSERT_TRUE(replayDone());
    EXPECT_EQ(page->m_rs_TStatusBar_Status[1]->text(), "Jitter Buffer : 10 ms");
    EXPECT_EQ(window->Pages().Get<RtpSpyLogic>().DroppedCount("500(0x1f4)"), 59); // 20 ms gaps are all late
}

TEST_F(RtpSpyView, JitterChangeToTextKeepsTheLengthButStillReanalyses)
{
    useTestPlayers();
    doubleClick("500(0x1f4)");
    answerJitterDialog("fast");
    window->confJitterBufClick();
    EXPECT_EQ(page->MediaInstanceCount(), 0);
    EXPECT_EQ(window->Pages().Get<RtpSpyLogic>().JitterBufferUs(), 100000);
    EXPECT_EQ(page->m_rs_TStatusBar_Status[1]->text(), "Jitter Buffer : 100 ms");
    ASSERT_TRUE(replayDone());
    EXPECT_EQ(window->PagePackets(2), static_cast<uint64_t>(kPackets));
    EXPECT_EQ(column(RTP_COLUMN_SSRC), (QStringList{"700(0x2bc)", "500(0x1f4)"}));
    EXPECT_EQ(window->Pages().Get<RtpSpyLogic>().DroppedCount("500(0x1f4)"), 1);

    // Cancel changes nothing and replays nothing.
    doubleClick("500(0x1f4)");
    window->runDialog = [](QDialog&) { return int(QDialog::Rejected); };
    window->confJitterBufClick();
    EXPECT_EQ(page->MediaInstanceCount(), 1);
    EXPECT_FALSE(window->m_pv_Timer1.isActive());
}

// With the display filter on, the pages show the filtered packets: those are analysed again.
TEST_F(RtpSpyView, JitterChangeUnderTheDisplayFilterReplaysTheFilteredPackets)
{
    window->SetDisplayFilter("udp dst port 4000");
    window->ToolButton5->click();
    ASSERT_TRUE(window->ToolButton5->isChecked());
    ASSERT_TRUE(replayDone());
    ASSERT_EQ(window->PagePackets(2), 60u);
    answerJitterDialog("10");
    window->confJitterBufClick();
    ASSERT_TRUE(replayDone());
    EXPECT_TRUE(window->ToolButton5->isChecked());
    EXPECT_EQ(window->PagePackets(0), 60u);
    EXPECT_EQ(window->PagePackets(2), 60u);
    EXPECT_EQ(column(RTP_COLUMN_SSRC), QStringList{"500(0x1f4)"});
    EXPECT_EQ(window->Pages().Get<RtpSpyLogic>().DroppedCount("500(0x1f4)"), 59);
    EXPECT_TRUE(window->ToolButton5->isEnabled());

    window->ToolButton5->click(); // off: every packet again, with the new length
    ASSERT_TRUE(replayDone());
    EXPECT_EQ(window->PagePackets(2), static_cast<uint64_t>(kPackets));
    EXPECT_EQ(page->m_rs_TStatusBar_Status[1]->text(), "Jitter Buffer : 10 ms");
}

TEST_F(RtpSpyView, JitterDialogIsRefusedDuringCapture)
{
    SKIP_UNLESS_ROOT();
    int shown = 0;
    // A live window on lo, capturing.
    QPointer<TAnalysisForm> live = new TAnalysisForm();
    live->SetCaption("Live");
    live->Capture().AddInterface("lo", nullptr);
    ASSERT_TRUE(live->OpenCapture(nullptr));
    live->ToolButton1->click();
    ASSERT_TRUE(live->Capturing());
    live->runDialog = [&shown](QDialog&) {
        ++shown;
        return int(QDialog::Accepted);
    };
    live->confJitterBufClick();
    EXPECT_EQ(shown, 0);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].text, "Cannot change jitter buffer during capture.");
    EXPECT_EQ(log.messages[0].caption, "ERROR");
    EXPECT_EQ(log.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(live->Pages().Get<RtpSpyLogic>().JitterBufferUs(), 100000);
    live->ToolButton1->click();
    delete live;
    EXPECT_EQ(page->Model()->rowCount(), 2);
}

TEST_F(RtpSpyView, UnannouncedStreamsAfterTheSwitch)
{
    EXPECT_EQ(rowOf("900(0x384)"), -1);
    emit page->jitterBufPopup->aboutToShow();
    EXPECT_TRUE(page->m_rs_ShowUnannounced->isEnabled());
    EXPECT_FALSE(page->m_rs_ShowUnannounced->isChecked());
    page->m_rs_ShowUnannounced->trigger();
    EXPECT_TRUE(window->Pages().Get<RtpSpyLogic>().ShowUnannouncedRtp());
    ASSERT_TRUE(replayDone());
    const int row = rowOf("900(0x384)");
    ASSERT_GE(row, 0);
    EXPECT_EQ(page->Model()->index(row, RTP_COLUMN_SESSION).data().toString(), "10.0.0.3:6000");
    EXPECT_EQ(page->Model()->index(row, RTP_COLUMN_PACKET_COUNT).data().toString(), "20");
    EXPECT_EQ(page->Model()->rowCount(), 3);

    page->m_rs_ShowUnannounced->trigger();
    ASSERT_TRUE(replayDone());
    EXPECT_EQ(page->Model()->rowCount(), 2);

    // During a capture (as the window tells the page) the switch waits.
    const auto windowCapturing = page->capturing;
    page->capturing = [] { return true; };
    emit page->jitterBufPopup->aboutToShow();
    EXPECT_FALSE(page->m_rs_ShowUnannounced->isEnabled());
    page->capturing = windowCapturing;
}

// The quality columns follow the existing ones (their indexes stay); the view shows them
// in an order of its own, the report's figures together and the source beside the session.
TEST_F(RtpSpyView, QualityColumnsAndSourceOfAKnownStream)
{
    const std::pair<int, QString> titles[] = {
        {RTP_COLUMN_DROPPED, "Dropped"},           {RTP_COLUMN_LOST, "Lost"},
        {RTP_COLUMN_MIN_DELTA, "Min Delta(ms)"},   {RTP_COLUMN_MEAN_DELTA, "Mean Delta(ms)"},
        {RTP_COLUMN_MAX_DELTA, "Max Delta(ms)"},   {RTP_COLUMN_MIN_JITTER, "Min Jitter(ms)"},
        {RTP_COLUMN_MEAN_JITTER, "Mean Jitter(ms)"}, {RTP_COLUMN_MAX_JITTER, "Max Jitter(ms)"},
        {RTP_COLUMN_PROBLEMS, "Problems"},         {RTP_COLUMN_SOURCE, "Source"}};
    for (const auto& [column, title] : titles)
        EXPECT_EQ(page->Model()->headerData(column, Qt::Horizontal).toString(), title);
    EXPECT_EQ(page->Model()->columnCount(), RTP_COLUMN_COUNT);

    // 500: 60 packets in sequence, 20 ms apart but one gap of 150 ms (late: dropped).
    const int row = rowOf("500(0x1f4)");
    ASSERT_GE(row, 0);
    const auto cell = [&](int column) { return page->Model()->index(row, column).data().toString(); };
    const std::pair<int, QString> cells[] = {
        {RTP_COLUMN_SOURCE, "10.0.0.1:5000"}, {RTP_COLUMN_DROPPED, "1"},         {RTP_COLUMN_LOST, "0"},
        {RTP_COLUMN_MIN_DELTA, "20.000"},     {RTP_COLUMN_MEAN_DELTA, "22.203"}, {RTP_COLUMN_MAX_DELTA, "150.000"},
        {RTP_COLUMN_MIN_JITTER, "0.000"},     {RTP_COLUMN_MAX_JITTER, "8.125"},  {RTP_COLUMN_PROBLEMS, ""}};
    for (const auto& [column, text] : cells)
        EXPECT_EQ(cell(column), text) << RtpSpyLogic::ColumnTitle(column);
    EXPECT_EQ(page->Model()->index(rowOf("700(0x2bc)"), RTP_COLUMN_DROPPED).data().toString(), "0");
    // Nothing lost, no problem: no cell marked.
    for (int r = 0; r < page->Model()->rowCount(); ++r)
        for (int column = 0; column < RTP_COLUMN_COUNT; ++column)
            EXPECT_FALSE(page->Model()->index(r, column).data(Qt::ForegroundRole).isValid()) << r << " " << column;

    // Every title and every text fits its column; the SSRC column holds the widest SSRC.
    QTableView* list = page->m_rs_TListView_RTPSession;
    const QFontMetrics metrics = list->fontMetrics();
    for (int column = 0; column < RTP_COLUMN_COUNT; ++column) {
        EXPECT_FALSE(list->isColumnHidden(column));
        const QString title = page->Model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_GE(list->columnWidth(column), list->horizontalHeader()->fontMetrics().horizontalAdvance(title))
            << title.toStdString();
        for (int r = 0; r < page->Model()->rowCount(); ++r)
            EXPECT_GT(list->columnWidth(column), metrics.horizontalAdvance(page->Model()->index(r, column).data().toString()))
                << title.toStdString();
    }
    EXPECT_GT(list->columnWidth(RTP_COLUMN_SSRC), metrics.horizontalAdvance("4294967295(0xffffffff)"));
    list->setColumnWidth(RTP_COLUMN_SSRC, 10); // the operator drags it narrow: it stays whole
    EXPECT_GT(list->columnWidth(RTP_COLUMN_SSRC), metrics.horizontalAdvance("4294967295(0xffffffff)"));
    // Shown beside the session, the figures in the report's order.
    QHeaderView* header = list->horizontalHeader();
    EXPECT_EQ(header->visualIndex(RTP_COLUMN_SESSION), 0);
    EXPECT_EQ(header->visualIndex(RTP_COLUMN_SOURCE), 1);
    EXPECT_LT(header->visualIndex(RTP_COLUMN_DROPPED), header->visualIndex(RTP_COLUMN_LOST));
    EXPECT_LT(header->visualIndex(RTP_COLUMN_MIN_DELTA), header->visualIndex(RTP_COLUMN_MAX_DELTA));
    EXPECT_LT(header->visualIndex(RTP_COLUMN_MAX_JITTER), header->visualIndex(RTP_COLUMN_PROBLEMS));

    // A click on a new column sorts by it: Dropped, descending first.
    page->m_rs_TListView_RTPSessionColumnClick(RTP_COLUMN_DROPPED);
    ASSERT_TRUE(waitFor([&] { return !page->Model()->Sorting(); }));
    EXPECT_EQ(column(RTP_COLUMN_DROPPED), (QStringList{"1", "0"}));
}

// The check box on the page and the status bar popup's action are one setting.
TEST_F(RtpSpyView, UnannouncedCheckBoxAndPopupActionAreOneSwitch)
{
    QCheckBox* box = page->m_rs_ShowUnannouncedBox;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Show RTP not announced by SDP");
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(page->findChild<QCheckBox*>("m_rs_ShowUnannouncedBox"), box);

    box->click();
    EXPECT_TRUE(window->Pages().Get<RtpSpyLogic>().ShowUnannouncedRtp());
    ASSERT_TRUE(replayDone());
    EXPECT_EQ(page->Model()->rowCount(), 3);
    EXPECT_GE(rowOf("900(0x384)"), 0);
    emit page->jitterBufPopup->aboutToShow();
    EXPECT_TRUE(page->m_rs_ShowUnannounced->isChecked());

    page->m_rs_ShowUnannounced->trigger(); // off from the popup
    EXPECT_FALSE(window->Pages().Get<RtpSpyLogic>().ShowUnannouncedRtp());
    EXPECT_FALSE(box->isChecked());
    ASSERT_TRUE(replayDone());
    EXPECT_EQ(page->Model()->rowCount(), 2);

    page->m_rs_ShowUnannounced->trigger(); // on from the popup
    EXPECT_TRUE(box->isChecked());
    ASSERT_TRUE(replayDone());
    box->setChecked(false); // off from the box
    EXPECT_FALSE(page->m_rs_ShowUnannounced->isChecked());
    EXPECT_FALSE(window->Pages().Get<RtpSpyLogic>().ShowUnannouncedRtp());
    ASSERT_TRUE(replayDone());
    EXPECT_EQ(page->Model()->rowCount(), 2);

    // During a capture the switch waits: the box snaps back and nothing is analysed again.
    const auto windowCapturing = page->capturing;
    page->capturing = [] { return true; };
    box->click();
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(page->m_rs_ShowUnannounced->isChecked());
    EXPECT_FALSE(window->Pages().Get<RtpSpyLogic>().ShowUnannouncedRtp());
    EXPECT_FALSE(window->m_pv_Timer1.isActive());
    page->capturing = windowCapturing;
}

// A window of its own over `path`, with `endpoints` announced before the packets come.
struct OwnWindow {
    QPointer<TAnalysisForm> window;
    RtpSpyPage* page = nullptr;
    OwnWindow(const std::string& path, const QStringList& endpoints)
    {
        window = new TAnalysisForm();
        window->resize(1100, 700);
        window->show();
        for (const QString& e : endpoints)
            window->Pages().context.sdpEndpoints.Add(e.toStdString());
        page = window->PageView<RtpSpyPage>();
        EXPECT_TRUE(window->OpenCapture(path.c_str()));
        EXPECT_TRUE(waitFor([&] { return !window->m_pv_Timer1.isActive(); }, 20000));
        page->Refresh();
    }
    ~OwnWindow() { delete window; }
    QString Cell(int row, int column) const { return page->Model()->index(row, column).data().toString(); }
};

TEST_F(RtpSpyView, Ipv6EndpointsInBrackets)
{
    TempPath v6;
    {
        CaptureFileWriter writer(v6.str());
        for (int i = 0; i < 5; ++i)
            writer.add(udpFrame6(ipv6FromText("2001:db8:1::10"), 30000, ipv6FromText("2001:db8:2::5b"), 6000,
                                 Rtp(0, static_cast<uint16_t>(i), 160u * i, 42, 160)),
                       1000, 20000u * i);
    }
    OwnWindow own(v6.str(), {"2001:db8:2::5b:6000"}); // as an SDP body announces it
    ASSERT_EQ(own.page->Model()->rowCount(), 1);
    EXPECT_EQ(own.Cell(0, RTP_COLUMN_SESSION), "[2001:db8:2::5b]:6000");
    EXPECT_EQ(own.Cell(0, RTP_COLUMN_SOURCE), "[2001:db8:1::10]:30000");
    EXPECT_EQ(own.Cell(0, RTP_COLUMN_PACKET_COUNT), "5");
    // The stream is still found by its session key: a double-click makes its player.
    own.page->createPlayer = [this](int32_t pt) -> std::unique_ptr<CRTPPlayer> {
        auto player = std::make_unique<TestPlayer>(&alive);
        player->SetPayloadType(pt);
        return player;
    };
    own.page->m_rs_TListView_RTPSession->selectRow(0);
    own.page->m_rs_TListView_RTPSessionDblClick();
    ASSERT_EQ(own.page->MediaInstanceCount(), 1);
    EXPECT_EQ(own.page->m_rs_TListView_MediaInstance->item(0, 0)->text(), "[2001:db8:2::5b]:6000-42(0x2a)");
    own.page->m_rs_TListView_MediaInstance->selectRow(0);
    EXPECT_EQ(own.page->m_rs_TStatusBar_Status[2]->text(), "Dropped : 0");
    // IPv4 keeps its form.
    EXPECT_EQ(column(RTP_COLUMN_SESSION), (QStringList{"10.0.0.2:4002", "10.0.0.2:4000"}));
}

// A generated call that lost packets on the way: its Lost and Problems cells are red.
TEST_F(RtpSpyView, LossyStreamIsMarked)
{
    const QString generator = QCoreApplication::applicationDirPath() + "/corvane-gencap";
    if (!QFileInfo(generator).isExecutable())
        GTEST_SKIP() << "corvane-gencap is not built";
    TempPath lossy;
    // Started without fork (the thread sanitizer refuses threads after one).
    const ChildOutcome made = RunChild(generator, {QString::fromStdString(lossy.str()), "--calls", "1", "--duration",
                                                   "3", "--loss", "10", "--seed", "4"},
                                       nullptr, 60000);
    ASSERT_TRUE(made.started && !made.timedOut);

    OwnWindow own(lossy.str(), {}); // the SIP page finds the endpoints
    ASSERT_GT(own.page->Model()->rowCount(), 0);
    int marked = 0;
    for (int r = 0; r < own.page->Model()->rowCount(); ++r) {
        const bool lost = own.Cell(r, RTP_COLUMN_LOST).toInt() > 0;
        const QVariant lostColour = own.page->Model()->index(r, RTP_COLUMN_LOST).data(Qt::ForegroundRole);
        const QVariant problemColour = own.page->Model()->index(r, RTP_COLUMN_PROBLEMS).data(Qt::ForegroundRole);
        EXPECT_EQ(lostColour.isValid(), lost) << r;
        EXPECT_EQ(problemColour.isValid(), own.Cell(r, RTP_COLUMN_PROBLEMS) == "X") << r;
        if (lost) {
            ++marked;
            EXPECT_EQ(lostColour.value<QColor>(), QColor(Qt::red));
            EXPECT_EQ(own.Cell(r, RTP_COLUMN_PROBLEMS), "X"); // a missing sequence number
            EXPECT_EQ(problemColour.value<QColor>(), QColor(Qt::red));
        }
        // Only those two columns are ever marked.
        for (int column : {int(RTP_COLUMN_SESSION), int(RTP_COLUMN_SSRC), int(RTP_COLUMN_DROPPED),
                           int(RTP_COLUMN_MAX_JITTER), int(RTP_COLUMN_SOURCE)})
            EXPECT_FALSE(own.page->Model()->index(r, column).data(Qt::ForegroundRole).isValid());
    }
    EXPECT_GT(marked, 0);
}

} // namespace
