// The pages of one analysis, made from a pages table in its order, as the dispatcher's
// target. The analysis window and the headless report each own one of these: the window's
// page views observe these very objects, and the report prints their sections, so the
// report is what the window shows.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "pages/analysis_context.h"
#include "pages/analysis_target.h"
#include "pages/page_module.h"

namespace AnalyzerProject {

class AnalysisPages : public AnalysisTarget {
public:
    explicit AnalysisPages(std::span<const PageModule> modules);
    ~AnalysisPages() override;

    // Lives as long as the analysis: page resets leave it alone.
    AnalysisContext context;

    std::span<const PageModule> Modules() const { return modules_; }
    const PageModule& Module(int index) const { return modules_[static_cast<size_t>(index)]; }

    // The page whose logic is a `Logic`, the first in page order; null when there is none.
    template <class Logic>
    Logic* Find() const
    {
        for (const auto& page : logic_)
            if (auto* found = dynamic_cast<Logic*>(page.get()))
                return found;
        return nullptr;
    }
    // The same, for a page the table is known to have.
    template <class Logic>
    Logic& Get() const
    {
        return *Find<Logic>();
    }

    // Sets the session that feeds the pages (its store is what row numbers index).
    void SetSession(const CPacketCapture* session);

    // Every page's section in page order: a blank line, "[Title]", then the page's lines.
    void WriteReport(std::FILE* out) const;

private:
    std::span<const PageModule> modules_;
    std::vector<std::unique_ptr<PageLogic>> logic_;
};

} // namespace AnalyzerProject
