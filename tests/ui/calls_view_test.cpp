// The Calls page in the analysis window, over generated calls: the list holds every call the
// logic found and the search box narrows it; a column click sorts on the worker; Ctrl+C
// copies the selected call under the header line; selecting a call shows its streams, plot
// and digits; the buttons bring its dialog up on the SIP Viewer and save exactly its frames.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QApplication>
#include <QPointer>

#include <algorithm>
#include <set>
#include <string>

#include "calls/call_detail_texts.h"
#include "calls/page/call_plot_view.h"
#include "calls/callflow/page/callflow_window.h"
#include "calls/page/calls_page.h"
#include "packetviewer/page/page_packetviewer.h"
#include "platform/child_process.h"
#include "run_command.h"
#include "sip/page/page_sipviewer.h"
#include "ui/analysisform.h"
#include "ui_fixtures.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

class CallsView : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString generator = QCoreApplication::applicationDirPath() + "/corvane-gencap";
        if (!QFileInfo(generator).isExecutable())
            GTEST_SKIP() << "corvane-gencap is not built";
        // Started without fork (the thread sanitizer refuses threads after one).
        const ChildOutcome made = RunChild(
            generator, {QString::fromStdString(file.str()), "--calls", "8", "--duration", "2", "--seed", "7", "--endings",
                        "--dtmf"}, nullptr,
            60000);
        ASSERT_TRUE(made.started && !made.timedOut);
        TAnalysisForm::SetDissectorPath("/usr/bin/tshark");
        window = new TAnalysisForm();
        window->resize(1200, 800);
        window->show();
        page = window->PageView<CallsPage>();
        ASSERT_NE(page, nullptr);
        tester = std::make_unique<QAbstractItemModelTester>(page->Model(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        ASSERT_TRUE(window->OpenCapture(file.c_str()));
        ASSERT_TRUE(waitFor([&] { return !window->m_pv_Timer1.isActive(); }, 30000));
        page->Refresh();
        window->PageControl1->setCurrentWidget(page);
    }
    void TearDown() override
    {
        tester.reset();
        if (window)
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
        TAnalysisForm::SetDissectorPath(QString());
    }
    QString Cell(int row, int column) const { return page->Model()->index(row, column).data().toString(); }
    void Select(int shownRow) { page->m_ca_CallList->selectRow(shownRow); }

    TempPath file;
    QPointer<TAnalysisForm> window;
    CallsPage* page = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
    MessageLog log;
};

TEST_F(CallsView, ListsEveryCallAndTheSearchNarrowsIt)
{
    const CallsLogic& logic = page->Logic();
    ASSERT_EQ(logic.RowCount(), 8u);
    ASSERT_EQ(page->Model()->rowCount(), 8);
    EXPECT_EQ(page->m_ca_Status->text(), "Calls : 8");
    for (int column = 0; column < CallsLogic::kColumnCount; ++column)
        EXPECT_EQ(page->Model()->headerData(column, Qt::Horizontal).toString(), CallsLogic::ColumnTitle(column));

    const Call& third = logic.RowCall(2);
    const std::string id = third.callId;
    struct Case {
        const char* what;
        QString text;
        std::function<bool(const Call&)> expected;
    };
    const auto contains = [](const std::string& hay, const std::string& needle) {
        std::string h = hay, n = needle;
        std::transform(h.begin(), h.end(), h.begin(), ::tolower);
        std::transform(n.begin(), n.end(), n.begin(), ::tolower);
        return h.find(n) != std::string::npos;
    };
    const Case cases[] = {
        {"a whole Call-ID", QString::fromStdString(id), [&](const Call& c) { return c.callId == id; }},
        {"part of a Call-ID in other case", QString::fromStdString(id.substr(0, 6)).toUpper(),
         [&](const Call& c) { return contains(c.callId, id.substr(0, 6)) || contains(c.from, id.substr(0, 6)) ||
                                     contains(c.to, id.substr(0, 6)); }},
        {"the callee", QString::fromStdString(third.to),
         [&](const Call& c) { return contains(c.from, third.to) || contains(c.to, third.to) || contains(c.callId, third.to); }},
        {"nothing matches", "no-such-text-anywhere", [](const Call&) { return false; }},
        {"an empty search shows all", "", [](const Call&) { return true; }},
    };
    for (const Case& c : cases) {
        page->m_ca_Search->setText(c.text);
        page->Model()->FinishSort();
        std::set<uint32_t> shown, expected;
        for (int r = 0; r < page->Model()->rowCount(); ++r)
            shown.insert(page->Model()->RowNumber(r));
        for (size_t r = 0; r < logic.RowCount(); ++r)
            if (c.expected(logic.RowCall(r)))
                expected.insert(static_cast<uint32_t>(r));
        EXPECT_EQ(shown, expected) << c.what;
    }
}

