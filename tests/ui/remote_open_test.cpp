// Opening an analysis of a remote source whose capture server accepts the connection and
// then says nothing: the window opens its sources on a worker and keeps its event loop
// running meanwhile; the time limit or Cancel gives the opening up, the analysis does not
// open and says why, and the worker left waiting in the capture library returns safely
// once the server hangs up.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <memory>
#include <string>

#include "capture/source_opening.h"
#include "mute_tcp_server.h"
#include "quarvel.h"
#include "capture/analysis_registry.h"
#include "ui/analysisform.h"
#include "ui/mainform.h"
#include "ui/rcapdlg.h"
#include "ui_fixtures.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

struct OpenCase {
    const char* name;
    bool cancel; // Cancel pressed, else the time limit runs out
};

class SilentServerOpen : public ::testing::TestWithParam<OpenCase> {
protected:
    void TearDown() override { TAnalysisForm::SetRemoteOpenLimit(TAnalysisForm::kRemoteOpenLimit); }
};

TEST_P(SilentServerOpen, TheWindowGoesOnAndTheAnalysisDoesNotOpen)
{
    const OpenCase& c = GetParam();
    constexpr auto kLimit = std::chrono::milliseconds(700);
    {
        // The server hangs up long after the limit, so that an opening that held the window
        // would end in failed expectations rather than hang the run.
        MuteTcpServer server(std::chrono::seconds(5));
        ASSERT_TRUE(server.listening());
        TAnalysisForm::SetRemoteOpenLimit(c.cancel ? std::chrono::milliseconds(60000) : kLimit);
        QPointer<TAnalysisForm> window = new TAnalysisForm();
        window->show();
        pcap_rmtauth* auth = nullptr;
        ASSERT_EQ(QvrCreateAuthInfo(1, "u", "p", &auth), QVR_OK);
        window->Capture().AddInterface("rpcap://127.0.0.1:" + server.portText() + "/lo", auth);

        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        bool progressShown = false;
        QTimer::singleShot(300, [&] {
            progressShown = window && window->OpeningProgress() && window->OpeningProgress()->isVisible();
            if (c.cancel && window && window->OpeningProgress())
                if (auto* cancel = window->OpeningProgress()->findChild<QPushButton*>())
                    cancel->click();
        });
        EXPECT_FALSE(window->OpenCapture(nullptr));
        ticker.stop();

        // The event loop ran throughout: 300 ms and more at 10 ms a tick.
        EXPECT_GT(ticks, 10);
        EXPECT_TRUE(progressShown);
        ASSERT_FALSE(window.isNull());
        EXPECT_TRUE(window->Closed());
        EXPECT_EQ(window->OpeningProgress(), nullptr);
        EXPECT_EQ(window->OpenProblem(), c.cancel ? std::string("Opening the remote sources was cancelled.")
                                                  : TAnalysisForm::RemoteOpenText(kLimit).toStdString());
        EXPECT_FALSE(window->Capturing());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
        EXPECT_EQ(SourceOpening::RunningWorkers(), 1) << "the worker still waits for the server";
    }
    // The server hung up: the abandoned worker returns, closes what it has and goes.
    EXPECT_TRUE(waitFor([] { return SourceOpening::RunningWorkers() == 0; }, 20000));
}

INSTANTIATE_TEST_SUITE_P(Ends, SilentServerOpen,
                         ::testing::Values(OpenCase{"AtTheTimeLimit", false}, OpenCase{"OnCancel", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Through the main window: the Remote Capture command with a selected source on the silent
// server; the analysis is not created, and the message says why.
TEST(SilentServerOpenFromTheMainWindow, TheFailureIsToldWithItsReason)
{
    constexpr auto kLimit = std::chrono::milliseconds(500);
    MessageLog log;
    {
        MuteTcpServer server(std::chrono::seconds(5));
        ASSERT_TRUE(server.listening());
        TAnalysisForm::SetRemoteOpenLimit(kLimit);
        auto main = std::make_unique<TForm1>();
        main->resize(1000, 700);
        main->show();
        const QString source = QString::fromStdString("rpcap://127.0.0.1:" + server.portText() + "/lo");
        main->runDialog = [&](QDialog& d) {
            auto& dialog = static_cast<Tremotecapdlg&>(d);
            // A row as a scan of the server would have offered it.
            auto* available = dialog.findChild<QTreeWidget*>("ListViewAvailable");
            available->addTopLevelItem(new QTreeWidgetItem(QStringList{source}));
            available->setCurrentItem(available->topLevelItem(0));
            dialog.ListBoxAvailableDblClick();
            dialog.OKBtnClick();
            return dialog.result();
        };
        main->ToolButton9Click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(main->MdiArea()->subWindowList().isEmpty());
        EXPECT_EQ(main->ProjectCounter(), 0);
        EXPECT_EQ(log.texts(), QStringList{"Fail in creating the analysis.\n" + TAnalysisForm::RemoteOpenText(kLimit)});
        EXPECT_TRUE(IsInterfaceFree(source.toStdString()));
        main->close();
        main.reset();
        TAnalysisForm::SetRemoteOpenLimit(TAnalysisForm::kRemoteOpenLimit);
    }
    EXPECT_TRUE(waitFor([] { return SourceOpening::RunningWorkers() == 0; }, 20000));
}

} // namespace
