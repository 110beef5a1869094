#include "sip/page/sip_viewer_module.h"

#include <QPointer>

#include "sip/page/page_sipviewer.h"
#include "sip/page/sip_comparator_window.h"
#include "sip/sip_parse.h"
#include "viewkit/message_box.h"
#include "viewkit/page_host.h"

namespace AnalyzerProject {

namespace {
// SIP as this page reads it: its pre-filter, then libosip2; any refusal means "not SIP".
bool IsSipForOtherPages(const uint8_t* bytes, uint32_t length) { return IsSipPayload(bytes, length); }
} // namespace

void ShareSipViewer(AnalysisContext& context) { context.applicationTests.isSip = &IsSipForOtherPages; }

std::unique_ptr<PageLogic> MakeSipViewerLogic(AnalysisContext& context)
{
    return std::make_unique<SipViewerLogic>(context.sdpEndpoints, &context.callFacts);
}

QWidget* MakeSipViewerView(PageLogic& logic, AnalysisContext& context, PageHost& host, QWidget* parent)
{
    auto* view = new SipViewerPage(static_cast<SipViewerLogic&>(logic), parent);
    // The context outlives the views, but a view may go first: ask through a guarded pointer.
    context.showSipDialog = [&host, page = QPointer<SipViewerPage>(view)](const std::string& callId) {
        if (!page || !page->SelectDialog(callId))
            return false;
        host.ShowPageView(page);
        return true;
    };
    context.drawSipFlowchart = [&host, page = QPointer<SipViewerPage>(view)](const std::string& callId) {
        if (!page || !page->SelectDialog(callId))
            return false;
        host.ShowPageView(page);
        return page->DrawDialogFlowchart(callId);
    };
    // The program's one comparator tells its warnings through the message box service.
    TForm6::showWarning = [](QWidget* owner, const QString& text, const QString& caption) {
        ShowMessage(owner, text, caption, MessageIcon::Warning);
    };
    // Flowcharts open beside the analysis window in the main window's document area.
    view->documentArea = [&host] { return host.DocumentArea(); };
    view->showMessage = [&host](const QString& text, const QString& caption) {
        ShowMessage(host.HostWindow(), text, caption, caption.isEmpty() ? MessageIcon::None : MessageIcon::Error);
    };
    return view;
}

} // namespace AnalyzerProject
