// HEP listeners in the windows: the capture dialog's "HEP listener..." entry (address,
// port, transport, password) and the analysis it makes, listening from its toolbar, its
// pages fed with the frames of the HEP packets that carry the password; a window opened
// on a HEP source listens at once, and one whose port is taken says why it cannot start.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pcap/pcap.h>
#include <sys/socket.h>

#include "capture/hep/hep_codec.h"
#include "capture/hep/hep_listener.h"
#include "capture/packet_process.h"
#include "frame_builder.h"
#include "loopback_net.h"
#include "packetviewer/page/page_packetviewer.h"
#include "ui/analysisform.h"
#include "ui/mainform.h"
#include "ui/newdlg.h"
#include "ui_fixtures.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

Bytes Hep(const std::string& password, int n)
{
    static std::string payload;
    payload = "MESSAGE sip:b@example.org SIP/2.0\r\nCall-ID: w" + std::to_string(n) +
              "@host\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
    HepRecord r;
    r.family = kHepFamilyIpv4;
    r.ipProtocol = 17;
    r.source = {10, 9, 9, 1};
    r.destination = {10, 9, 9, 2};
    r.sourcePort = 5060;
    r.destinationPort = 5060;
    r.hasTime = true;
    r.seconds = 1700000000;
    r.microseconds = static_cast<uint32_t>(n);
    r.hasPassword = !password.empty();
    r.password = password;
    r.payload = {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()};
    Bytes out;
    EXPECT_TRUE(WriteHep(r, out));
    return out;
}

QStringList Captions(QTreeWidget* list)
{
    QStringList captions;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        captions << list->topLevelItem(i)->text(0);
    return captions;
}

class HepWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        main = std::make_unique<TForm1>();
        main->resize(1000, 700);
    }
    void TearDown() override
    {
        for (QMdiSubWindow* w : main->MdiArea()->subWindowList())
            w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        main->close();
        main.reset();
    }
    TAnalysisForm* OnlyWindow()
    {
        const auto windows = main->MdiArea()->subWindowList();
        return windows.size() == 1 ? qobject_cast<TAnalysisForm*>(windows.front()) : nullptr;
    }
    MessageLog log;
    std::unique_ptr<TForm1> main;
};

} // namespace

TEST(HepListenerEntry, AddsASourceWithItsPassword)
{
    TForm3 dialog(nullptr);
    dialog.runHepDialog = [](HepListenerDialog& d) {
        d.Address->setText("not an address");
        EXPECT_TRUE(d.SourceName().isEmpty());
        d.Address->setText("127.0.0.1");
        d.Port->setValue(9071);
        d.Transport->setCurrentIndex(1);
        d.PasswordEdit->setText("pw");
        return int(QDialog::Accepted);
    };
    dialog.findChild<QPushButton*>("HepListenerBtn")->click();
    auto* selected = dialog.findChild<QTreeWidget*>("ListViewSelected");
    ASSERT_EQ(Captions(selected), QStringList{"hep+tcp://127.0.0.1:9071"});
    pcap_rmtauth* auth = dialog.NewSourceCredentials("hep+tcp://127.0.0.1:9071");
    ASSERT_NE(auth, nullptr);
    EXPECT_STREQ(auth->password, "pw");
    QvrDeleteAuthInfo(auth);
    EXPECT_EQ(dialog.NewSourceCredentials("lo"), nullptr);
    // The information box tells what the listener is.
    selected->setCurrentItem(selected->topLevelItem(0));
    emit selected->itemClicked(selected->topLevelItem(0), 0);
    const QString info = dialog.findChild<QPlainTextEdit*>("Memo1")->toPlainText();
    EXPECT_TRUE(info.contains("HEP listener")) << info.toStdString();
    EXPECT_TRUE(info.contains("9071 (TCP)")) << info.toStdString();
    // A cancelled entry adds nothing.
    dialog.runHepDialog = [](HepListenerDialog&) { return int(QDialog::Rejected); };
    dialog.findChild<QPushButton*>("HepListenerBtn")->click();
    EXPECT_EQ(selected->topLevelItemCount(), 1);
}

