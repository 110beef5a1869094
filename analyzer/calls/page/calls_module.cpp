#include "calls/page/calls_module.h"

#include "calls/calls_logic.h"

namespace AnalyzerProject {

void ShareCalls(AnalysisContext& context) { context.callFacts.wanted = true; }

std::unique_ptr<PageLogic> MakeCallsLogic(AnalysisContext& context) { return std::make_unique<CallsLogic>(context); }

} // namespace AnalyzerProject
