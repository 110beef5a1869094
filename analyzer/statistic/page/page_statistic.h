// The Statistic page: three pies of the packet distribution (network, transport and
// application class), the host table, and the packets-per-second graph with its status
// text. The page observes its logic object, which the dispatcher feeds; pies and table
// follow the logic at screen rate, and the 1000 ms timer `m_st_Timer` puts the packets of
// the last second on the graph.
#pragma once

#include <QChartView>
#include <QGroupBox>
#include <QLabel>
#include <QPieSeries>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QWidget>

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
    PerformanceGraph* m_st_PerformanceGraph;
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

    StatisticLogic& logic_;
    HostTableModel* model_;
    QPieSeries* series_[STAT_CHART_COUNT] = {};
    QTimer refresh_; // screen rate
    uint64_t shownChanges_ = UINT64_MAX;
};

} // namespace AnalyzerProject
