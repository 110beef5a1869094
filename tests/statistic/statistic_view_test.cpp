// The Statistic page view offscreen: pies that follow the counts at screen rate, the host
// table's order and sorting, the graph's tick and scale rule, the packets per capture second,
// the reset, copying rows, and the page in the analysis window with its timer following
// capture and replays.
#include <gtest/gtest.h>

#include <QApplication>
#include <QChart>
#include <QClipboard>
#include <QHeaderView>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPieSlice>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "packetviewer/page/page_packetviewer.h"
#include "ui/analysisform.h"
#include "viewkit/list_copy.h"
#include "statistic/page/page_statistic.h"
#include "statistic_fixtures.h"
#include "ui_fixtures.h"

using namespace AnalyzerProject;
using namespace testsupport;
using namespace stattest;

namespace {

// Each test gets a StatisticLogic and a shown 1000x700 page built on it; tests feed packets to the
// logic and read the results back from the page's widgets and model.
class StatisticView : public ::testing::Test {
protected:
    void SetUp() override
    {
        page = std::make_unique<StatisticPage>(logic);
        page->resize(1000, 700);
        page->show();
    }
    void TearDown() override { page.reset(); }

    // Feeds the whole list `times` times in order, so three frames delivered five times add five
    // to each frame's classes.
    void Deliver(const std::vector<PacketCopy>& packets, int times = 1)
    {
        for (int t = 0; t < times; ++t)
            for (const PacketCopy& p : packets)
                logic.Deliver(*p);
    }
    QString Cell(int row, int column) const { return page->Model()->index(row, column).data().toString(); }
    QStringList Column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < page->Model()->rowCount(); ++row)
            texts << Cell(row, column);
        return texts;
    }
    // A header click, and the end of the sort it starts on the worker.
    void Click(int column)
    {
        // Emits the header's signal directly, so the page's sort slot runs without a mouse click;
        // FinishSort then waits for the sort on the worker, so the rows are in order before they
        // are read.
        page->m_st_TListView_HostStat->horizontalHeader()->sectionClicked(column);
        page->Model()->FinishSort();
    }

    // Declared before page, so the logic is built first and the page can be constructed on it.
    StatisticLogic logic{StatPageTests()};
    std::unique_ptr<StatisticPage> page;
};

} // namespace

TEST_F(StatisticView, LayoutTitlesSlicesAndColours)
{
    QStringList groups;
    for (QGroupBox* g : page->findChildren<QGroupBox*>())
        groups << g->title();
    EXPECT_TRUE(groups.contains("Packet Distribution"));
    EXPECT_TRUE(groups.contains("Host Traffic"));
    EXPECT_TRUE(groups.contains("Flow Statistic ( Packets Per Second )"));
    QTabWidget* tabs = page->m_st_TPageControl_Distribution;
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "Network");
    EXPECT_EQ(tabs->tabText(1), "Transport");
    EXPECT_EQ(tabs->tabText(2), "Application");
    EXPECT_EQ(page->m_st_TChart_ProtoStat->chart()->title(), "Network Layer Packet Distribution");
    EXPECT_EQ(page->m_st_TChart_Transport->chart()->title(), "Transport Layer Packet Distribution");
    EXPECT_EQ(page->m_st_TChart_Application->chart()->title(), "Application Layer Packet Distribution");
    for (QChartView* v : {page->m_st_TChart_ProtoStat, page->m_st_TChart_Transport, page->m_st_TChart_Application})
        EXPECT_TRUE(v->chart()->axes().isEmpty());

    // Slice order, legend labels and colours per chart, in the order the series holds them.
    const struct {
        int chart;
        QStringList labels;
        QList<QRgb> colours;
    } expected[] = {
        {STAT_CHART_NETWORK, {"Others", "IPv4", "IPv6"}, {0xFF0000, 0x008000, 0x0000FF}},
        {STAT_CHART_TRANSPORT, {"TCP", "UDP", "Others"}, {0x0000FF, 0x008000, 0xFF0000}},
        {STAT_CHART_APPLICATION, {"SIP", "Others", "RTP", "HTTP"}, {0x0000FF, 0x008000, 0xFF0000, 0xFFFBF0}},
    };
    for (const auto& e : expected) {
        QPieSeries* series = page->Series(e.chart);
        ASSERT_EQ(series->count(), e.labels.size());
        const QList<QLegendMarker*> markers = series->chart()->legend()->markers(series);
        ASSERT_EQ(markers.size(), e.labels.size());
        for (int s = 0; s < e.labels.size(); ++s) {
            EXPECT_EQ(markers[s]->label(), e.labels[s]);
            // The alpha byte is masked off, so only the RGB value is compared.
            EXPECT_EQ(series->slices()[s]->color().rgb() & 0xFFFFFF, e.colours[s]);
            EXPECT_EQ(series->slices()[s]->value(), 0);
        }
    }
    EXPECT_EQ(page->m_st_TListView_HostStat->columnWidth(STAT_COLUMN_SOURCE), 280);
    EXPECT_EQ(page->m_st_TListView_HostStat->columnWidth(STAT_COLUMN_DESTINATION), 280);
    QStringList headers;
    for (int c = 0; c < STAT_COLUMN_COUNT; ++c)
        headers << page->Model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Source", "Destination", "Bytes", "Packets"}));
    // The tick runs from creation, once a second.
    EXPECT_TRUE(page->m_st_Timer.isActive());
    EXPECT_EQ(page->m_st_Timer.interval(), 1000);
    EXPECT_EQ(page->m_st_PerformanceGraph->Scale(), 100);
    EXPECT_EQ(page->m_st_PerformanceGraph->Gradient(), 100);
}

