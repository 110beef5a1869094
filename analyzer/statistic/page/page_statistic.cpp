/*
 * Builds the Statistic page's widgets and keeps them in step with the StatisticLogic it observes.
 * Change notices from the logic start a single-shot timer, so a burst of changes yields one
 * Refresh; Refresh does nothing while the logic's change counter matches the last one shown, and
 * otherwise updates the pie slices, the host model and, if its tab is current, the per-second
 * line. A separate one-second timer puts the logic's throughput on the graph and in the status
 * text. Clearing runs PageAboutToClear, which stops the refresh and drops the table rows, then
 * PageCleared, which zeroes the pies, empties the line and takes the new change count.
 */
#include "statistic/page/page_statistic.h"

#include <QChart>
#include <QHeaderView>
#include <QLegendMarker>
#include <QPieSlice>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

#include "viewkit/list_copy.h"

namespace AnalyzerProject {

namespace {
// Delay between a change notice and the Refresh it triggers, so pies and table are redrawn at most
// ten times a second.
constexpr int kRefreshMs = 100;
constexpr int kTickMs = 1000;
// Up to this many seconds each point is marked; beyond it the line alone is clearer.
constexpr size_t kMarkedPoints = 120;
} // namespace

StatisticPage::StatisticPage(StatisticLogic& logic, QWidget* parent) : QWidget(parent), logic_(logic)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* vertical = new QSplitter(Qt::Vertical, this);
    layout->addWidget(vertical, 1);
    auto* horizontal = new QSplitter(Qt::Horizontal, vertical);

    // Packet Distribution: one pie per tab.
    auto* distribution = new QGroupBox("Packet Distribution", horizontal);
    auto* distributionLayout = new QVBoxLayout(distribution);
    m_st_TPageControl_Distribution = new QTabWidget(distribution);
    m_st_TPageControl_Distribution->setObjectName("m_st_TPageControl_Distribution");
    m_st_TChart_ProtoStat = MakeChart(STAT_CHART_NETWORK, m_st_TPageControl_Distribution);
    m_st_TChart_ProtoStat->setObjectName("m_st_TChart_ProtoStat");
    m_st_TChart_Transport = MakeChart(STAT_CHART_TRANSPORT, m_st_TPageControl_Distribution);
    m_st_TChart_Transport->setObjectName("m_st_TChart_Transport");
    m_st_TChart_Application = MakeChart(STAT_CHART_APPLICATION, m_st_TPageControl_Distribution);
    m_st_TChart_Application->setObjectName("m_st_TChart_Application");
    m_st_TPageControl_Distribution->addTab(m_st_TChart_ProtoStat, "Network");
    m_st_TPageControl_Distribution->addTab(m_st_TChart_Transport, "Transport");
    m_st_TPageControl_Distribution->addTab(m_st_TChart_Application, "Application");
    distributionLayout->addWidget(m_st_TPageControl_Distribution);

