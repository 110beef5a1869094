// The local and remote capture dialogs, driven offscreen: OK's refusals and their order,
// moving rows between the lists, the adapter information box, scanning a server that never
// answers (the window stays usable; Cancel and the time limit end the wait), and scanning a
// real rpcapd on 127.0.0.1 (root only; see rpcapd_server.h).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "platform/adapter_addresses.h"
#include "capture/analysis_registry.h"
#include "viewkit/message_box.h"
#include "needs_root.h"
#include "fake_analysis_window.h"
#include "ui/newdlg.h"
#include "capture/packet_process.h"
#include "ui/rcapdlg.h"
#include "rpcapd_server.h"
#include "mute_tcp_server.h"
#include "loopback_net.h"

#ifndef CORVANE_RPCAPD_PATH
#define CORVANE_RPCAPD_PATH ""
#endif

using namespace AnalyzerProject;

namespace {

// The remote dialog with rows that did not come from a scan, for what does not need a server.
class RemoteDialogWithRows : public Tremotecapdlg {
public:
    using CaptureDialog::AddAvailableRow;
};


// Looks up a named descendant with findChild. A missing name records a non-fatal failure carrying
// the name, so the test goes on and the caller receives nullptr.
template <typename T>
T* Child(QWidget& dialog, const char* name)
{
    T* child = dialog.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Column 0 text of each top-level row, in list order. An empty list gives an empty QStringList.
QStringList Captions(QTreeWidget* list)
{
    QStringList captions;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        captions << list->topLevelItem(i)->text(0);
    return captions;
}

// Index of the first top-level row whose column 0 equals the caption exactly, or -1 when none
// does. With duplicate captions the lowest index wins.
int RowOf(QTreeWidget* list, const QString& caption)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == caption)
            return i;
    return -1;
}

// The centre of the row's visual rectangle, in viewport coordinates, which is where the QTest
// mouse events below are sent. It needs the row to exist and the list to be laid out, so the
// dialog must be shown first.
QPoint RowCenter(QTreeWidget* list, int row) { return list->visualItemRect(list->topLevelItem(row)).center(); }

// A left click with no modifier keys at the row's centre.
void ClickRow(QTreeWidget* list, int row) { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowCenter(list, row)); }

void DoubleClickRow(QTreeWidget* list, int row)
{
    // A single click comes first, so the row is current before the double click arrives at the
    // same point, as it would from a user.
    ClickRow(list, row);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, RowCenter(list, row));
}

// True when any item of the list is selected.
bool HasHighlight(QTreeWidget* list) { return !list->selectedItems().isEmpty(); }

QStringList MemoLines(QWidget& dialog)
{
    // Memo1 text split on newlines, with empty lines dropped, so an empty box gives an empty list.
    return Child<QPlainTextEdit>(dialog, "Memo1")->toPlainText().split('\n', Qt::SkipEmptyParts);
}

class CaptureDialogs : public testing::Test {
protected:
    void SetUp() override
    {
        // Every message passed to the interceptor is appended to messages, so tests read captions,
        // icons and texts in the order they arrived. TearDown removes the interceptor again.
        SetMessageInterceptor([this](const MessageRecord& m) { messages.push_back(m); });
    }
    void TearDown() override { SetMessageInterceptor(nullptr); }

