// An analysis window capturing through a real rpcapd (null authentication) whose server is
// killed mid-capture: the window stops capturing by itself, its Capture Control shows Start
// again, and a warning names the source and the capture library's reason.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QToolButton>

#include <string>

#include "loopback_net.h"
#include "needs_root.h"
#include "rpcapd_server.h"
#include "ui/analysisform.h"
#include "ui/toolbar_images.h"
#include "ui_fixtures.h"

#ifndef CORVANE_RPCAPD_PATH
#define CORVANE_RPCAPD_PATH ""
#endif

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

TEST(SourceEndWindow, AKilledServerStopsTheCaptureWithAWarningThatSaysWhy)
{
    // Root is checked first; an empty reason from unavailableReason means the rpcapd binary given
    // at build time can be used, and any other text skips the test with it.
    SKIP_UNLESS_ROOT();
    const std::string unavailable = RpcapdServer::unavailableReason(CORVANE_RPCAPD_PATH);
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    RpcapdServer server(CORVANE_RPCAPD_PATH);
    server.allowNullAuthentication();
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    // Created before the window so that every message box the window shows is recorded; its
    // destructor removes the interceptor again.
    MessageLog log;
    // The same string must appear verbatim in the first line of the warning.
    const std::string source = "rpcap://127.0.0.1:" + server.portText() + "/lo";
    QPointer<TAnalysisForm> window = new TAnalysisForm();
    window->show();
    window->Capture().AddInterface(source, nullptr);
    ASSERT_TRUE(window->OpenCapture(nullptr)) << window->OpenProblem();
    window->ToolButton1Click();
    // On failure the recorded messages, joined with " | ", show why capturing did not start.
    ASSERT_TRUE(window->Capturing()) << log.texts().join(" | ").toStdString();
    auto* control = window->findChild<QToolButton*>("ToolButton1");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->property("image").toInt(), ImageCaptureStop);

    server.stop();
    // Both conditions are awaited together, up to 20 s, since the capture state and the warning
    // need not change at the same moment.
    ASSERT_TRUE(waitFor([&] { return !window->Capturing() && !log.texts().isEmpty(); }, 20000))
        << log.texts().join(" | ").toStdString();
    // Exactly one message: a second warning or a duplicate fails here.
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].caption, "WARNING");
    const QStringList lines = log.messages[0].text.split('\n');
    ASSERT_EQ(lines.size(), 2) << log.messages[0].text.toStdString();
    EXPECT_EQ(lines[0], QString("The capture stopped: the source %1 ended.").arg(QString::fromStdString(source)));
    EXPECT_TRUE(lines[1].contains("terminated the connection")) << lines[1].toStdString();
    EXPECT_EQ(control->property("image").toInt(), ImageCaptureStart);
    EXPECT_TRUE(control->isEnabled());

    window->close();
    // Closing must schedule the window's deletion; flushing deferred deletes runs it now, so the
    // QPointer turns null only if that happened.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

} // namespace