TEST_F(HepWindows, CaptureDialogEntryListensFromTheToolbar)
{
    const uint16_t port = freeLoopbackPort(SOCK_DGRAM);
    ASSERT_NE(port, 0);
    main->runDialog = [&](QDialog& d) {
        auto& dialog = static_cast<TForm3&>(d);
        dialog.runHepDialog = [&](HepListenerDialog& h) {
            h.Port->setValue(port);
            h.PasswordEdit->setText("pw");
            return int(QDialog::Accepted);
        };
        dialog.findChild<QPushButton*>("HepListenerBtn")->click();
        return int(QDialog::Accepted);
    };
    main->ToolButton1Click();
    TAnalysisForm* window = OnlyWindow();
    ASSERT_NE(window, nullptr) << log.texts().join("|").toStdString();
    EXPECT_TRUE(window->Capture().HasHepSources());
    window->ToolButton1->click();
    UdpSender sender;
    ASSERT_TRUE(sender.send(port, Hep("pw", 1)));
    ASSERT_TRUE(sender.send(port, Hep("wrong", 2)));
    ASSERT_TRUE(sender.send(port, Hep("pw", 3)));
    ASSERT_TRUE(waitFor([&] { return window->Capture().HepPackets() >= 3 && window->PagePackets(0) >= 2; }));
    // The packet list's status bar counts the refused one beside the captured ones.
    auto* hepStatus = window->PageView<PacketViewerPage>()->findChild<QLabel*>("m_pv_TStatusBar_Hep");
    ASSERT_NE(hepStatus, nullptr);
    EXPECT_TRUE(waitFor([&] { return hepStatus->text() == "HEP errors : 1"; })) << hepStatus->text().toStdString();
    window->ToolButton1->click();
    EXPECT_EQ(window->Capture().HepErrors(), 1u);
    EXPECT_EQ(window->Capture().PacketCount(), 2u);
}

TEST_F(HepWindows, WindowOnAHepSourceListensAtOnceAndATakenPortIsTold)
{
    const uint16_t port = freeLoopbackPort(SOCK_DGRAM);
    ASSERT_NE(port, 0);
    const QString source = QString("hep://127.0.0.1:%1").arg(port);
    main->OpenHepSource(source);
    TAnalysisForm* window = OnlyWindow();
    ASSERT_NE(window, nullptr);
    UdpSender sender;
    ASSERT_TRUE(sender.send(port, Hep("", 1)));
    ASSERT_TRUE(waitFor([&] { return window->PagePackets(0) >= 1; }));
    // A second window on the same port cannot bind it.
    main->OpenHepSource(source);
    EXPECT_TRUE(log.texts().join("|").contains("cannot bind")) << log.texts().join("|").toStdString();
}

// "Send to HEP collector" in the capture dialog: the analysis's capture goes on to the
// collector as HEP3 with the agent ID and password given there. The source here is itself
// a HEP listener, so that no capture rights are needed.
TEST_F(HepWindows, CaptureDialogSendsTheCaptureToACollector)
{
    const uint16_t listenPort = freeLoopbackPort(SOCK_DGRAM);
    ASSERT_NE(listenPort, 0);
    HepListener collector;
    std::mutex lock;
    std::vector<std::pair<uint32_t, std::string>> received; // agent, payload
    HepListenerOptions where;
    where.port = 0;
    ASSERT_TRUE(collector.Start(where, [&](QvrPacket* p, const HepRecord& r) {
        std::lock_guard guard(lock);
        received.emplace_back(r.agentId, std::string(r.payload.begin(), r.payload.end()));
        (void)p;
    }));
    main->runDialog = [&](QDialog& d) {
        auto& dialog = static_cast<TForm3&>(d);
        dialog.runHepDialog = [&](HepListenerDialog& h) {
            h.Port->setValue(listenPort);
            return int(QDialog::Accepted);
        };
        dialog.findChild<QPushButton*>("HepListenerBtn")->click();
        dialog.runHepSenderDialog = [&](HepSenderDialog& s) {
            s.Address->setText("nowhere");
            EXPECT_FALSE(s.Options().has_value());
            s.Address->setText("127.0.0.1");
            s.Port->setValue(collector.Port());
            s.AgentId->setValue(777);
            s.PasswordEdit->setText("pw");
            return int(QDialog::Accepted);
        };
        dialog.findChild<QPushButton*>("HepSenderBtn")->click();
        EXPECT_NE(dialog.HepSending(), nullptr);
        return int(QDialog::Accepted);
    };
    main->ToolButton1Click();
    TAnalysisForm* window = OnlyWindow();
    ASSERT_NE(window, nullptr) << log.texts().join("|").toStdString();
    ASSERT_TRUE(window->Capture().HepSending());
    window->ToolButton1->click();
    UdpSender sender;
    ASSERT_TRUE(sender.send(listenPort, Hep("", 1)));
    ASSERT_TRUE(sender.send(listenPort, Hep("", 2)));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard guard(lock);
        return received.size() >= 2;
    }));
    window->ToolButton1->click();
    collector.Stop();
    EXPECT_EQ(window->Capture().HepSent().sent, 2u);
    auto* hepStatus = window->PageView<PacketViewerPage>()->findChild<QLabel*>("m_pv_TStatusBar_Hep");
    ASSERT_NE(hepStatus, nullptr);
    EXPECT_TRUE(waitFor([&] { return hepStatus->text().contains("HEP sent : 2, not sent : 0"); }))
        << hepStatus->text().toStdString();
    EXPECT_EQ(window->Capture().HepSent().dropped, 0u);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].first, 777u);
    EXPECT_NE(received[1].second.find("Call-ID: w2@host"), std::string::npos);
}
