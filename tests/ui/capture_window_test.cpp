// The analysis window as operators run a live capture: a display filter the capture library
// refuses is told with its reason, the packet list's status while a filter is on, the
// question before packets that were never saved are lost (a new capture, a close, the
// program's end), and the packet list that follows the capture.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include "packetviewer/page/page_packetviewer.h"
#include "settings/capture_settings.h"
#include "settings/named_filters.h"
#include "ui/analysisform.h"
#include "ui/mainform.h"
#include "ui/settingdlg.h"
#include "ui_fixtures.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

const QString kFilterFailure = "Fail to set this filter string .";

// Stores `count` UDP packets in a session as its capture threads would: every
// `everyToOther`-th one to port 6000, the rest to 5060.
void storeUdp(CPacketCapture& session, int count, int everyToOther)
{
    for (int i = 0; i < count; ++i) {
        Bytes frame = udpFrame({10, 0, 0, 1}, 4000, {10, 0, 0, 2}, i % everyToOther == 0 ? 6000 : 5060,
                               textBytes("x"));
        QvrPacket packet{1000 + i / 1000, i % 1000 * 1000, frame.data(), static_cast<uint32_t>(frame.size()), nullptr,
                         nullptr};
        CPacketCapture::StorePacket(&packet, &session);
    }
}

// What libpcap says of `expression` on Ethernet frames.
std::string pcapReason(const char* expression)
{
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    bpf_program program{};
    std::string reason;
    if (pcap_compile(dead, &program, expression, 1, PCAP_NETMASK_UNKNOWN) != 0)
        reason = pcap_geterr(dead);
    else
        pcap_freecode(&program);
    pcap_close(dead);
    return reason;
}

bool replayDone(const TAnalysisForm& w) { return !w.m_pv_Timer1.isActive(); }

// The settings file of this run (the test main gives each run its own folder).
void writeSettings(const QByteArray& contents)
{
    const QString path = NamedFilters::DefaultPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

class CaptureWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAnalysisForm::SetDissectorPath("/usr/bin/tshark");
        window = new TAnalysisForm();
        window->resize(900, 600);
    }
    void TearDown() override
    {
        writeSettings("[capture]\nask_unsaved=0\n");
        if (window)
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
        TAnalysisForm::SetDissectorPath(QString());
    }
    PacketViewerPage* viewer() const { return window->PageView<PacketViewerPage>(); }
    QString status() const { return viewer()->m_pv_TStatusBar_Status->text(); }
    QString filterStatus() const
    {
        return viewer()->m_pv_TStatusBar_Filter->isVisibleTo(viewer()) ? viewer()->m_pv_TStatusBar_Filter->text()
                                                                        : QString("<hidden>");
    }
    // A live window on lo that captured `packets` packets and stopped.
    void captureLive(int packets)
    {
        window->SetCaption("Live");
        window->Capture().AddInterface("lo", nullptr);
        ASSERT_TRUE(window->OpenCapture(nullptr));
        ASSERT_TRUE(window->Capture().SetInterfaceFilter(0, "udp port 9")); // nothing of the machine's own
        window->ToolButton1->click();
        ASSERT_TRUE(window->Capturing());
        storeUdp(window->Capture(), packets, 10);
        ASSERT_TRUE(waitFor([&] { return window->PagePackets(3) >= static_cast<uint64_t>(packets); }));
        window->ToolButton1->click();
        ASSERT_FALSE(window->Capturing());
    }

    QPointer<TAnalysisForm> window;
    MessageLog log;
};

} // namespace

