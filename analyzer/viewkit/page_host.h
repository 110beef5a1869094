// What a page view may ask of the analysis window it sits in. The window implements it; a
// page's module (its line in the pages table) wires the view's needs to it when it makes the
// view, so no view knows the window and the window knows no page.
#pragma once

#include <cstdint>
#include <vector>

class QMdiArea;
struct QvrPacket;
class QWidget;

namespace AnalyzerProject {

class CPacketCapture;

class PageHost {
public:
    virtual ~PageHost() = default;
    // The owner of the page's message boxes and dialogs.
    virtual QWidget* HostWindow() = 0;
    // Where the page opens windows of its own beside the analysis window (flowcharts).
    virtual QMdiArea* DocumentArea() = 0;
    // True while a live capture runs.
    virtual bool Capturing() const = 0;
    // The window's own capture session (what players and saves write through).
    virtual CPacketCapture& Session() = 0;
    // Asks for a file and saves every stored packet, or the packets of these row numbers of
    // the session that feeds the pages (in capture order).
    virtual void SaveAll() = 0;
    virtual void SaveRows(const std::vector<uint32_t>& rowNumbers) = 0;
    // Asks for a file and saves these stored frames of the session that feeds the pages
    // (in the order given) through the session's checked save.
    virtual void SaveFrames(const std::vector<const QvrPacket*>& frames) = 0;
    // Brings the tab of this page view to the front.
    virtual void ShowPageView(QWidget* view) = 0;
    // The jitter buffer dialog, then a new analysis of the stored packets.
    virtual void ConfigureJitterBuffer() = 0;
    // Empties the pages and delivers the stored packets again (after a page's setting
    // changed).
    virtual void ReanalyseStoredPackets() = 0;
};

} // namespace AnalyzerProject