    // Host Traffic.
    auto* hosts = new QGroupBox("Host Traffic", horizontal);
    auto* hostsLayout = new QVBoxLayout(hosts);
    m_st_TListView_HostStat = new QTableView(hosts);
    m_st_TListView_HostStat->setObjectName("m_st_TListView_HostStat");
    model_ = new HostTableModel(logic_, this);
    m_st_TListView_HostStat->setModel(model_);
    m_st_TListView_HostStat->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_st_TListView_HostStat->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_st_TListView_HostStat->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_st_TListView_HostStat->setShowGrid(true);
    m_st_TListView_HostStat->setWordWrap(false);
    m_st_TListView_HostStat->verticalHeader()->hide();
    m_st_TListView_HostStat->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed row height of one text line plus 4 pixels.
    m_st_TListView_HostStat->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    QHeaderView* header = m_st_TListView_HostStat->horizontalHeader();
    header->setMinimumSectionSize(40);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    m_st_TListView_HostStat->setColumnWidth(STAT_COLUMN_SOURCE, 280);
    m_st_TListView_HostStat->setColumnWidth(STAT_COLUMN_DESTINATION, 280);
    header->setSectionResizeMode(STAT_COLUMN_BYTES, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(STAT_COLUMN_PACKETS, QHeaderView::ResizeToContents);
    // The two counts are fitted after every refresh: measuring the rows on show and this
    // many more keeps that cheap with thousands of hosts (the counts share their shapes).
    header->setResizeContentsPrecision(100);
    InstallListCopy(m_st_TListView_HostStat);
    hostsLayout->addWidget(m_st_TListView_HostStat);
    horizontal->addWidget(distribution);
    horizontal->addWidget(hosts);
    horizontal->setStretchFactor(0, 1);
    horizontal->setStretchFactor(1, 2);
    // The host list's two address columns are 280 wide: it gets the room first.
    horizontal->setSizes({340, 720});

    // Flow Statistic: the delivery graph and the counts per capture second, one tab each,
    // over the status bar.
    auto* flow = new QGroupBox("Flow Statistic ( Packets Per Second )", vertical);
    auto* flowLayout = new QVBoxLayout(flow);
    m_st_TPageControl_Flow = new QTabWidget(flow);
    m_st_TPageControl_Flow->setObjectName("m_st_TPageControl_Flow");
    m_st_PerformanceGraph = new PerformanceGraph(m_st_TPageControl_Flow);
    m_st_PerformanceGraph->setObjectName("m_st_PerformanceGraph");
    m_st_PerformanceGraph->SetScale(100);
    m_st_PerformanceGraph->SetGradient(100);
    m_st_TChart_PerCaptureSecond = MakePerSecondChart(m_st_TPageControl_Flow);
    m_st_TChart_PerCaptureSecond->setObjectName("m_st_TChart_PerCaptureSecond");
    m_st_TPageControl_Flow->addTab(m_st_PerformanceGraph, "Delivered per second");
    m_st_TPageControl_Flow->addTab(m_st_TChart_PerCaptureSecond, "Per capture second");
    // Refresh skips the line while its tab is hidden, so showing the tab brings it up to date at
    // once.
    connect(m_st_TPageControl_Flow, &QTabWidget::currentChanged, this, [this] {
        if (m_st_TPageControl_Flow->currentWidget() == m_st_TChart_PerCaptureSecond)
            ShowPerCaptureSecond();
    });
    flowLayout->addWidget(m_st_TPageControl_Flow, 1);
    m_st_TStatusBar_Status = new QStatusBar(flow);
    m_st_TStatusBar_Status->setObjectName("m_st_TStatusBar_Status");
    m_st_TStatusBar_Status->setSizeGripEnabled(false);
    for (int i = 0; i < 2; ++i) {
        m_st_StatusPanel[i] = new QLabel(m_st_TStatusBar_Status);
        m_st_StatusPanel[i]->setObjectName(QString("m_st_StatusPanel%1").arg(i));
        m_st_StatusPanel[i]->setFixedWidth(i == 0 ? 150 : 50);
        m_st_TStatusBar_Status->addWidget(m_st_StatusPanel[i]);
    }
    flowLayout->addWidget(m_st_TStatusBar_Status);
    vertical->addWidget(horizontal);
    vertical->addWidget(flow);
    vertical->setStretchFactor(0, 3);
    vertical->setStretchFactor(1, 1);
    // The graph gets room for a readable grid (a tenth of its height).
    m_st_PerformanceGraph->setMinimumHeight(100);
    vertical->setSizes({420, 240});

    connect(header, &QHeaderView::sectionClicked, this, &StatisticPage::m_st_TListView_HostStatColumnClick);
    connect(m_st_PerformanceGraph, &PerformanceGraph::scaleChanged, this,
            &StatisticPage::m_st_PerformanceGraph_CapSpeedScaleChange);
    // Sets the grid from the graph's height before any scale change is signalled.
    m_st_PerformanceGraph_CapSpeedScaleChange();

    // Single-shot: PageChanged starts it only when idle, and Refresh stops it, so each burst of
    // changes leads to one Refresh.
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &StatisticPage::Refresh);
    m_st_Timer.setInterval(kTickMs);
    connect(&m_st_Timer, &QTimer::timeout, this, &StatisticPage::m_st_TimerTimer);
    m_st_Timer.start();

    logic_.SetObserver(this);
    // `shownChanges_` starts at UINT64_MAX, so this first Refresh draws the logic's state unless
    // its change count happens to be that value.
    Refresh();
}

// The logic is told to stop calling into this page before it is destroyed.
StatisticPage::~StatisticPage() { logic_.SetObserver(nullptr); }

QChartView* StatisticPage::MakeChart(int chart, QWidget* parent)
{
    auto* c = new QChart;
    c->setTitle(kStatCharts[chart].title);
    QFont title = c->titleFont();
    title.setBold(true);
    c->setTitleFont(title);
    c->legend()->setAlignment(Qt::AlignRight);
    c->setAnimationOptions(QChart::NoAnimation);
    c->setBackgroundRoundness(0);
    // Stored before BuildSlices, which reads the series from `series_`; it is added to the chart
    // first so that its legend markers exist.
    series_[chart] = new QPieSeries(c);
    series_[chart]->setPieSize(0.62);
    c->addSeries(series_[chart]);
    BuildSlices(chart);
    auto* view = new QChartView(c, parent);
    view->setRenderHint(QPainter::Antialiasing);
    view->setRubberBand(QChartView::NoRubberBand);
    view->setDragMode(QGraphicsView::NoDrag);
    view->setInteractive(false);
    return view;
}