    void Show(QWidget& dialog)
    {
        dialog.show();
        // Rows get geometry only once the window is exposed, so clicks made before this would miss
        // their rows. The ASSERT only returns from this helper, so the test itself continues.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }

    QStringList TakeTexts(const QString& caption, MessageIcon icon)
    {
        QStringList texts;
        for (const MessageRecord& m : messages) {
            // Each recorded message must carry the given caption and icon; a mismatch names the
            // offending text.
            EXPECT_EQ(m.caption, caption) << m.text.toStdString();
            EXPECT_EQ(m.icon, icon) << m.text.toStdString();
            texts << m.text;
        }
        // Clearing here means each step starts with no messages. For example, one refusal yields a
        // one-element list, and a second unread message would make the next comparison fail.
        messages.clear();
        return texts;
    }

    // OK's refusals, in their order, on a dialog whose available list holds rows; ends with
    // the first row selected and the dialog accepted.
    void CheckOkRefusals(CaptureDialog& dialog)
    {
        // The name box is emptied first, so the first refusal can only come from the empty
        // selection. With no rows selected and no name, only the interface message appears, which
        // shows the selection is checked before the name.
        auto* name = Child<QLineEdit>(dialog, "EditnalysisName");
        auto* ok = Child<QPushButton>(dialog, "OKBtn");
        name->clear();
        ok->click();
        EXPECT_EQ(TakeTexts("Error", MessageIcon::None), QStringList{" Please select interfaces to analyze !"});

        // Row 0 is clicked and SpeedButton1 moves it to the selected list. The name is still
        // empty, so the second refusal must be the name one.
        auto* available = Child<QTreeWidget>(dialog, "ListViewAvailable");
        ClickRow(available, 0);
        Child<QToolButton>(dialog, "SpeedButton1")->click();
        ok->click();
        EXPECT_EQ(TakeTexts("Error", MessageIcon::None), QStringList{" Please input the name of analysis !"});

        // The CAnalysis called "Project7" lives until this helper returns, which makes the name
        // taken. The fake window only satisfies its window factory.
        testsupport::FakeAnalysisWindow window;
        CAnalysis used("Project7", [&](CAnalysis*) { return &window; });
        name->setText("Project7");
        ok->click();
        EXPECT_EQ(TakeTexts("Error", MessageIcon::None), QStringList{" The specified name exists !"});
        // A refusal keeps the dialog open and not accepted, so the user can correct the field and
        // press OK again.
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_TRUE(dialog.isVisible());

        name->setText("project7"); // names are compared exactly
        ok->click();
        // The exact-case difference is enough: no message is recorded and the dialog closes as
        // accepted.
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.AnalysisName(), "project7");
    }

    // Waits, with the event loop running, until the dialog's scan has ended.
    static bool WaitForScan(const Tremotecapdlg& dialog, int limitMs = 20000)
    {
        // qWaitFor processes events while polling and returns false once the limit passes, so a
        // scan that never ends fails the caller's ASSERT instead of hanging the run.
        return QTest::qWaitFor([&] { return !dialog.Scanning(); }, limitMs);
    }

    // Waits until every scan worker, abandoned ones included, has returned and let go of
    // what it held.
    static bool WaitForScanWorkers(int limitMs = 20000)
    {
        // The count is read statically rather than from a dialog, so it also covers workers whose
        // dialog has already been destroyed.
        return QTest::qWaitFor([] { return Tremotecapdlg::RunningScanWorkers() == 0; }, limitMs);
    }

    // Filled by the interceptor installed in SetUp and drained by TakeTexts.
    std::vector<MessageRecord> messages;
};

TEST_F(CaptureDialogs, LocalOkRefusesUntilASelectionAndAnUnusedName)
{
    TForm3 dialog;
    EXPECT_EQ(dialog.windowTitle(), "Local Capture");
    // The exact header text, as the local dialog shows it, is pinned here.
    EXPECT_EQ(Child<QTreeWidget>(dialog, "ListViewAvailable")->headerItem()->text(0), "Availabe Interface");
    EXPECT_EQ(Child<QTreeWidget>(dialog, "ListViewSelected")->headerItem()->text(0), "Selected Interface");
    // isVisibleTo is checked relative to the dialog, so the hidden state can be tested before the
    // dialog is shown.
    EXPECT_FALSE(Child<QPushButton>(dialog, "ButtonRealOK")->isVisibleTo(&dialog));
    dialog.AddAvailableInterface("eth7");
    dialog.AddAvailableInterface("lo");
    Show(dialog);
    CheckOkRefusals(dialog);
    // CheckOkRefusals moved only row 0, so only "eth7" ends up selected and "lo" stays available.
    EXPECT_EQ(dialog.SelectedCaptions(), QStringList{"eth7"});
}

TEST_F(CaptureDialogs, RemoteOkRefusesUntilASelectionAndAnUnusedName)
{
    RemoteDialogWithRows dialog;
    EXPECT_EQ(dialog.windowTitle(), "Remote Capture");
    EXPECT_EQ(Child<QTreeWidget>(dialog, "ListViewAvailable")->headerItem()->text(0), "Available Interface");
    // The port field starts filled in, while the host, user and password fields are not checked
    // here.
    EXPECT_EQ(Child<QLineEdit>(dialog, "remoteport")->text(), "2002");
    EXPECT_EQ(Child<QLineEdit>(dialog, "remotepassword")->echoMode(), QLineEdit::Password);
    // AddAvailableRow takes a caption and its host and is reachable through the using-declaration
    // in RemoteDialogWithRows, so rows appear without any scan.
    dialog.AddAvailableRow("rpcap://server/eth0", "server");
    Show(dialog);
    CheckOkRefusals(dialog);
    EXPECT_EQ(dialog.SelectedCaptions(), QStringList{"rpcap://server/eth0"});
    // Hosts are reported in the same order as their captions, one per selected row.
    EXPECT_EQ(dialog.SelectedHosts(), QStringList{"server"});
}

