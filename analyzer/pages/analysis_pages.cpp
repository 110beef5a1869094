#include "pages/analysis_pages.h"

namespace AnalyzerProject {

AnalysisPages::AnalysisPages(std::span<const PageModule> modules) : modules_(modules)
{
    for (const PageModule& module : modules_)
        if (module.share)
            module.share(context);
    for (const PageModule& module : modules_) {
        logic_.push_back(module.makeLogic(context));
        AddPage(logic_.back().get());
    }
}

AnalysisPages::~AnalysisPages() = default;

void AnalysisPages::SetSession(const CPacketCapture* session)
{
    for (const auto& page : logic_)
        page->SetSession(session);
}

void AnalysisPages::WriteReport(std::FILE* out) const
{
    for (int p = 0; p < PageCount(); ++p) {
        std::fprintf(out, "\n[%s]\n", Page(p).Title());
        Page(p).WriteReport(out);
    }
}

} // namespace AnalyzerProject
