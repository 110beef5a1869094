// The RTP Spy as a page of the pages table. It lends the statistics its RTP test, reads the
// analysis's SDP endpoints and jitter buffer, and gets the program's players here.
#pragma once

#include "pages/page_module.h"

namespace AnalyzerProject {

void ShareRtpSpy(AnalysisContext& context);
std::unique_ptr<PageLogic> MakeRtpSpyLogic(AnalysisContext& context);
QWidget* MakeRtpSpyView(PageLogic& logic, AnalysisContext& context, PageHost& host, QWidget* parent);
QTimer* RtpSpyRefreshTimer(QWidget* view);

inline constexpr PageModule kRtpSpyModule{.title = "RTP Spy",
                                          .objectName = "RTPSpy",
                                          .makeLogic = &MakeRtpSpyLogic,
                                          .makeView = &MakeRtpSpyView,
                                          .timerRules = kTimerOnReplay | kTimerOnCapture | kTimerOnFilter,
                                          .refreshTimer = &RtpSpyRefreshTimer,
                                          .share = &ShareRtpSpy,
                                          .toolbarImage = 7};

} // namespace AnalyzerProject
