#include "packetviewer/page/packet_viewer_module.h"

#include <QPointer>

#include "packetviewer/page/page_packetviewer.h"
#include "viewkit/message_box.h"
#include "viewkit/page_host.h"

namespace AnalyzerProject {

std::unique_ptr<PageLogic> MakePacketViewerLogic(AnalysisContext&) { return std::make_unique<PacketViewerLogic>(); }

QWidget* MakePacketViewerView(PageLogic& logic, AnalysisContext& context, PageHost& host, QWidget* parent)
{
    auto* view = new PacketViewerPage(static_cast<PacketViewerLogic&>(logic), parent);
    // Asked when a tree starts: the RTP page lends its answer through the context, which
    // outlives the view.
    view->rtpStreamPort = [&context](const QvrPacket& packet) -> uint16_t {
        return context.rtpStreamPort ? context.rtpStreamPort(packet) : 0;
    };
    view->showError = [&host](const QString& text, const QString& caption) {
        ShowMessage(host.HostWindow(), text, caption, MessageIcon::Error);
    };
    view->saveAll = [&host] { host.SaveAll(); };
    view->saveSelected = [&host, view] { host.SaveRows(view->SelectedRowNumbers()); };
    // Other windows (the call flow) point at a packet: the context outlives the view, so ask
    // through a guarded pointer.
    context.selectPacket = [&host, page = QPointer<PacketViewerPage>(view)](int64_t number) {
        if (!page || number < 0 || !page->SelectRowNumber(static_cast<uint32_t>(number)))
            return false;
        host.ShowPageView(page);
        return true;
    };
    return view;
}

} // namespace AnalyzerProject