TEST_F(StatisticView, PiesFollowTheCountsAtScreenRate)
{
    const auto stored = Store({udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(SipInvite())),
                               udpFrame({10, 0, 0, 3}, 40000, {10, 0, 0, 4}, 40002, Rtp()),
                               ethernet(kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 9}))});
    Deliver(stored, 5);
    QPieSeries* app = page->Series(STAT_CHART_APPLICATION);
    // Delivery alone does not touch the pies; the slices change only when the timer refreshes the
    // page.
    EXPECT_EQ(app->slices()[STAT_APP_SIP]->value(), 0); // not once per packet
    // Waits up to 2000 ms for a timer tick: five SIP frames give 5.
    ASSERT_TRUE(waitFor([&] { return app->slices()[STAT_APP_SIP]->value() == 5; }, 2000));
    EXPECT_EQ(app->slices()[STAT_APP_RTP]->value(), 5);
    // The five ARP frames count as Others on the application chart, and on the network chart
    // below.
    EXPECT_EQ(app->slices()[STAT_APP_OTHERS]->value(), 5);
    EXPECT_EQ(app->slices()[STAT_APP_HTTP]->value(), 0);
    EXPECT_EQ(app->slices()[STAT_APP_SIP]->label(), "5"); // the slice shows its value
    EXPECT_TRUE(app->slices()[STAT_APP_SIP]->isLabelVisible());
    EXPECT_EQ(page->Series(STAT_CHART_NETWORK)->slices()[STAT_NET_IPV4]->value(), 10);
    EXPECT_EQ(page->Series(STAT_CHART_NETWORK)->slices()[STAT_NET_OTHERS]->value(), 5);
    EXPECT_EQ(page->Series(STAT_CHART_TRANSPORT)->slices()[STAT_TRANSPORT_UDP]->value(), 10);
    // Three rows: the SIP and RTP IPv4 sources and the ARP frame's source.
    EXPECT_EQ(page->Model()->rowCount(), 3);
}