TEST_F(CaptureDialogs, RowsMovedBackAndForthKeepCaptionAndHost)
{
    RemoteDialogWithRows dialog;
    dialog.AddAvailableRow("rpcap://alpha/eth0", "alpha");
    dialog.AddAvailableRow("rpcap://beta:2003/lo", "beta");
    dialog.AddAvailableRow("rpcap://gamma/eth1", "gamma");
    Show(dialog);
    auto* available = Child<QTreeWidget>(dialog, "ListViewAvailable");
    auto* selected = Child<QTreeWidget>(dialog, "ListViewSelected");
    auto* memo = Child<QPlainTextEdit>(dialog, "Memo1");

    // Double-clicking row 1 (beta) moves it across. The available list becomes alpha, gamma, so
    // row 1 now means gamma for the click and button below.
    DoubleClickRow(available, 1);
    memo->setPlainText("stale");
    ClickRow(available, 1);
    Child<QToolButton>(dialog, "SpeedButton1")->click();
    // After the click and the move, the stale text is gone from the information box.
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    EXPECT_EQ(Captions(available), QStringList{"rpcap://alpha/eth0"});
    // Selected rows keep the order in which they were moved: beta first, then gamma.
    EXPECT_EQ(dialog.SelectedCaptions(), (QStringList{"rpcap://beta:2003/lo", "rpcap://gamma/eth1"}));
    EXPECT_EQ(dialog.SelectedHosts(), (QStringList{"beta", "gamma"}));

    // Double-clicking selected row 0 (beta) sends it back to the end of the available list, after
    // alpha.
    DoubleClickRow(selected, 0);
    EXPECT_EQ(Captions(available), (QStringList{"rpcap://alpha/eth0", "rpcap://beta:2003/lo"}));
    EXPECT_EQ(dialog.SelectedCaptions(), QStringList{"rpcap://gamma/eth1"});
    // Beta is now available row 1. Moving it again appends it after gamma, and its host travels
    // with it.
    DoubleClickRow(available, 1);
    EXPECT_EQ(dialog.SelectedCaptions(), (QStringList{"rpcap://gamma/eth1", "rpcap://beta:2003/lo"}));
    EXPECT_EQ(dialog.SelectedHosts(), (QStringList{"gamma", "beta"}));

    // The local dialog's buttons and double clicks move rows the same way.
    TForm3 local;
    local.AddAvailableInterface("eth0");
    local.AddAvailableInterface("lo");
    Show(local);
    auto* localAvailable = Child<QTreeWidget>(local, "ListViewAvailable");
    auto* localSelected = Child<QTreeWidget>(local, "ListViewSelected");
    // Double-clicking eth0 moves it, leaving lo as available row 0. The button then moves lo too,
    // so the selected list reads eth0, lo.
    DoubleClickRow(localAvailable, 0);
    ClickRow(localAvailable, 0);
    Child<QToolButton>(local, "SpeedButton1")->click();
    EXPECT_EQ(local.SelectedCaptions(), (QStringList{"eth0", "lo"}));
    // Selecting eth0 and pressing SpeedButton2 returns it to the available list, where it is now
    // the only row.
    ClickRow(localSelected, 0);
    Child<QToolButton>(local, "SpeedButton2")->click();
    EXPECT_EQ(Captions(localAvailable), QStringList{"eth0"});
    EXPECT_EQ(local.SelectedCaptions(), QStringList{"lo"});
    EXPECT_TRUE(messages.empty());
}

TEST_F(CaptureDialogs, ClickingARowTakesTheHighlightOffTheOtherList)
{
    TForm3 dialog;
    dialog.AddAvailableInterface("lo");
    dialog.AddAvailableInterface("eth0");
    dialog.AddAvailableInterface("eth1");
    Show(dialog);
    auto* available = Child<QTreeWidget>(dialog, "ListViewAvailable");
    auto* selected = Child<QTreeWidget>(dialog, "ListViewSelected");
    // eth1 is moved to the selected list so that both lists have a row to click; the available
    // list keeps lo and eth0.
    DoubleClickRow(available, 2);

    // The click on available row 0 comes first, so the check below shows that clicking the
    // selected list removes that highlight.
    ClickRow(available, 0);
    ClickRow(selected, 0);
    EXPECT_TRUE(HasHighlight(selected));
    EXPECT_FALSE(HasHighlight(available));
    ClickRow(available, 1);
    EXPECT_TRUE(HasHighlight(available));
    EXPECT_FALSE(HasHighlight(selected));
}

