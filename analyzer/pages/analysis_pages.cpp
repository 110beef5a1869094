#include "pages/analysis_pages.h"

#include <cstring>

namespace AnalyzerProject {

namespace {
bool SecondGroupModule(const PageModule& module)
{
    return std::strcmp(module.title, "Packet Viewer") == 0 || std::strcmp(module.title, "Statistic") == 0;
}
} // namespace

AnalysisPages::AnalysisPages(std::span<const PageModule> modules, PageThreads threads) : modules_(modules)
{
    if (threads == PageThreads::Two) {
        secondContext_ = std::make_unique<AnalysisContext>();
        context.sdpEndpoints.SetJournal(&journal_);
        for (const PageModule& module : modules_)
            second_.push_back(SecondGroupModule(module));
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
