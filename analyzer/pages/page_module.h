// One analysis page described once: its title, how its logic is made from the analysis
// context, how its view is made over that logic, when the window runs its view's timer, and
// what it lends the other pages. The pages table (pages/page_table.h) lists the program's
// pages in page order; the pages object, the window, the report, the command-line modes,
// benchmarks and tests all go through such a table, so a new page is its folder and one
// line there.
#pragma once

#include <memory>

#include "pages/analysis_context.h"
#include "pages/page_logic.h"

class QTimer;
class QWidget;

namespace AnalyzerProject {

class PageHost;

// When the window runs a page view's refresh timer (PageView::RefreshTimer). A capture stop
// always stops it; a view may start its timer itself when it is made.
enum PageTimerRule : unsigned {
    kTimerNone = 0,
    kTimerOnReplay = 1u << 0,  // a file's replay and every new analysis of the stored packets
    kTimerOnCapture = 1u << 1, // a capture start
    kTimerOnFilter = 1u << 2,  // the display filter switched on or off
};

struct PageModule {
    // The tab's text and the report's section heading ("Packet Viewer").
    const char* title;
    // The page widget's object name.
    const char* objectName;
    std::unique_ptr<PageLogic> (*makeLogic)(AnalysisContext& context);
    // The view over the logic that makeLogic made, as a child of `parent`; null for a page
    // without a view (the report still has its section).
    QWidget* (*makeView)(PageLogic& logic, AnalysisContext& context, PageHost& host, QWidget* parent);
    unsigned timerRules = kTimerNone;
    // The view's refresh timer that timerRules run; may be null with kTimerNone.
    QTimer* (*refreshTimer)(QWidget* view) = nullptr;
    // What the page lends the others through the context, done for every page before any
    // page's logic is made. May be null.
    void (*share)(AnalysisContext& context) = nullptr;
    // The picture of the page's switch on the window's toolbar (an index into its image
    // strip); -1 for a plain switch with the title.
    int toolbarImage = -1;
    // With two threads (the report), the page may be fed on the second thread: it reads
    // nothing another page publishes for the packet in hand but the SDP endpoints.
    bool secondGroup = false;
};

} // namespace AnalyzerProject