TEST_F(CaptureDialogs, LocalAdapterInformationOfLoopback)
{
    TForm3 dialog;
    dialog.AddAvailableInterface("lo");
    Show(dialog);
    ClickRow(Child<QTreeWidget>(dialog, "ListViewAvailable"), 0);

    QStringList expected{"Pcap instance name : lo", "Address[1] : 127.0.0.1", "Netmask[1] : 255.0.0.0"};
    const AdapterAddressTable table = ReadAdapterAddressTable();
    if (const auto it = table.find("127.0.0.1"); it != table.end())
        for (size_t i = 0; i < it->second.size(); ++i)
            expected << QString("Address[%1] : %2").arg(i + 2).arg(QString::fromStdString(it->second[i]));
    QStringList lines = MemoLines(dialog);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith("Description : ")) << lines[1].toStdString();
    lines.removeAt(1);
    EXPECT_EQ(lines, expected);
    // When the table does hold extra addresses, the last one expected must be ::1, so the table
    // itself is checked as well as the box.
    if (table.count("127.0.0.1") && !table.at("127.0.0.1").empty()) {
        EXPECT_EQ(expected.back(), "Address[2] : ::1");
    }
    // The cursor is left at position 0, so the box shows its first line.
    EXPECT_EQ(Child<QPlainTextEdit>(dialog, "Memo1")->textCursor().position(), 0);

    // An interface the machine does not have clears the box.
    dialog.AddAvailableInterface("corvane-none0");
    // The unknown interface was appended, so it is row 1.
    ClickRow(Child<QTreeWidget>(dialog, "ListViewAvailable"), 1);
    EXPECT_TRUE(MemoLines(dialog).isEmpty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(CaptureDialogs, ScanRefusesIncompleteFieldsAndNonNumericOrZeroPorts)
{
    Tremotecapdlg dialog;
    Show(dialog);
    auto* host = Child<QLineEdit>(dialog, "remotehost");
    auto* port = Child<QLineEdit>(dialog, "remoteport");
    auto* user = Child<QLineEdit>(dialog, "remoteusername");
    auto* password = Child<QLineEdit>(dialog, "remotepassword");
    auto* scan = Child<QPushButton>(dialog, "BitBtn1");
    // The field length limits are pinned: 512 characters for the host and 6 for the port.
    EXPECT_EQ(host->maxLength(), 512);
    EXPECT_EQ(port->maxLength(), 6);

    struct Fields {
        const char *host, *port, *user, *password;
    };
    // Each case spoils exactly one field: a non-numeric port, a zero port, a user without
    // password, a password without user, and an empty host. Each must produce exactly this one
    // refusal.
    for (const Fields& f : {Fields{"127.0.0.1", "abc", "u", "p"}, Fields{"127.0.0.1", "0", "u", "p"},
                            Fields{"127.0.0.1", "2002", "", "p"}, Fields{"127.0.0.1", "2002", "u", ""},
                            Fields{"", "2002", "u", "p"}}) {
        host->setText(f.host);
        port->setText(f.port);
        user->setText(f.user);
        password->setText(f.password);
        scan->click();
        EXPECT_EQ(TakeTexts("ERROR", MessageIcon::Error), QStringList{"Please fill in the correct info to scan!"})
            << f.host << " " << f.port << " " << f.user << " " << f.password;
    }

    // A closed port passes; the listing is what fails, and says why. Neither user name nor
    // password is null authentication, which passes as well.
    const std::string closed = std::to_string(testsupport::freeLoopbackPort(SOCK_STREAM));
    for (const char* name : {"u", ""}) {
        host->setText("127.0.0.1");
        port->setText(QString::fromStdString(closed));
        user->setText(name);
        // The user and password are given both or neither. "u" goes with "p", and an empty user
        // goes with an empty password, which passes as null authentication.
        password->setText(*name ? "p" : "");
        scan->click();
        // The scan runs off the event loop's thread, so its outcome is read only after it has
        // ended.
        ASSERT_TRUE(WaitForScan(dialog));
        const QStringList texts = TakeTexts("ERROR", MessageIcon::Error);
        ASSERT_EQ(texts.size(), 1) << texts.join(" | ").toStdString();
        // The failure text has two lines: the fixed heading and the reason from the connection.
        const QStringList lines = texts[0].split('\n');
        ASSERT_EQ(lines.size(), 2) << texts[0].toStdString();
        EXPECT_EQ(lines[0], "Can't get the remote NIC list !");
        EXPECT_TRUE(lines[1].contains("Connection refused")) << lines[1].toStdString();
        EXPECT_TRUE(dialog.ScannedHosts().empty());
        EXPECT_EQ(Child<QTreeWidget>(dialog, "ListViewAvailable")->topLevelItemCount(), 0);
    }
    // Every worker started here must have returned before the test ends.
    EXPECT_TRUE(WaitForScanWorkers());
}

// ---------------------------------------------------------------------------------------
// A server that accepts the connection and then never answers.

class SilentServerScan : public CaptureDialogs {
protected:
    // The server hangs up long after every limit the tests use, so that a scan that held
    // the window would end in failed expectations rather than hang the run.
    static constexpr auto kServerPatience = std::chrono::seconds(6);

    // Points the dialog at the mute server on loopback, with a user and a password filled in so
    // the field checks pass.
    void Fill(QWidget& dialog, const testsupport::MuteTcpServer& server)
    {
        Child<QLineEdit>(dialog, "remotehost")->setText("127.0.0.1");
        Child<QLineEdit>(dialog, "remoteport")->setText(QString::fromStdString(server.portText()));
        Child<QLineEdit>(dialog, "remoteusername")->setText("u");
        Child<QLineEdit>(dialog, "remotepassword")->setText("p");
    }

    // Clicks Scan and checks that it came back at once with the scan running.
    void StartScan(QWidget& dialog)
    {
        auto* scan = Child<QPushButton>(dialog, "BitBtn1");
        QElapsedTimer clock;
        clock.start();
        scan->click();
        // Click returns within a second, which shows the scan does not block the caller while the
        // server is silent.
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_FALSE(scan->isEnabled());
        // During the scan the label ends in the single ellipsis character U+2026, not three dots.
        EXPECT_EQ(scan->text(), QString::fromUtf8("Scanning\u2026"));
        auto* cancel = Child<QPushButton>(dialog, "ScanCancelBtn");
        EXPECT_TRUE(cancel->isVisible());
        EXPECT_TRUE(cancel->isEnabled());
    }

    void ExpectIdle(QWidget& dialog)
    {
        auto* scan = Child<QPushButton>(dialog, "BitBtn1");
        EXPECT_TRUE(scan->isEnabled());
        // The idle label is "Scan " with its trailing space, which is compared exactly.
        EXPECT_EQ(scan->text(), "Scan ");
        EXPECT_FALSE(Child<QPushButton>(dialog, "ScanCancelBtn")->isVisible());
    }
};

TEST_F(SilentServerScan, TheWindowStaysUsableAndCancelEndsTheWaitSilently)
{
    {
        testsupport::MuteTcpServer server(kServerPatience);
        ASSERT_TRUE(server.listening());
        RemoteDialogWithRows dialog;
        // A one-minute limit keeps the time limit from ending this scan, so only Cancel can end it
        // here.
        dialog.SetScanTimeLimit(std::chrono::minutes(1));
        dialog.AddAvailableRow("rpcap://alpha/eth0", "alpha");
        Show(dialog);
        EXPECT_FALSE(Child<QPushButton>(dialog, "ScanCancelBtn")->isVisible());
        Fill(dialog, server);
        StartScan(dialog);
        EXPECT_TRUE(dialog.Scanning());

        // The event loop runs and the lists answer while the server says nothing.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        // Ticking every 10 ms over 300 ms could give about 30 ticks. Asking for 5 proves the event
        // loop ran while leaving room for a slow machine.
        ticker.start(10);
        QTest::qWait(300);
        EXPECT_GE(ticks, 5);
        DoubleClickRow(Child<QTreeWidget>(dialog, "ListViewAvailable"), 0);
        EXPECT_EQ(dialog.SelectedCaptions(), QStringList{"rpcap://alpha/eth0"});
        EXPECT_TRUE(dialog.Scanning());

        Child<QPushButton>(dialog, "ScanCancelBtn")->click();
        // Cancel ends the scan at once, with no wait in between.
        EXPECT_FALSE(dialog.Scanning());
        ExpectIdle(dialog);
        // Waiting 200 ms lets any late report from the abandoned worker arrive. None may turn into
        // a message or a scanned host.
        QTest::qWait(200);
        EXPECT_TRUE(messages.empty());
        EXPECT_TRUE(dialog.ScannedHosts().empty());
        // Alpha was moved to the selected list earlier, and Cancel adds no rows, so the available
        // list is empty.
        EXPECT_EQ(Child<QTreeWidget>(dialog, "ListViewAvailable")->topLevelItemCount(), 0);

        // The host was not scanned, so it can be scanned again.
        StartScan(dialog);
        Child<QPushButton>(dialog, "ScanCancelBtn")->click();
        EXPECT_FALSE(dialog.Scanning());
    } // the server hangs up: the abandoned workers return and free what they held
    // Only after the server is gone can the workers blocked on it return.
    EXPECT_TRUE(WaitForScanWorkers());
    EXPECT_TRUE(messages.empty());
}

TEST_F(SilentServerScan, TheTimeLimitEndsTheScanWithTheFailure)
{
    {
        testsupport::MuteTcpServer server(kServerPatience);
        ASSERT_TRUE(server.listening());
        Tremotecapdlg dialog;
        // The default limit, kScanTimeLimit, is pinned at 10000 ms before this dialog's limit is
        // lowered.
        EXPECT_EQ(Tremotecapdlg::kScanTimeLimit.count(), 10000);
        dialog.SetScanTimeLimit(std::chrono::milliseconds(300));
        Show(dialog);
        Fill(dialog, server);
        QElapsedTimer clock;
        clock.start();
        StartScan(dialog);
        EXPECT_TRUE(messages.empty());
        // Up to 3000 ms are allowed for the failure to arrive. The lower bound of 250 ms below
        // leaves room for timer coarseness under the 300 ms limit.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 3000));
        EXPECT_GE(clock.elapsed(), 250);
        EXPECT_EQ(TakeTexts("ERROR", MessageIcon::Error),
                  QStringList{"Can't get the remote NIC list !\nThe capture server did not answer within 300 ms."});
        EXPECT_FALSE(dialog.Scanning());
        ExpectIdle(dialog);
        EXPECT_TRUE(dialog.ScannedHosts().empty());
        EXPECT_EQ(Child<QTreeWidget>(dialog, "ListViewAvailable")->topLevelItemCount(), 0);
        // The time limit ends the wait, not the worker. It stays blocked until the server's
        // six-second patience runs out.
        EXPECT_TRUE(Tremotecapdlg::RunningScanWorkers() > 0); // still waiting for the server
    } // the server hangs up: the abandoned worker returns and frees what it held
    EXPECT_TRUE(WaitForScanWorkers());
    EXPECT_TRUE(messages.empty());
}

TEST_F(SilentServerScan, ClosingTheDialogLeavesTheWorkerToFinishAlone)
{
    {
        // This server hangs up after 500 ms, before the 800 ms wait below ends.
        testsupport::MuteTcpServer server(std::chrono::milliseconds(500));
        ASSERT_TRUE(server.listening());
        auto dialog = std::make_unique<Tremotecapdlg>();
        Show(*dialog);
        Fill(*dialog, server);
        StartScan(*dialog);
        // The dialog is destroyed while its worker is still blocked on the server.
        dialog.reset(); // while the worker waits for the server
        QTest::qWait(800); // the server has hung up; the worker's report has nowhere to go
        // The worker that outlived its dialog must still return, and it must leave no message
        // behind.
        EXPECT_TRUE(WaitForScanWorkers());

        // OK during a scan stops it as well.
        testsupport::MuteTcpServer another(kServerPatience);
        ASSERT_TRUE(another.listening());
        RemoteDialogWithRows accepted;
        accepted.AddAvailableRow("rpcap://alpha/eth0", "alpha");
        Show(accepted);
        Fill(accepted, another);
        StartScan(accepted);
        // A row is selected and named, so OK is accepted even though a scan is running.
        DoubleClickRow(Child<QTreeWidget>(accepted, "ListViewAvailable"), 0);
        Child<QLineEdit>(accepted, "EditnalysisName")->setText("WhileScanning");
        Child<QPushButton>(accepted, "OKBtn")->click();
        EXPECT_EQ(accepted.result(), QDialog::Accepted);
        EXPECT_FALSE(accepted.Scanning());
        // After a short wait, the stopped scan has recorded nothing for the host.
        QTest::qWait(100);
        EXPECT_TRUE(accepted.ScannedHosts().empty());
    }
    EXPECT_TRUE(WaitForScanWorkers());
    EXPECT_TRUE(messages.empty());
}

// ---------------------------------------------------------------------------------------

class RemoteScan : public CaptureDialogs {
protected:
    // One rpcapd serves the whole suite. The reason it is unavailable and any start error are only
    // stored here and reported by each test's SetUp. The bool from start is not read; startError_
    // is checked instead.
    static void SetUpTestSuite()
    {
        unavailable_ = testsupport::RpcapdServer::unavailableReason(CORVANE_RPCAPD_PATH);
        if (!unavailable_.empty())
            return;
        server_ = new testsupport::RpcapdServer(CORVANE_RPCAPD_PATH);
        startError_.clear();
        server_->start(startError_);
    }

    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also covers a suite where the server was
        // never created.
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        // The interceptor is installed last, so a test skipped or failed here never installs it.
        SKIP_UNLESS_ROOT();
        if (!unavailable_.empty())
            GTEST_SKIP() << unavailable_;
        ASSERT_TRUE(startError_.empty()) << startError_;
        CaptureDialogs::SetUp();
    }

    // Dereferences server_, which is set only when the suite's server could be created; SetUp
    // skips or fails the tests otherwise.
    static testsupport::RpcapdServer& server() { return *server_; }

    // Uses the server's own user name, while the password is passed in, so a test can supply a
    // wrong one.
    void Fill(QWidget& dialog, const std::string& port, const std::string& password)
    {
        Child<QLineEdit>(dialog, "remotehost")->setText("127.0.0.1");
        Child<QLineEdit>(dialog, "remoteport")->setText(QString::fromStdString(port));
        Child<QLineEdit>(dialog, "remoteusername")->setText(QString::fromStdString(server().user()));
        Child<QLineEdit>(dialog, "remotepassword")->setText(QString::fromStdString(password));
    }

private:
    // The inline statics are shared by every test of the suite, from SetUpTestSuite to
    // TearDownTestSuite.
    static inline testsupport::RpcapdServer* server_ = nullptr;
    static inline std::string unavailable_;
    static inline std::string startError_;
};

