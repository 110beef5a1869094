#include "calls/page/calls_module.h"

#include "calls/calls_logic.h"
#include "calls/callflow/callflow_sources.h"
#include "calls/page/calls_page.h"
#include "viewkit/message_box.h"
#include "viewkit/page_host.h"

namespace AnalyzerProject {

void ShareCalls(AnalysisContext& context) { context.callFacts.wanted = true; }

std::unique_ptr<PageLogic> MakeCallsLogic(AnalysisContext& context) { return std::make_unique<CallsLogic>(context); }

QWidget* MakeCallsView(PageLogic& logic, AnalysisContext& context, PageHost& host, QWidget* parent)
{
    auto* view = new CallsPage(static_cast<CallsLogic&>(logic), parent);
    // The SIP page's view lends these when it is made, before this one (page order).
    view->showDialog = [&context, &host](const std::string& callId) {
        if (!context.showSipDialog || !context.showSipDialog(callId))
            ShowError(host.HostWindow(), "The call's dialog is not on the SIP Viewer.");
    };
    view->drawFlowchart = [&context, &host](const std::string& callId) {
        if (!context.drawSipFlowchart || !context.drawSipFlowchart(callId))
            ShowError(host.HostWindow(), "The call's dialog is not on the SIP Viewer.");
    };
    // The call flow's streams come from this page; the SIP page opens the window.
    auto& calls = static_cast<CallsLogic&>(logic);
    CallFlowHubOf(context).streams = [&calls](const std::vector<std::string>& ids) {
        std::vector<LadderStream> streams;
        for (const std::string& id : ids)
            if (const Call* call = calls.FindCall(id))
                for (LadderStream& s : LadderStreamsOf(*call))
                    streams.push_back(std::move(s));
        return streams;
    };
    view->showCallFlow = [&context, &host](const std::vector<std::string>& ids, bool related) {
        const CallFlowHub& hub = CallFlowHubOf(context);
        if (!hub.open || !hub.open(ids, related))
            ShowError(host.HostWindow(), "The calls' dialogs are not on the SIP Viewer.");
    };
    view->saveFrames = [&host](const std::vector<const QvrPacket*>& frames) { host.SaveFrames(frames); };
    view->showError = [&host](const QString& text) { ShowError(host.HostWindow(), text); };
    return view;
}

} // namespace AnalyzerProject