TEST_F(StatisticView, HostTableSortsByItsRules)
{
    const auto small = Store({udpFrame({10, 0, 0, 2}, 1, {10, 0, 0, 9}, 2, filler(10))});
    const auto medium = Store({udpFrame({10, 0, 0, 10}, 1, {10, 0, 0, 8}, 2, filler(100))});
    const auto big = Store({udpFrame({10, 0, 0, 1}, 1, {10, 0, 0, 7}, 2, filler(60000, 0))});
    Deliver(small, 3);
    // Each frame counts 60000 + 8 + 20 = 60028 bytes without its Ethernet header, and 36000 of
    // them make 2161008000, above 2^31 = 2147483648, so the byte column must not be held in 32
    // bits.
    Deliver(big, 36000); // 36000 x 60028 bytes: beyond 2^31
    Deliver(medium, 1);
    // The destination MAC comes first and the source second, as the Destination column shows
    // later.
    const auto mac = Store({ethernet(kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 9}), {0, 1, 2, 3, 4, 5},
                                     {0xAA, 0xBB, 0xCC, 0, 0, 1})});
    Deliver(mac, 2);
    // Pulls the counts into the model now instead of waiting for the timer.
    page->Refresh();
    // Insertion order first.
    EXPECT_EQ(Column(STAT_COLUMN_SOURCE), (QStringList{"10.0.0.2", "10.0.0.1", "10.0.0.10", "aa:bb:cc:00:00:01"}));
    const QString bigBytes = QString::number(36000ull * 60028ull);
    EXPECT_EQ(Cell(1, STAT_COLUMN_BYTES), bigBytes);
    EXPECT_EQ(Cell(1, STAT_COLUMN_PACKETS), "36000");

    Click(STAT_COLUMN_BYTES); // largest first
    EXPECT_EQ(Column(STAT_COLUMN_SOURCE), (QStringList{"10.0.0.1", "10.0.0.10", "10.0.0.2", "aa:bb:cc:00:00:01"}));
    // A second click on the same header turns the order around.
    Click(STAT_COLUMN_BYTES); // reversed
    EXPECT_EQ(Column(STAT_COLUMN_SOURCE), (QStringList{"aa:bb:cc:00:00:01", "10.0.0.2", "10.0.0.10", "10.0.0.1"}));
    Click(STAT_COLUMN_PACKETS); // largest first: 36000, 3, 2, 1
    EXPECT_EQ(Column(STAT_COLUMN_PACKETS), (QStringList{"36000", "3", "2", "1"}));
    Click(STAT_COLUMN_SOURCE); // text, ascending, ignoring case
    EXPECT_EQ(Column(STAT_COLUMN_SOURCE), (QStringList{"10.0.0.1", "10.0.0.10", "10.0.0.2", "aa:bb:cc:00:00:01"}));
    Click(STAT_COLUMN_SOURCE);
    EXPECT_EQ(Column(STAT_COLUMN_SOURCE), (QStringList{"aa:bb:cc:00:00:01", "10.0.0.2", "10.0.0.10", "10.0.0.1"}));
    Click(STAT_COLUMN_DESTINATION);
    // The ARP destination "00:01:02:03:04:05" sorts before every "10." address.
    EXPECT_EQ(Column(STAT_COLUMN_DESTINATION), (QStringList{"00:01:02:03:04:05", "10.0.0.7", "10.0.0.8", "10.0.0.9"}));

    // Numbers change in place; a new source joins at the end.
    Deliver(small, 1);
    const auto late = Store({udpFrame({10, 0, 0, 99}, 1, {10, 0, 0, 9}, 2, filler(1))});
    Deliver(late, 1);
    page->Refresh();
    // Even under a sort, a new source is appended rather than placed in order.
    EXPECT_EQ(Column(STAT_COLUMN_SOURCE).last(), "10.0.0.99");
    // The row is looked up by its source because the sort has moved it; its packets go from 3 to
    // 4.
    EXPECT_EQ(Cell(static_cast<int>(Column(STAT_COLUMN_SOURCE).indexOf("10.0.0.2")), STAT_COLUMN_PACKETS), "4");
}

TEST_F(StatisticView, TickPutsTheLastSecondsPacketsOnTheGraph)
{
    const auto stored = Store({udpFrame({10, 0, 0, 1}, 1, {10, 0, 0, 2}, 2, filler(4))});
    // With the timer stopped, each call below is exactly one tick.
    page->m_st_Timer.stop(); // ticks by hand
    // A first tick takes whatever was counted before, so the next tick sees only the 37 packets
    // delivered here.
    page->m_st_TimerTimer();
    Deliver(stored, 37);
    page->m_st_TimerTimer();
    EXPECT_EQ(page->m_st_StatusPanel[0]->text(), "Throughput: 37 packets");
    ASSERT_FALSE(page->m_st_PerformanceGraph->Points().empty());
    EXPECT_EQ(page->m_st_PerformanceGraph->Points().back().value, 37);
    EXPECT_EQ(page->m_st_PerformanceGraph->Points().back().color, QColor(Qt::red));
    // The tick takes the count and clears it in the logic.
    EXPECT_EQ(logic.Throughput(), 0);
    page->m_st_TimerTimer();
    // Nothing new arrived, so the next tick reports 0.
    EXPECT_EQ(page->m_st_StatusPanel[0]->text(), "Throughput: 0 packets");
}

