// "Save as a file" of a large store runs on a worker: the window answers at once with a
// progress dialog, Cancel gives the save up without a message and leaves nothing behind,
// and a save left to finish writes every packet stored when it began.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>

#include <string>

#include "capture/packet_process.h"
#include "platform/external_tools.h"
#include "ui/analysisform.h"
#include "ui_fixtures.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

TEST(SaveProgress, ALargeSaveRunsOnAWorkerAndCancelLeavesNothing)
{
    constexpr int kStored = 500000;
    MessageLog log;
    SetExternalToolPath("tethereal", "/usr/bin/tshark");
    TempPath source;
    writeUdpCapture(source.str(), 1);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath("saved.pcap");

    QPointer<TAnalysisForm> window = new TAnalysisForm();
    window->show();
    window->SetCaption("Live");
    // A live window whose source is a capture file opened like an interface.
    window->Capture().AddInterface(source.source(), nullptr);
    ASSERT_TRUE(window->OpenCapture(nullptr));
    for (int i = 0; i < kStored; ++i) {
        Bytes frame = udpFrame({10, 0, 0, 1}, 4000, {10, 0, 0, 2}, 5060, textBytes("x"));
        QvrPacket packet{1000 + i / 1000, i % 1000 * 1000, frame.data(), static_cast<uint32_t>(frame.size()), nullptr,
                         nullptr};
        CPacketCapture::StorePacket(&packet, &window->Capture());
    }
    window->chooseSaveFile = [&] { return target; };

    window->ToolButton2Click();
    EXPECT_TRUE(window->Saving());
    ASSERT_NE(window->SaveProgress(), nullptr);
    EXPECT_EQ(window->SaveProgress()->maximum(), kStored);
    auto* cancel = window->SaveProgress()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_FALSE(window->Saving());
    EXPECT_EQ(window->SaveProgress(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.messages.empty());
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString();

    window->ToolButton2Click();
    ASSERT_TRUE(waitFor([&] { return !window->Saving() && !window->SaveProgress(); }, 60000));
    EXPECT_TRUE(log.messages.empty());
    CPacketCapture reread;
    ASSERT_TRUE(reread.Open(target.toLocal8Bit().constData(), nullptr));
    ASSERT_TRUE(waitFor([&] { return !reread.IsReading(); }, 60000));
    EXPECT_EQ(reread.PacketCount(), static_cast<uint32_t>(kStored));

    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    SetExternalToolPath("tethereal", QString());
}

} // namespace
