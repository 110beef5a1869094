#include "statistic/page/statistic_module.h"

#include "statistic/page/page_statistic.h"

namespace AnalyzerProject {

std::unique_ptr<PageLogic> MakeStatisticLogic(AnalysisContext& context)
{
    return std::make_unique<StatisticLogic>(context.applicationTests);
}

QWidget* MakeStatisticView(PageLogic& logic, AnalysisContext&, PageHost&, QWidget* parent)
{
    return new StatisticPage(static_cast<StatisticLogic&>(logic), parent);
}

QTimer* StatisticRefreshTimer(QWidget* view) { return &static_cast<StatisticPage*>(view)->m_st_Timer; }

} // namespace AnalyzerProject