// Once the file's replay is over, a call that never got a final answer has failed; the
// list reads as the report does.
TEST_F(CallsView, AtTheEndOfTheFileUnansweredCallsHaveFailed)
{
    ASSERT_TRUE(page->Logic().DeliveryEnded());
    std::string report;
    {
        char* text = nullptr;
        size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        page->Logic().WriteReport(out);
        std::fclose(out);
        report.assign(text, size);
        std::free(text);
    }
    int failed = 0;
    for (int r = 0; r < page->Model()->rowCount(); ++r) {
        const QString state = Cell(r, CALL_COLUMN_STATE);
        EXPECT_FALSE(state.startsWith("Ringing") || state.startsWith("Calling")) << state.toStdString();
        failed += state.startsWith("Failed");
        // The report's line of the call holds the same state.
        const std::string id = page->Logic().RowCall(page->Model()->RowNumber(r)).callId;
        const size_t line = report.find(id);
        ASSERT_NE(line, std::string::npos);
        const size_t begin = report.rfind('\n', line) + 1;
        EXPECT_NE(report.substr(begin, line - begin).find("\t" + state.toStdString() + "\t"), std::string::npos)
            << state.toStdString();
    }
    EXPECT_GT(failed, 0);
    // A new analysis of the same packets starts with the calls still open until its end.
    window->ResetPages();
    EXPECT_FALSE(page->Logic().DeliveryEnded());
}

TEST_F(CallsView, ColumnClickSortsOnTheWorkerAndTheSelectionFollows)
{
    ASSERT_GT(page->Model()->rowCount(), 2);
    Select(1);
    const int selected = page->SelectedCall();
    page->Model()->ColumnClick(CALL_COLUMN_SETUP); // numbers: largest first
    page->Model()->FinishSort();
    double previous = 1e300;
    for (int r = 0; r < page->Model()->rowCount(); ++r) {
        const QString text = Cell(r, CALL_COLUMN_SETUP);
        if (text.isEmpty())
            continue;
        EXPECT_LE(text.toDouble(), previous) << r;
        previous = text.toDouble();
    }
    EXPECT_EQ(page->SelectedCall(), selected);
    page->Model()->ColumnClick(CALL_COLUMN_SETUP); // and back: smallest first
    page->Model()->FinishSort();
    previous = -1;
    for (int r = 0; r < page->Model()->rowCount(); ++r) {
        const QString text = Cell(r, CALL_COLUMN_SETUP);
        if (text.isEmpty())
            continue;
        EXPECT_GE(text.toDouble(), previous) << r;
        previous = text.toDouble();
    }
}

TEST_F(CallsView, CtrlCCopiesTheSelectedCallUnderTheHeader)
{
    Select(0);
    QGuiApplication::clipboard()->setText("kept");
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    page->m_ca_CallList->setFocus();
    QTest::keySequence(page->m_ca_CallList, QKeySequence::Copy);
    const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
    ASSERT_EQ(lines.size(), 3); // header, row, and the empty text after the last line feed
    QStringList titles, cells;
    for (int column = 0; column < CallsLogic::kColumnCount; ++column) {
        titles << CallsLogic::ColumnTitle(column);
        cells << Cell(0, column);
    }
    EXPECT_EQ(lines[0], titles.join('\t'));
    EXPECT_EQ(lines[1], cells.join('\t'));
}

TEST_F(CallsView, TheSelectedCallShowsItsStreamsPlotAndDigits)
{
    // An answered call with media.
    int answered = -1;
    for (int r = 0; r < page->Model()->rowCount() && answered < 0; ++r)
        if (!page->Logic().RowCall(page->Model()->RowNumber(r)).streams.empty())
            answered = r;
    ASSERT_GE(answered, 0);
    Select(answered);
    const Call& call = page->Logic().RowCall(static_cast<size_t>(page->SelectedCall()));
    ASSERT_EQ(page->m_ca_Streams->rowCount(), static_cast<int>(call.streams.size()));
    std::set<QString> directions;
    for (int s = 0; s < page->m_ca_Streams->rowCount(); ++s) {
        directions.insert(page->m_ca_Streams->item(s, CALL_STREAM_DIRECTION)->text());
        EXPECT_EQ(page->m_ca_Streams->item(s, CALL_STREAM_PACKETS)->text().toULongLong(),
                  call.streams[static_cast<size_t>(s)].packets);
    }
    EXPECT_EQ(directions, (std::set<QString>{"caller -> callee", "callee -> caller"}));
    EXPECT_EQ(page->m_ca_Dtmf->rowCount(), static_cast<int>(call.dtmf.size()));

    page->m_ca_Details->setCurrentWidget(page->m_ca_Plot);
    for (size_t s = 0; s < call.streams.size(); ++s)
        EXPECT_EQ(page->m_ca_Plot->JitterPointCount(static_cast<int>(s)),
                  static_cast<int>(std::min<size_t>(page->Logic().StreamPlot(page->SelectedCall(), s).size(),
                                                    CallPlotView::kMaxPointsPerLine)))
            << s;

    Select(-1);
    page->m_ca_CallList->clearSelection();
    EXPECT_EQ(page->m_ca_Streams->rowCount(), 0);
    EXPECT_FALSE(page->m_ca_Play->isEnabled());
}

