// The Calls page as a page of the pages table: it reads the facts the SIP and RTP pages
// publish for each packet (pages/call_facts.h) and asks for them in its share step.
#pragma once

#include "pages/page_module.h"

namespace AnalyzerProject {

void ShareCalls(AnalysisContext& context);
std::unique_ptr<PageLogic> MakeCallsLogic(AnalysisContext& context);
QWidget* MakeCallsView(PageLogic& logic, AnalysisContext& context, PageHost& host, QWidget* parent);

inline constexpr PageModule kCallsModule{.title = "Calls",
                                         .objectName = "Calls",
                                         .makeLogic = &MakeCallsLogic,
                                         .makeView = &MakeCallsView,
                                         .share = &ShareCalls};

} // namespace AnalyzerProject
