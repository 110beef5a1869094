// The Statistic page as a page of the pages table: it reads the SIP and RTP tests the other
// pages lend through the analysis context. Its 1000 ms tick starts with the view.
#pragma once

#include "pages/page_module.h"

namespace AnalyzerProject {

std::unique_ptr<PageLogic> MakeStatisticLogic(AnalysisContext& context);
QWidget* MakeStatisticView(PageLogic& logic, AnalysisContext& context, PageHost& host, QWidget* parent);
QTimer* StatisticRefreshTimer(QWidget* view);

inline constexpr PageModule kStatisticModule{.title = "Statistic",
                                             .objectName = "Statistic",
                                             .makeLogic = &MakeStatisticLogic,
                                             .makeView = &MakeStatisticView,
                                             .timerRules = kTimerOnCapture | kTimerOnFilter,
                                             .refreshTimer = &StatisticRefreshTimer,
                                             .toolbarImage = 3,
                                             .secondGroup = true};

} // namespace AnalyzerProject
