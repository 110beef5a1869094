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