// A 90-second call from a file: the delivery graph sees one burst, the tab beside it one
// point per capture second, 91 seconds from the INVITE's to the BYE's.
TEST_F(StatisticView, PerCaptureSecondShowsEverySecondOfACall)
{
    QTabWidget* tabs = page->m_st_TPageControl_Flow;
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->widget(0), page->m_st_PerformanceGraph);
    EXPECT_EQ(tabs->tabText(1), "Per capture second");
    EXPECT_EQ(tabs->widget(1), page->m_st_TChart_PerCaptureSecond);
    QLineSeries* series = page->PerCaptureSecondSeries();
    EXPECT_EQ(series->count(), 0);

    // A fixed whole second, so the bucket of each frame can be worked out below.
    constexpr uint32_t t0 = 1700000000;
    TempPath file;
    {
        CaptureFileWriter writer(file.str(), 1);
        writer.add(udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(SipInvite())), t0, 250000);
        for (uint32_t i = 0; i < 90 * 50; ++i) { // 50 packets a second for 90 seconds
            // Frames are 20 ms apart from 0.25 s: i = 37 gives 990000 µs, still second 0, and i =
            // 38 gives 1010000 µs, second 1. So second 0 holds 38 RTP frames.
            const uint32_t usec = 250000 + i * 20000;
            writer.add(udpFrame({10, 0, 0, 1}, 40000, {10, 0, 0, 2}, 40002, Rtp(static_cast<uint16_t>(i))),
                       t0 + usec / 1000000, usec % 1000000);
        }
        writer.add(udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(SipInvite())), t0 + 90, 260000);
    }
    const auto stored = ReadStored(file.str());
    // One SIP frame, 4500 RTP frames and the closing SIP frame.
    ASSERT_EQ(stored.size(), 4502u);
    Deliver(stored);
    // Delivery does not add points; they come only with a refresh.
    EXPECT_EQ(series->count(), 0); // at screen rate, not once per packet
    tabs->setCurrentIndex(1);
    ASSERT_TRUE(waitFor([&] { return series->count() == 91; }, 2000));
    const QList<QPointF> points = series->points();
    EXPECT_EQ(points.front(), QPointF(0, 1 + 38)); // the INVITE and 38 RTP packets from .25 s on
    for (int second = 1; second < 90; ++second)
        EXPECT_EQ(points[second], QPointF(second, 50)) << second;
    // The last RTP frame, i = 4499, falls at 90.23 s; i from 4488 up falls at 90 s or later, which
    // makes 12 frames, plus the SIP frame at t0 + 90.
    EXPECT_EQ(points.back(), QPointF(90, 12 + 1)); // the last 12 RTP packets and the BYE
    auto* x = qobject_cast<QValueAxis*>(series->attachedAxes().value(0));
    auto* y = qobject_cast<QValueAxis*>(series->attachedAxes().value(1));
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x->min(), 0);
    EXPECT_EQ(x->max(), 90);
    // A 0 to 90 range is ticked every 10 whole seconds.
    EXPECT_EQ(x->tickInterval(), 10); // whole seconds on the ticks
    EXPECT_EQ(y->min(), 0);
    EXPECT_GE(y->max(), 50);

    // More of the same capture (a live one goes on): seconds change in place and join at the end.
    const auto later = Store({udpFrame({10, 0, 0, 1}, 1, {10, 0, 0, 2}, 2, filler(4))}); // at t0
    for (int i = 0; i < 3; ++i)
        logic.Deliver(*later[0]);
    page->Refresh();
    EXPECT_EQ(series->count(), 91);
    EXPECT_EQ(series->at(0), QPointF(0, 42));

    // The reset empties the line; the next capture starts at its own first second.
    logic.Reset();
    // The reset clears the line at once, without a refresh.
    EXPECT_EQ(series->count(), 0);
    Deliver(later);
    page->Refresh();
    ASSERT_EQ(series->count(), 1);
    // After the reset, the first frame delivered becomes second 0 again, so one point and a 0 to 1
    // axis with a tick every second.
    EXPECT_EQ(series->at(0), QPointF(0, 1));
    EXPECT_EQ(x->max(), 1);
    EXPECT_EQ(x->tickInterval(), 1);
}