// The chart's slices again, each with value 0, in slice order.
void StatisticPage::BuildSlices(int chart)
{
    QPieSeries* series = series_[chart];
    // Removes any earlier slices, so rebuilding after a clear gives exactly `sliceCount` slices.
    series->clear();
    const StatChartStyle& style = kStatCharts[chart];
    for (int s = 0; s < style.sliceCount; ++s) {
        auto* slice = series->append(style.slices[s].label, 0);
        slice->setColor(QColor::fromRgb(style.slices[s].rgb));
        slice->setBorderColor(QColor(96, 96, 96));
        slice->setLabelPosition(QPieSlice::LabelOutside);
        // Neighbouring small slices put their values at different distances.
        slice->setLabelArmLengthFactor(s % 2 ? 0.32 : 0.1);
        slice->setLabel(QStringLiteral("0"));
        // Refresh shows a slice's label once its count is above zero.
        slice->setLabelVisible(false);
    }
    // The legend names the slices; the slices' own labels show their values.
    if (QChart* c = series->chart()) {
        const QList<QLegendMarker*> markers = c->legend()->markers(series);
        for (int s = 0; s < markers.size() && s < style.sliceCount; ++s)
            markers[s]->setLabel(style.slices[s].label);
    }
}

// A line over the seconds since the first packet's second, one point each.
QChartView* StatisticPage::MakePerSecondChart(QWidget* parent)
{
    auto* c = new QChart;
    c->legend()->hide();
    c->setAnimationOptions(QChart::NoAnimation);
    c->setBackgroundRoundness(0);
    c->setMargins(QMargins(2, 2, 2, 2));
    perSecondSeries_ = new QLineSeries(c);
    perSecondSeries_->setName("Packets");
    perSecondSeries_->setColor(Qt::red);
    perSecondSeries_->setPointsVisible(true);
    c->addSeries(perSecondSeries_);
    QFont small = c->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    perSecondX_ = new QValueAxis(c);
    perSecondX_->setTitleText("Seconds since the first packet");
    perSecondY_ = new QValueAxis(c);
    perSecondY_->setTitleText("Packets");
    for (QValueAxis* axis : {perSecondX_, perSecondY_}) {
        axis->setLabelFormat("%d");
        axis->setLabelsFont(small);
        axis->setTitleFont(small);
    }
    // Ticks start at second 0, one per second; ShowPerCaptureSecond widens the interval as the
    // capture grows.
    perSecondX_->setTickType(QValueAxis::TicksDynamic);
    perSecondX_->setTickAnchor(0);
    perSecondX_->setTickInterval(1);
    c->addAxis(perSecondX_, Qt::AlignBottom);
    c->addAxis(perSecondY_, Qt::AlignLeft);
    perSecondSeries_->attachAxis(perSecondX_);
    perSecondSeries_->attachAxis(perSecondY_);
    // Placeholder ranges until the first counts arrive.
    perSecondX_->setRange(0, 1);
    perSecondY_->setRange(0, 1);
    auto* view = new QChartView(c, parent);
    view->setRenderHint(QPainter::Antialiasing);
    view->setRubberBand(QChartView::NoRubberBand);
    view->setInteractive(false);
    return view;
}