// A display filter the capture library refuses is told, with its reason on the second
// line, and the button goes back up; an empty one still changes nothing. A filter that is
// on shows itself and both counts in the packet list's status.
TEST_F(CaptureWindow, DisplayFilterRefusalsSayWhyAndTheStatusCountsBoth)
{
    struct Case {
        bool live;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.live ? "live" : "file");
        if (c.live && geteuid() != 0) {
            std::cout << "live case skipped: capturing on lo needs root\n";
            continue;
        }
        if (!window) {
            window = new TAnalysisForm();
            window->resize(900, 600);
        }
        TempPath file;
        if (c.live) {
            window->SetCaption("Live");
            window->Capture().AddInterface("lo", nullptr);
            ASSERT_TRUE(window->OpenCapture(nullptr));
            storeUdp(window->Capture(), 100, 10); // 10 of them to port 6000
        } else {
            writeUdpCapture(file.str(), 100, 10);
            window->SetCaption(file.str());
            ASSERT_TRUE(window->OpenCapture(file.c_str()));
            ASSERT_TRUE(waitFor([&] { return replayDone(*window); }));
            EXPECT_EQ(status(), "Captured : 100");
        }
        EXPECT_EQ(filterStatus(), "<hidden>");

        for (const char* expression : {"udp port", "port banana", "net 10.0.0.1/33"}) {
            SCOPED_TRACE(expression);
            const std::string reason = pcapReason(expression);
            ASSERT_FALSE(reason.empty());
            log.messages.clear();
            window->SetDisplayFilter(expression);
            window->ToolButton5->click();
            EXPECT_FALSE(window->ToolButton5->isChecked());
            EXPECT_EQ(window->FilterCapture(), nullptr);
            ASSERT_EQ(log.messages.size(), 1u);
            EXPECT_EQ(log.messages[0].text, kFilterFailure + '\n' + QString::fromStdString(reason));
            EXPECT_EQ(log.messages[0].caption, "ERROR");
            EXPECT_EQ(log.messages[0].icon, MessageIcon::Error);
            EXPECT_EQ(filterStatus(), "<hidden>");
        }
        log.messages.clear();
        window->SetDisplayFilter("");
        window->ToolButton5->click();
        EXPECT_FALSE(window->ToolButton5->isChecked());
        EXPECT_TRUE(log.messages.empty());

        window->SetDisplayFilter("udp dst port 6000");
        window->ToolButton5->click();
        ASSERT_TRUE(waitFor([&] { return replayDone(*window) && window->PagePackets(0) == 10; }));
        EXPECT_TRUE(window->ToolButton5->isChecked());
        viewer()->Model()->Flush();
        EXPECT_EQ(status(), "Captured : 10 of 100");
        EXPECT_EQ(filterStatus(), "Display Filter : udp dst port 6000");
        // Changing the expression in Options does not change what is on.
        window->SetDisplayFilter("udp");
        EXPECT_EQ(filterStatus(), "Display Filter : udp dst port 6000");

        window->ToolButton5->click(); // off: everything again
        ASSERT_TRUE(waitFor([&] { return replayDone(*window) && window->PagePackets(0) == 100; }));
        viewer()->Model()->Flush();
        EXPECT_EQ(status(), "Captured : 100");
        EXPECT_EQ(filterStatus(), "<hidden>");
        EXPECT_TRUE(log.messages.empty());
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(window.isNull());
    }
}

namespace {

enum class Step { Restart, Close, Quit };
enum class Answer { Save, SaveFails, SaveNoFile, Discard, Cancel };

const char* stepName(Step s) { return s == Step::Restart ? "restart" : s == Step::Close ? "close" : "quit"; }
QString stepText(Step s)
{
    return s == Step::Restart ? "start a new capture" : s == Step::Close ? "close this window" : "quit";
}

// Answers the question about unsaved packets through the window's dialog seam, recording
// what it asked.
struct Answerer {
    std::vector<Answer> answers; // in the order of the questions
    QStringList texts, captions;
    QList<QStringList> buttons;
    void install(TAnalysisForm& w)
    {
        w.runDialog = [this](QDialog& dialog) {
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            if (!box)
                return int(QDialog::Rejected);
            texts << box->text();
            captions << box->windowTitle();
            QStringList names;
            for (QAbstractButton* b : box->buttons())
                names << b->text();
            names.sort();
            buttons << names;
            const Answer a = answers.empty() ? Answer::Cancel : answers.front();
            if (!answers.empty())
                answers.erase(answers.begin());
            const QMessageBox::StandardButton button = a == Answer::Discard  ? QMessageBox::Discard
                                                       : a == Answer::Cancel ? QMessageBox::Cancel
                                                                             : QMessageBox::Save;
            box->button(button)->click();
            return box->result();
        };
    }
};

} // namespace

