// The program's pages, in page order: one line per page in page_table.cpp.
#pragma once

#include <span>

#include "pages/page_module.h"

namespace AnalyzerProject {

std::span<const PageModule> StandardPageModules();

} // namespace AnalyzerProject