// Brings the line up to the logic's counts: seconds whose count changed are moved, new
// seconds appended (a capture in time order only ever changes its last seconds).
void StatisticPage::ShowPerCaptureSecond()
{
    const std::vector<uint32_t>& counts = logic_.PerCaptureSecond();
    // Fewer seconds than shown means the logic's counts started again, so the line is rebuilt from
    // nothing and the maximum forgotten.
    if (counts.size() < perSecondShown_.size()) {
        perSecondSeries_->clear();
        perSecondShown_.clear();
        perSecondMax_ = 0;
    }
    const size_t shown = perSecondShown_.size();
    bool changed = false;
    for (size_t i = 0; i < shown; ++i) {
        if (perSecondShown_[i] == counts[i])
            continue;
        perSecondShown_[i] = counts[i];
        // The maximum only grows until such a reset, so a second whose count drops keeps the y
        // range it had.
        perSecondMax_ = std::max(perSecondMax_, counts[i]);
        perSecondSeries_->replace(static_cast<int>(i), QPointF(static_cast<qreal>(i), counts[i]));
        changed = true;
    }
    if (counts.size() > shown) {
        QList<QPointF> added;
        added.reserve(static_cast<qsizetype>(counts.size() - shown));
        for (size_t i = shown; i < counts.size(); ++i) {
            added.append(QPointF(static_cast<qreal>(i), counts[i]));
            perSecondMax_ = std::max(perSecondMax_, counts[i]);
        }
        perSecondSeries_->append(added);
        perSecondShown_.insert(perSecondShown_.end(), counts.begin() + static_cast<std::ptrdiff_t>(shown), counts.end());
        // Points are marked only while the capture spans at most `kMarkedPoints` seconds.
        perSecondSeries_->setPointsVisible(counts.size() <= kMarkedPoints);
        changed = true;
    }
    // An empty series still falls through, so after a clear the axes return to their smallest
    // range.
    if (!changed && !perSecondShown_.empty())
        return;
    // Whole seconds on the ticks: 1, 2 or 5 times a power of ten, some ten ticks at most.
    const size_t last = std::max<size_t>(perSecondShown_.size(), 2) - 1;
    qreal interval = 1;
    // With last = 45 the interval goes 1, 2, 5 and stops there, since 45 / 5 = 9 is not above 10;
    // with last = 250 it ends at 50, giving 5 ticks.
    for (qreal scale = 1; last / interval > 10; scale *= 10)
        for (qreal step : {1.0, 2.0, 5.0})
            if (last / interval > 10)
                interval = step * scale;
    perSecondX_->setTickInterval(interval);
    perSecondX_->setRange(0, static_cast<qreal>(last));
    perSecondY_->setRange(0, std::max<uint32_t>(perSecondMax_, 1));
    // Rounding the range may move its minimum, so the baseline is set back to 0 afterwards.
    perSecondY_->applyNiceNumbers();
    perSecondY_->setMin(0);
}

void StatisticPage::PageChanged()
{
    // QTimer::start restarts an active timer, so restarting on every notice could postpone the
    // refresh indefinitely while changes keep coming.
    if (!refresh_.isActive())
        refresh_.start();
}

void StatisticPage::Refresh()
{
    // A direct call such as a column click also cancels the pending screen-rate refresh.
    refresh_.stop();
    if (shownChanges_ == logic_.Changes())
        return;
    shownChanges_ = logic_.Changes();
    for (int chart = 0; chart < STAT_CHART_COUNT; ++chart) {
        const QList<QPieSlice*> slices = series_[chart]->slices();
        for (int s = 0; s < slices.size() && s < kStatCharts[chart].sliceCount; ++s) {
            const int32_t count = logic_.Count(chart, s);
            // Unchanged slices are skipped, so an update touches only the counts that moved.
            if (slices[s]->value() == count)
                continue;
            slices[s]->setValue(count);
            slices[s]->setLabel(QString::number(count));
            slices[s]->setLabelVisible(count > 0); // a slice of no size has nothing to point at
        }
    }
    model_->Refresh();
    // The line is rebuilt only while its tab is on show: a series of many seconds costs its
    // chart a new path each time, even when nobody sees it.
    if (m_st_TPageControl_Flow->currentWidget() == m_st_TChart_PerCaptureSecond)
        ShowPerCaptureSecond();
}

void StatisticPage::PageAboutToClear()
{
    // No refresh runs while the logic empties, and the model drops its rows before the logic's
    // hosts go.
    refresh_.stop();
    model_->Clear();
}

void StatisticPage::PageCleared()
{
    for (int chart = 0; chart < STAT_CHART_COUNT; ++chart)
        BuildSlices(chart);
    m_st_StatusPanel[0]->clear();
    // The logic's counts are now shorter than those shown, so the line is cleared and its axes
    // reset.
    ShowPerCaptureSecond(); // empty again
    // Taking the count here keeps the next Refresh from redrawing the cleared state again.
    shownChanges_ = logic_.Changes();
}

void StatisticPage::m_st_TimerTimer()
{
    const int32_t packets = logic_.TakeThroughput();
    // Each tick adds one point and advances the graph one step.
    m_st_PerformanceGraph->DataPoint(Qt::red, packets);
    m_st_PerformanceGraph->Advance();
    m_st_StatusPanel[0]->setText(QString::asprintf("Throughput: %d packets", packets));
}

void StatisticPage::m_st_PerformanceGraph_CapSpeedScaleChange()
{
    // A tenth of the graph's height per grid cell, and half a cell per step: a height of 200 gives
    // a grid of 20 and a step of 10.
    const int grid = m_st_PerformanceGraph->height() / 10;
    m_st_PerformanceGraph->SetGridSize(grid);
    m_st_PerformanceGraph->SetStepSize(grid / 2);
}

void StatisticPage::m_st_TListView_HostStatColumnClick(int column)
{
    // Pies and table are brought up to the logic first, so the sort covers every row the logic
    // holds.
    Refresh();
    model_->ColumnClick(column);
}

} // namespace AnalyzerProject