// Packets of a live capture that were never saved: a new capture, the window's close and
// the program's end ask first. Save goes on once the save succeeded, Discard goes on, and
// Cancel (or a save that failed or had no file) keeps everything as it was.
TEST_F(CaptureWindow, UnsavedCapturesAreAskedAboutBeforeTheyAreLost)
{
    SKIP_UNLESS_ROOT();
    const struct {
        Step step;
        Answer answer;
        bool goesOn;
    } cases[] = {
        {Step::Restart, Answer::Save, true},     {Step::Restart, Answer::SaveFails, false},
        {Step::Restart, Answer::SaveNoFile, false}, {Step::Restart, Answer::Discard, true},
        {Step::Restart, Answer::Cancel, false},  {Step::Close, Answer::Save, true},
        {Step::Close, Answer::SaveFails, false}, {Step::Close, Answer::Discard, true},
        {Step::Close, Answer::Cancel, false},    {Step::Quit, Answer::Save, true},
        {Step::Quit, Answer::Discard, true},     {Step::Quit, Answer::Cancel, false},
    };
    QTemporaryDir saves;
    ASSERT_TRUE(saves.isValid());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(stepName(c.step)) + " answered " + std::to_string(static_cast<int>(c.answer)));
        writeSettings("[capture]\n"); // the question is on unless the file turns it off
        log.messages.clear();
        if (!window) {
            window = new TAnalysisForm();
            window->resize(900, 600);
        }
        std::unique_ptr<TForm1> main;
        if (c.step == Step::Quit) {
            main = std::make_unique<TForm1>();
            main->MdiArea()->addSubWindow(window);
            main->show();
        }
        captureLive(20);
        log.messages.clear(); // the main window's own
        const QString saved = saves.filePath(QString("capture%1.pcap").arg(n++));
        window->chooseSaveFile = [&] {
            return c.answer == Answer::SaveNoFile ? QString()
                   : c.answer == Answer::SaveFails ? saves.filePath("no/such/folder/capture.pcap")
                                                   : saved;
        };
        Answerer answerer;
        answerer.answers = {c.answer};
        answerer.install(*window);

        if (c.step == Step::Restart)
            window->ToolButton1->click();
        else if (c.step == Step::Close)
            window->close();
        else
            main->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        ASSERT_EQ(answerer.texts.size(), 1);
        EXPECT_EQ(answerer.texts[0], TAnalysisForm::UnsavedText(20, stepText(c.step)));
        EXPECT_EQ(answerer.texts[0],
                  QString("20 captured packets have not been saved.\nSave them before you %1?").arg(stepText(c.step)));
        EXPECT_EQ(answerer.captions[0], "Live");
        EXPECT_EQ(answerer.buttons[0], (QStringList{"Cancel", "Discard", "Save"}));
        EXPECT_EQ(QFileInfo::exists(saved), c.answer == Answer::Save);
        EXPECT_EQ(log.texts(), c.answer == Answer::SaveFails ? QStringList{"Can't save the file."} : QStringList{});
        if (c.step == Step::Restart) {
            ASSERT_FALSE(window.isNull());
            EXPECT_EQ(window->Capturing(), c.goesOn);
            EXPECT_EQ(window->Capture().PacketCount(), c.goesOn ? 0u : 20u);
            if (window->Capturing())
                window->ToolButton1->click();
        } else {
            EXPECT_EQ(window.isNull(), c.goesOn);
            if (main) {
                EXPECT_EQ(main->isVisible(), !c.goesOn);
            }
        }
        if (window) {
            // Kept: the packets are still there to be saved, and a second close asks again.
            window->runDialog = nullptr;
            writeSettings("[capture]\nask_unsaved=0\n");
            window->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ASSERT_TRUE(window.isNull());
        }
        if (main)
            main->close();
    }
}

