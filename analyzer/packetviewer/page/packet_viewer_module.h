// The Packet Viewer as a page of the pages table.
#pragma once

#include "pages/page_module.h"

namespace AnalyzerProject {

std::unique_ptr<PageLogic> MakePacketViewerLogic(AnalysisContext& context);
QWidget* MakePacketViewerView(PageLogic& logic, AnalysisContext& context, PageHost& host, QWidget* parent);

inline constexpr PageModule kPacketViewerModule{.title = "Packet Viewer",
                                                .objectName = "PktViewer",
                                                .makeLogic = &MakePacketViewerLogic,
                                                .makeView = &MakePacketViewerView,
                                                .toolbarImage = 2,
                                                .secondGroup = true};

} // namespace AnalyzerProject
