// The SIP Viewer as a page of the pages table. It lends the statistics its SIP test and
// fills the analysis's SDP endpoints.
#pragma once

#include "pages/page_module.h"

namespace AnalyzerProject {

void ShareSipViewer(AnalysisContext& context);
std::unique_ptr<PageLogic> MakeSipViewerLogic(AnalysisContext& context);
QWidget* MakeSipViewerView(PageLogic& logic, AnalysisContext& context, PageHost& host, QWidget* parent);

inline constexpr PageModule kSipViewerModule{.title = "SIP Viewer",
                                             .objectName = "SIPViewer",
                                             .makeLogic = &MakeSipViewerLogic,
                                             .makeView = &MakeSipViewerView,
                                             .share = &ShareSipViewer,
                                             .toolbarImage = 1};

} // namespace AnalyzerProject