// On the program's end, each window with unsaved packets asks for itself; the first one kept
// keeps the program, and the windows already let go are gone.
TEST_F(CaptureWindow, QuitAsksEveryWindowWithUnsavedPackets)
{
    SKIP_UNLESS_ROOT();
    writeSettings("");
    auto main = std::make_unique<TForm1>();
    main->show();
    QPointer<TAnalysisForm> windows[3];
    Answerer answerers[3];
    for (int i = 0; i < 3; ++i) {
        windows[i] = i == 0 ? window.data() : new TAnalysisForm();
        main->MdiArea()->addSubWindow(windows[i]);
        window = windows[i];
        captureLive(5 + i);
        windows[i]->SetCaption("Live " + std::to_string(i));
        answerers[i].install(*windows[i]);
    }
    // The last one made is asked first; the middle one is kept.
    answerers[2].answers = {Answer::Discard};
    answerers[1].answers = {Answer::Cancel};
    EXPECT_FALSE(main->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(windows[2].isNull());
    ASSERT_FALSE(windows[1].isNull());
    ASSERT_FALSE(windows[0].isNull());
    EXPECT_EQ(answerers[2].texts, QStringList{TAnalysisForm::UnsavedText(7, "quit")});
    EXPECT_EQ(answerers[1].texts, QStringList{TAnalysisForm::UnsavedText(6, "quit")});
    EXPECT_TRUE(answerers[0].texts.isEmpty());
    EXPECT_EQ(answerers[1].captions, QStringList{"Live 1"});

    answerers[1].answers = {Answer::Discard};
    answerers[0].answers = {Answer::Discard};
    EXPECT_TRUE(main->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(main->isVisible());
    EXPECT_TRUE(windows[1].isNull());
    EXPECT_TRUE(windows[0].isNull());
    EXPECT_EQ(answerers[1].texts.size(), 2);
    EXPECT_EQ(answerers[0].texts, QStringList{TAnalysisForm::UnsavedText(5, "quit")});
}

// No question when nothing would be lost, or when the settings file turns it off.
TEST_F(CaptureWindow, NoQuestionWhenNothingUnsavedIsLost)
{
    SKIP_UNLESS_ROOT();
    const struct {
        const char* name;
        QByteArray settings;
        bool saveFirst; // the whole capture saved with "Save as a file"
        bool fileWindow;
    } cases[] = {
        {"turned off", "[capture]\nask_unsaved=0\n", false, false},
        {"saved whole", "", true, false},
        {"capture file", "", false, true},
    };
    QTemporaryDir saves;
    ASSERT_TRUE(saves.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(c.settings);
        if (!window) {
            window = new TAnalysisForm();
            window->resize(900, 600);
        }
        TempPath file;
        if (c.fileWindow) {
            writeUdpCapture(file.str(), 30);
            window->SetCaption(file.str());
            ASSERT_TRUE(window->OpenCapture(file.c_str()));
            ASSERT_TRUE(waitFor([&] { return replayDone(*window); }));
        } else {
            captureLive(20);
        }
        if (c.saveFirst) {
            window->chooseSaveFile = [&] { return saves.filePath("whole.pcap"); };
            window->ToolButton2->click();
            ASSERT_TRUE(waitFor([&] { return !window->Saving(); }));
            ASSERT_TRUE(QFileInfo::exists(saves.filePath("whole.pcap")));
        }
        Answerer answerer;
        answerer.install(*window); // it would cancel
        if (!c.fileWindow) {
            window->ToolButton1->click(); // a new capture: nothing asked
            EXPECT_TRUE(window->Capturing());
            window->ToolButton1->click();
        }
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
        EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join("; ").toStdString();
        EXPECT_TRUE(log.messages.empty());
    }
}

// Without a seam the question is the real message box, modal over the window.
TEST_F(CaptureWindow, TheQuestionIsAModalMessageBox)
{
    SKIP_UNLESS_ROOT();
    writeSettings("");
    captureLive(3);
    QStringList seen;
    const auto answer = [&](QMessageBox::StandardButton button) {
        QTimer::singleShot(0, [&seen, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                seen << "<no box>";
                return;
            }
            seen << box->objectName() + ": " + box->text();
            box->button(button)->click();
        });
    };
    answer(QMessageBox::Cancel);
    window->close();
    EXPECT_FALSE(window.isNull());
    answer(QMessageBox::Discard);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    const QString text = "UnsavedCapture: " + TAnalysisForm::UnsavedText(3, "close this window");
    EXPECT_EQ(seen, (QStringList{text, text}));
}

// The settings dialog shows the question's setting from the settings file and writes it
// there on OK when it changed.
TEST_F(CaptureWindow, SettingDialogTurnsTheQuestionOnAndOff)
{
    TempPath file;
    writeUdpCapture(file.str(), 3);
    window->SetCaption(file.str());
    ASSERT_TRUE(window->OpenCapture(file.c_str()));
    const struct {
        QByteArray before;
        bool shown;
        bool set;
        bool after;
    } cases[] = {
        {"", true, false, false},
        {"[capture]\nask_unsaved=0\n", false, true, true},
        {"[capture]\nask_unsaved=1\n", true, true, true},
        {"[filters]\nsip=udp port 5060\n", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.toStdString());
        writeSettings(c.before);
        TForm2 dlg(window);
        dlg.Prepare(&window->Capture(), 100, QString(), true);
        EXPECT_EQ(dlg.AskUnsaved->isChecked(), c.shown);
        dlg.AskUnsaved->setChecked(c.set);
        dlg.OKBtn->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(CaptureSettings::ReadAskUnsaved(), c.after);
        // Named filters stay as they were.
        EXPECT_EQ(NamedFilters().List().size(), c.before.contains("sip=") ? 1u : 0u);
    }
    EXPECT_TRUE(log.messages.empty());
}

// While a live capture runs, the packet list follows its new rows when it is scrolled to
// its end, stops when the operator scrolls up, and follows again from the end.
TEST_F(CaptureWindow, PacketListFollowsTheCaptureFromItsEnd)
{
    SKIP_UNLESS_ROOT();
    window->show();
    window->SetCaption("Live");
    window->Capture().AddInterface("lo", nullptr);
    ASSERT_TRUE(window->OpenCapture(nullptr));
    ASSERT_TRUE(window->Capture().SetInterfaceFilter(0, "udp port 9"));
    QTableView* list = viewer()->m_pv_TListView_ListPkt;
    QScrollBar* bar = list->verticalScrollBar();
    uint64_t stored = 0;
    const auto append = [&](int rows) {
        storeUdp(window->Capture(), rows, 10);
        stored += static_cast<uint64_t>(rows);
        ASSERT_TRUE(waitFor([&] { return window->PagePackets(0) >= stored; }));
        viewer()->Model()->Flush();
        ASSERT_TRUE(waitFor([&] { return viewer()->Model()->rowCount() == static_cast<int>(stored); }));
        QCoreApplication::processEvents();
    };
    const struct {
        const char* name;
        std::function<void()> operatorDoes;
        bool follows;
    } steps[] = {
        {"at the end", [] {}, true},
        {"more rows", [] {}, true},
        {"scrolled up", [&] { bar->triggerAction(QAbstractSlider::SliderPageStepSub); }, false},
        {"still up", [] {}, false},
        {"back at the end", [&] { bar->triggerAction(QAbstractSlider::SliderToMaximum); }, true},
        {"following again", [] {}, true},
    };
    window->ToolButton1->click();
    ASSERT_TRUE(window->Capturing());
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.operatorDoes();
        const int before = bar->value();
        append(300);
        ASSERT_GT(bar->maximum(), 0);
        if (s.follows) {
            EXPECT_EQ(bar->value(), bar->maximum());
        } else {
            EXPECT_EQ(bar->value(), before);
            EXPECT_LT(bar->value(), bar->maximum());
        }
    }
    // A selected row stays selected while the list follows.
    list->selectRow(viewer()->Model()->rowCount() - 1);
    const int selected = viewer()->Model()->RowNumber(list->selectionModel()->selectedRows().front().row());
    append(300);
    EXPECT_EQ(bar->value(), bar->maximum());
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(viewer()->Model()->RowNumber(list->selectionModel()->selectedRows().front().row()),
              static_cast<uint32_t>(selected));
    window->ToolButton1->click();
}