TEST_F(RemoteScan, OffersTheServersInterfacesOnceAndTheirSourcesOpen)
{
    Tremotecapdlg dialog;
    Show(dialog);
    auto* available = Child<QTreeWidget>(dialog, "ListViewAvailable");
    Fill(dialog, server().portText(), server().password());
    Child<QPushButton>(dialog, "BitBtn1")->click();
    ASSERT_TRUE(WaitForScan(dialog));
    ASSERT_TRUE(messages.empty()) << messages.front().text.toStdString() << "\n" << server().log();

    const QString prefix = QString("rpcap://127.0.0.1:%1/").arg(server().port());
    const QStringList captions = Captions(available);
    ASSERT_FALSE(captions.isEmpty());
    for (const QString& caption : captions)
        EXPECT_TRUE(caption.startsWith(prefix)) << caption.toStdString();
    const int lo = RowOf(available, prefix + "lo");
    ASSERT_GE(lo, 0) << captions.join(", ").toStdString();
    // The scan stores one entry, keyed by the host text as typed, holding the port, credentials
    // and interface list.
    ASSERT_EQ(dialog.ScannedHosts().count("127.0.0.1"), 1u);
    const RemoteNICInfo& info = dialog.ScannedHosts().at("127.0.0.1");
    EXPECT_EQ(info.port, server().portText());
    EXPECT_NE(info.auth, nullptr);
    EXPECT_NE(info.nics, nullptr);

    // The same host again, whatever is typed now, adds nothing.
    Child<QLineEdit>(dialog, "remoteport")->setText("2002");
    // Scan returns without scanning, because the host already has an entry. The changed port is
    // ignored and no rows are added twice.
    Child<QPushButton>(dialog, "BitBtn1")->click();
    EXPECT_FALSE(dialog.Scanning());
    EXPECT_EQ(Captions(available), captions);
    EXPECT_TRUE(messages.empty());

    // Clicking a scanned row fills the box from the server's interface data, not from the local
    // machine's.
    ClickRow(available, lo);
    const QStringList lines = MemoLines(dialog);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines[0].startsWith("Pcap instance name : rpcap://") && lines[0].endsWith("/lo"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines.contains("Address[1] : 127.0.0.1")) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.contains("Netmask[1] : 255.0.0.0")) << lines.join("\n").toStdString();

    DoubleClickRow(available, lo);
    Child<QLineEdit>(dialog, "EditnalysisName")->setText("RemoteScan");
    Child<QPushButton>(dialog, "OKBtn")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(dialog.SelectedCaptions(), QStringList{prefix + "lo"});
    ASSERT_EQ(dialog.SelectedHosts(), QStringList{"127.0.0.1"});

    // What the main window does with the row: a source on the scanned port, with its own copy
    // of the host's credentials.
    AuthRecord credentials = dialog.ScannedHosts().at(dialog.SelectedHosts()[0]).NewCredentials();
    ASSERT_NE(credentials, nullptr);
    EXPECT_NE(credentials.get(), info.auth.get());
    // The selected caption is opened as a source, using the fresh credentials.
    const QuarvelModule module = OpenModule(dialog.SelectedCaptions()[0].toUtf8().constData(), 0, credentials.get());
    EXPECT_NE(module, nullptr) << server().log();
}