TEST_F(CallsView, ShowInSipViewerSelectsTheCallsDialog)
{
    auto* sip = window->PageView<SipViewerPage>();
    ASSERT_NE(sip, nullptr);
    for (int r : {page->Model()->rowCount() - 1, 0}) {
        window->PageControl1->setCurrentWidget(page);
        Select(r);
        const std::string id = page->Logic().RowCall(static_cast<size_t>(page->SelectedCall())).callId;
        page->m_ca_ShowDialog->click();
        EXPECT_EQ(window->PageControl1->currentWidget(), sip) << r;
        const std::vector<int> rows = sip->SelectedRows();
        ASSERT_EQ(rows.size(), 1u) << r;
        EXPECT_EQ(sip->Logic().CallId(rows.front()), id) << r;
    }
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(CallsView, SaveCallPacketsWritesExactlyTheCallsFrames)
{
    int answered = -1;
    for (int r = 0; r < page->Model()->rowCount() && answered < 0; ++r)
        if (!page->Logic().RowCall(page->Model()->RowNumber(r)).streams.empty())
            answered = r;
    ASSERT_GE(answered, 0);
    Select(answered);
    const Call& call = page->Logic().RowCall(static_cast<size_t>(page->SelectedCall()));
    TempPath saved;
    window->chooseSaveFile = [&] { return QString::fromStdString(saved.str()); };
    page->m_ca_SavePackets->click();
    EXPECT_TRUE(log.messages.empty()) << log.texts().join("; ").toStdString();

    // tshark's reading of the saved file: every SIP message is the call's, and the RTP
    // frames are the streams' packets.
    const std::string sipIds =
        RunCommand("tshark -r '" + saved.str() + "' -Y sip -T fields -e sip.Call-ID 2>/dev/null | sort -u");
    EXPECT_EQ(sipIds, call.callId + "\n");
    const std::string sipCount = RunCommand("tshark -r '" + saved.str() + "' -Y sip 2>/dev/null | wc -l");
    EXPECT_EQ(std::stoul(sipCount), call.sipFrames.size());
    size_t rtp = 0;
    for (const CallStream& s : call.streams)
        rtp += s.frames.size();
    const std::string total = RunCommand("tshark -r '" + saved.str() + "' 2>/dev/null | wc -l");
    EXPECT_EQ(std::stoul(total), call.sipFrames.size() + rtp + call.rtcpFrames.size());
    EXPECT_EQ(page->Logic().CallFrames(static_cast<size_t>(page->SelectedCall())).size(),
              call.sipFrames.size() + rtp + call.rtcpFrames.size());
}

// A message picked in the call flow window selects its frame in the Packet Viewer; once the
// analysis is gone, picking one does nothing (the window outlives it).
TEST_F(CallsView, CallFlowMessagePointsAtItsPacket)
{
    Select(0);
    page->m_ca_CallFlow->click();
    QPointer<CallFlowWindow> flow;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<CallFlowWindow*>(w))
            flow = found;
    ASSERT_FALSE(flow.isNull());
    ASSERT_GE(flow->Ladder().rows.size(), 2u);
    auto* packets = window->PageView<PacketViewerPage>();
    ASSERT_NE(packets, nullptr);
    for (size_t row : {size_t{1}, size_t{0}}) {
        window->PageControl1->setCurrentWidget(page);
        flow->SelectRow(static_cast<int>(row));
        const int64_t number = flow->Ladder().input.messages[flow->Ladder().rows[row].message].number;
        EXPECT_EQ(packets->SelectedRowNumbers(), (std::vector<uint32_t>{static_cast<uint32_t>(number)})) << row;
        EXPECT_EQ(window->PageControl1->currentWidget(), packets) << row;
    }
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window.isNull());
    flow->SelectRow(1); // nothing left to point at
    EXPECT_EQ(flow->SelectedRow(), 1);
    delete flow;
}

} // namespace