TEST_F(StatisticView, ScaleChangeSetsGridAndStep)
{
    PerformanceGraph* graph = page->m_st_PerformanceGraph;
    QSignalSpy changes(graph, &PerformanceGraph::scaleChanged);
    graph->resize(300, 157);
    // For a 300x157 graph the grid is 15 and the step 7; these do not change when the scale does.
    EXPECT_EQ(graph->GridSize(), 15);
    EXPECT_EQ(graph->StepSize(), 7);
    const int before = static_cast<int>(changes.count());
    graph->DataPoint(Qt::red, 250);
    graph->Advance();
    // A point of 250 is above the scale of 100, so the scale rises to 400 and scaleChanged is
    // emitted.
    EXPECT_EQ(graph->Scale(), 400);
    EXPECT_GT(changes.count(), before);
    EXPECT_EQ(graph->GridSize(), 15);
    // Once the large point has scrolled out, the scale comes back to 100.
    for (int i = 0; i < 300; ++i) {
        graph->DataPoint(Qt::red, 5);
        graph->Advance();
    }
    EXPECT_EQ(graph->Scale(), 100);
}

TEST_F(StatisticView, ResetShowsEmptyPiesAndListButKeepsTheCounter)
{
    const auto stored = Store({udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes(SipInvite()))});
    page->m_st_Timer.stop();
    // A baseline tick, so the three packets delivered next are all that remains for the last tick.
    page->m_st_TimerTimer();
    Deliver(stored, 3);
    page->Refresh();
    logic.Reset();
    for (int chart = 0; chart < STAT_CHART_COUNT; ++chart) {
        QPieSeries* series = page->Series(chart);
        // After the reset each pie still has all its slices, each at zero and labelled as in
        // kStatCharts.
        ASSERT_EQ(series->count(), kStatCharts[chart].sliceCount);
        const QList<QLegendMarker*> markers = series->chart()->legend()->markers(series);
        for (int s = 0; s < series->count(); ++s) {
            EXPECT_EQ(series->slices()[s]->value(), 0);
            EXPECT_EQ(markers[s]->label(), kStatCharts[chart].slices[s].label);
        }
    }
    EXPECT_EQ(page->Model()->rowCount(), 0);
    EXPECT_TRUE(page->m_st_StatusPanel[0]->text().isEmpty());
    page->m_st_TimerTimer();
    // The reset leaves the throughput count alone, so the next tick still reports the three
    // packets.
    EXPECT_EQ(page->m_st_StatusPanel[0]->text(), "Throughput: 3 packets");
}