TEST_F(RemoteScan, RefusedCredentialsLeaveTheHostToScanAgain)
{
    Tremotecapdlg dialog;
    Show(dialog);
    // Appending "x" makes the password differ from the server's, so authentication fails.
    Fill(dialog, server().portText(), server().password() + "x");
    Child<QPushButton>(dialog, "BitBtn1")->click();
    ASSERT_TRUE(WaitForScan(dialog));
    const QStringList texts = TakeTexts("ERROR", MessageIcon::Error);
    ASSERT_EQ(texts.size(), 1) << texts.join(" | ").toStdString();
    const QStringList lines = texts[0].split('\n');
    ASSERT_EQ(lines.size(), 2) << texts[0].toStdString();
    EXPECT_EQ(lines[0], "Can't get the remote NIC list !");
    EXPECT_TRUE(lines[1].contains("Authentication failed")) << lines[1].toStdString();
    // A refused login records no host, which is why the second scan below is not short-circuited.
    EXPECT_TRUE(dialog.ScannedHosts().empty());
    EXPECT_EQ(Child<QTreeWidget>(dialog, "ListViewAvailable")->topLevelItemCount(), 0);

    // The same host with the right password now lists interfaces.
    Fill(dialog, server().portText(), server().password());
    Child<QPushButton>(dialog, "BitBtn1")->click();
    ASSERT_TRUE(WaitForScan(dialog));
    EXPECT_TRUE(messages.empty());
    EXPECT_GT(Child<QTreeWidget>(dialog, "ListViewAvailable")->topLevelItemCount(), 0);
}

