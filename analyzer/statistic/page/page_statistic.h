// The Statistic page: three pies of the packet distribution (network, transport and
// application class), the host table, and the packets-per-second graph with its status
// text. The page observes its logic object, which the dispatcher feeds; pies and table
// follow the logic at screen rate, and the 1000 ms timer `m_st_Timer` puts the packets of
// the last second on the graph. That graph measures delivery (a live capture's rate; a file
// is delivered in one burst), so a second tab beside it, "Per capture second", draws the
// packets of every second of capture time since the first packet, also at screen rate.
#pragma once

#include <QChartView>
#include <QGroupBox>
#include <QLabel>
#include <QLineSeries>
#include <QPieSeries>
#include <QValueAxis>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <vector>

#include "statistic/page/host_table_model.h"
#include "statistic/page/performance_graph.h"
#include "statistic/statistic_logic.h"

namespace AnalyzerProject {

class StatisticPage : public QWidget, public PageObserver {
    Q_OBJECT
public:
    explicit StatisticPage(StatisticLogic& logic, QWidget* parent = nullptr);
    ~StatisticPage() override;

    const StatisticLogic& Logic() const { return logic_; }
    HostTableModel* Model() const { return model_; }
    // The pie series of a chart (StatChart), its slices in the logic's slice order.
    QPieSeries* Series(int chart) const { return series_[chart]; }
    // Brings pies and table up to the logic now (otherwise they follow at screen rate).
    void Refresh();

    QTabWidget* m_st_TPageControl_Distribution;
    QChartView* m_st_TChart_ProtoStat;
    QChartView* m_st_TChart_Transport;
    QChartView* m_st_TChart_Application;
    QTableView* m_st_TListView_HostStat;
    QTabWidget* m_st_TPageControl_Flow; // the delivery graph, the counts per capture second
    PerformanceGraph* m_st_PerformanceGraph;
    QChartView* m_st_TChart_PerCaptureSecond;
    // One point per capture second since the first packet: x the second, y its packets.
    QLineSeries* PerCaptureSecondSeries() const { return perSecondSeries_; }
    QStatusBar* m_st_TStatusBar_Status;
    QLabel* m_st_StatusPanel[2];
    QTimer m_st_Timer;

public slots:
    void m_st_TimerTimer();
    void m_st_PerformanceGraph_CapSpeedScaleChange();
    void m_st_TListView_HostStatColumnClick(int column);

protected:
    // PageObserver
    void PageChanged() override;
    void PageAboutToClear() override;
    void PageCleared() override;

private:
    QChartView* MakeChart(int chart, QWidget* parent);
    void BuildSlices(int chart);
    QChartView* MakePerSecondChart(QWidget* parent);
    void ShowPerCaptureSecond();

    StatisticLogic& logic_;
    HostTableModel* model_;
    QPieSeries* series_[STAT_CHART_COUNT] = {};
    QTimer refresh_; // screen rate
    uint64_t shownChanges_ = UINT64_MAX;
    QLineSeries* perSecondSeries_ = nullptr;
    QValueAxis* perSecondX_ = nullptr;
    QValueAxis* perSecondY_ = nullptr;
    std::vector<uint32_t> perSecondShown_; // the counts the series holds
    uint32_t perSecondMax_ = 0;
};

} // namespace AnalyzerProject