TEST_F(StatisticView, CopyTakesTheSelectedRowsWithTheHeader)
{
    const auto stored = Store({udpFrame({10, 0, 0, 1}, 1, {10, 0, 0, 2}, 2, filler(10)),
                               udpFrame({10, 0, 0, 3}, 1, {10, 0, 0, 4}, 2, filler(10)),
                               udpFrame({10, 0, 0, 5}, 1, {10, 0, 0, 6}, 2, filler(10))});
    Deliver(stored);
    page->Refresh();
    QTableView* view = page->m_st_TListView_HostStat;
    // Row 2 is selected before row 0, yet the text lists rows in table order with the header line
    // first.
    view->selectionModel()->select(page->Model()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->select(page->Model()->index(0, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The bytes column counts the frame without its 14-byte Ethernet header.
    const QString bytes = QString::number(stored[0]->length - 14);
    const QString expected = "Source\tDestination\tBytes\tPackets\n10.0.0.1\t10.0.0.2\t" + bytes +
                             "\t1\n10.0.0.5\t10.0.0.6\t" + bytes + "\t1\n";
    EXPECT_EQ(ListSelectionText(view), expected);
    QApplication::clipboard()->clear();
    page->activateWindow();
    // The window must be active for the copy shortcut to reach the view.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    view->setFocus();
    QTest::keySequence(view, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
    view->clearSelection();
    // With nothing selected the text is empty, header included.
    EXPECT_EQ(ListSelectionText(view), "");
}

// The page in the window: tab "Statistic", fed like every page, and its tick enabled at
// creation and by replays.
TEST(StatisticInWindow, FileWindowFeedsThePageAndTheListsCopy)
{
    TAnalysisForm::SetDissectorPath("/usr/bin/tshark");
    TempPath file;
    // A 20-packet UDP capture of which the display filter below lets 5 through.
    writeUdpCapture(file.str(), 20, 5);
    QPointer<TAnalysisForm> window = new TAnalysisForm();
    window->resize(900, 600);
    window->SetCaption(file.str());
    ASSERT_NE(window->PageView<StatisticPage>(), nullptr);
    EXPECT_EQ(window->PageControl1->tabText(3), "Statistic");
    EXPECT_EQ(window->PageControl1->widget(3), window->PageView<StatisticPage>());
    EXPECT_TRUE(window->PageView<StatisticPage>()->m_st_Timer.isActive());
    ASSERT_TRUE(window->OpenCapture(file.c_str()));
    // The test treats m_pv_Timer1 stopping as the end of delivery.
    ASSERT_TRUE(waitFor([&] { return !window->m_pv_Timer1.isActive(); }));
    EXPECT_EQ(window->PagePackets(3), 20u);
    window->PageView<StatisticPage>()->Refresh();
    // All 20 frames share one source, so the table has a single row.
    EXPECT_EQ(window->PageView<StatisticPage>()->Model()->rowCount(), 1);
    EXPECT_EQ(window->Pages().Get<StatisticLogic>().Count(STAT_CHART_TRANSPORT, STAT_TRANSPORT_UDP), 20);

    // Display filter on and off: the tick runs during both replays.
    window->PageView<StatisticPage>()->m_st_Timer.stop();
    window->SetDisplayFilter("udp dst port 6000");
    window->ToolButton5->click();
    EXPECT_TRUE(window->PageView<StatisticPage>()->m_st_Timer.isActive());
    ASSERT_TRUE(waitFor([&] { return !window->m_pv_Timer1.isActive(); }));
    EXPECT_EQ(window->PagePackets(3), 5u);
    window->PageView<StatisticPage>()->m_st_Timer.stop();
    // The second click replays all 20 packets, and the tick has to come back on for this replay
    // too.
    window->ToolButton5->click();
    EXPECT_TRUE(window->PageView<StatisticPage>()->m_st_Timer.isActive());
    ASSERT_TRUE(waitFor([&] { return !window->m_pv_Timer1.isActive(); }));
    EXPECT_EQ(window->PagePackets(3), 20u);

    // The packet list copies its selected rows the same way.
    QTableView* list = window->PageView<PacketViewerPage>()->m_pv_TListView_ListPkt;
    ASSERT_TRUE(waitFor([&] { return list->model()->rowCount() == 20; }));
    list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QStringList lines = ListSelectionText(list).split('\n');
    // Splitting on '\n' gives the header, the selected row, and an empty string after the closing
    // newline.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "NO.\tTime\tSource\tDestination\tEncapsulation");
    EXPECT_TRUE(lines[1].startsWith("1\t")) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "");
    window->close();
    EXPECT_TRUE(waitFor([&] { return window.isNull(); }));
}

TEST(StatisticInWindow, LiveCaptureStopDisablesTheTick)
{
    // The test is skipped without root.
    SKIP_UNLESS_ROOT();
    TAnalysisForm::SetDissectorPath("/usr/bin/tshark");
    UdpSink sink;
    UdpSender sender;
    QPointer<TAnalysisForm> window = new TAnalysisForm();
    window->SetCaption("Live");
    window->Capture().AddInterface("lo", nullptr);
    ASSERT_TRUE(window->OpenCapture(nullptr));
    // Only packets to the sink's port are captured, so the page counts exactly the seven sent.
    ASSERT_TRUE(window->Capture().SetInterfaceFilter(0, "udp dst port " + std::to_string(sink.port())));
    window->PageView<StatisticPage>()->m_st_Timer.stop();
    window->ToolButton1->click(); // start
    EXPECT_TRUE(window->PageView<StatisticPage>()->m_st_Timer.isActive());
    ASSERT_TRUE(sender.send(sink.port(), textBytes("ping"), 7));
    ASSERT_TRUE(waitFor([&] { return window->PagePackets(3) >= 7; }));
    // Stopping the capture switches the tick off.
    window->ToolButton1->click(); // stop
    EXPECT_FALSE(window->PageView<StatisticPage>()->m_st_Timer.isActive());
    EXPECT_EQ(window->Pages().Get<StatisticLogic>().Count(STAT_CHART_NETWORK, STAT_NET_IPV4), 7);
    window->close();
    EXPECT_TRUE(waitFor([&] { return window.isNull(); }));
}