// A server started to take clients without credentials (rpcapd -n): empty user name and
// password scan it, and its sources open without a credentials record.
class NullAuthenticationScan : public CaptureDialogs {
protected:
    // Unlike RemoteScan, each test starts its own server, because null authentication has to be
    // allowed before start.
    void SetUp() override
    {
        SKIP_UNLESS_ROOT();
        const std::string unavailable = testsupport::RpcapdServer::unavailableReason(CORVANE_RPCAPD_PATH);
        if (!unavailable.empty())
            GTEST_SKIP() << unavailable;
        server_ = std::make_unique<testsupport::RpcapdServer>(CORVANE_RPCAPD_PATH);
        server_->allowNullAuthentication();
        std::string error;
        ASSERT_TRUE(server_->start(error)) << error;
        CaptureDialogs::SetUp();
    }

    // Owned by the fixture and freed with it after each test.
    std::unique_ptr<testsupport::RpcapdServer> server_;
};

TEST_F(NullAuthenticationScan, EmptyUserAndPasswordListTheServersInterfaces)
{
    Tremotecapdlg dialog;
    Show(dialog);
    Child<QLineEdit>(dialog, "remotehost")->setText("127.0.0.1");
    Child<QLineEdit>(dialog, "remoteport")->setText(QString::fromStdString(server_->portText()));
    // The user and password fields are left as the new dialog has them, which the scan takes as
    // empty.
    Child<QPushButton>(dialog, "BitBtn1")->click();
    ASSERT_TRUE(WaitForScan(dialog));
    ASSERT_TRUE(messages.empty()) << messages.front().text.toStdString() << "\n" << server_->log();
    auto* available = Child<QTreeWidget>(dialog, "ListViewAvailable");
    const QString lo = QString("rpcap://127.0.0.1:%1/lo").arg(server_->port());
    ASSERT_GE(RowOf(available, lo), 0) << Captions(available).join(", ").toStdString();
    const RemoteNICInfo& info = dialog.ScannedHosts().at("127.0.0.1");
    EXPECT_TRUE(info.NullAuthentication());
    EXPECT_EQ(info.auth, nullptr);
    // With no credentials record stored, NewCredentials returns null, and the source below is
    // opened with nullptr.
    EXPECT_EQ(info.NewCredentials(), nullptr); // the source opens without credentials
    const QuarvelModule module = OpenModule(lo.toUtf8().constData(), 0, nullptr);
    EXPECT_NE(module, nullptr) << server_->log();
}

} // namespace
