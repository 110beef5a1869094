#include "pages/analysis_pages.h"

namespace AnalyzerProject {

AnalysisPages::AnalysisPages(std::span<const PageModule> modules, PageThreads threads) : modules_(modules)
{
    if (threads == PageThreads::Two) {
        secondContext_ = std::make_unique<AnalysisContext>();
        context.sdpEndpoints.SetJournal(&journal_);
        for (const PageModule& module : modules_)
            second_.push_back(module.secondGroup);
    }
    for (const PageModule& module : modules_)
        if (module.share) {
            module.share(context);
            if (secondContext_)
                module.share(*secondContext_);
        }
    for (size_t p = 0; p < modules_.size(); ++p) {
        logic_.push_back(modules_[p].makeLogic(InSecondGroup(static_cast<int>(p)) ? *secondContext_ : context));
        AddPage(logic_.back().get());
    }
}

AnalysisPages::~AnalysisPages() = default;

void AnalysisPages::SetSession(const CPacketCapture* session)
{
    for (const auto& page : logic_)
        page->SetSession(session);
}

void AnalysisPages::WriteReport(std::FILE* out, int firstPage) const
{
    for (int p = firstPage; p < PageCount(); ++p) {
        std::fprintf(out, "\n[%s]\n", Page(p).Title());
        Page(p).WriteReport(out);
    }
}

} // namespace AnalyzerProject
