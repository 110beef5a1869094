#include "sip/page/sip_viewer_module.h"

#include <QPointer>

#include "calls/callflow/callflow_sources.h"
#include "calls/callflow/page/callflow_window.h"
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
    // The call flow reads this page's messages (reassembled ones too) and opens beside the
    // analysis window; the Calls page adds the streams.
    auto& sip = static_cast<SipViewerLogic&>(logic);
    CallFlowHub& hub = CallFlowHubOf(context);
    hub.messages = [&sip, page = QPointer<SipViewerPage>(view)](const std::vector<std::string>& ids) {
        std::vector<std::vector<LadderMessage>> dialogs;
        if (!page)
            return std::vector<LadderMessage>();
        for (const std::string& id : ids)
            if (const SIP_Instance* dialog = sip.FindDialog(id))
                dialogs.push_back(LadderMessagesOf(*dialog, id));
        return MergedMessages(std::move(dialogs));
    };
    hub.related = [&sip, page = QPointer<SipViewerPage>(view)](const std::vector<std::string>& ids) {
        return page ? WithRelatedCalls(sip, ids) : ids;
    };
    // The hub lives in the context: what it holds may refer to the context.
    hub.selectFrame = [&context](int64_t number) {
        if (context.selectPacket)
            context.selectPacket(number);
    };
    hub.open = [&context, &host](const std::vector<std::string>& ids, bool related) {
        const CallFlowHub& h = CallFlowHubOf(context);
        LadderInput input = h.Gather(related && h.related ? h.related(ids) : ids);
        if (input.messages.empty())
            return false;
        CallFlowWindow* window = OpenCallFlowWindow(std::move(input), host.DocumentArea());
        // The window may outlive the analysis: it reaches the hub only while that lives.
        window->selectFrame = [hub = std::weak_ptr<void>(context.callFlowHub)](int64_t number) {
            if (const std::shared_ptr<void> alive = hub.lock()) {
                const auto& calls = *static_cast<const CallFlowHub*>(alive.get());
                if (calls.selectFrame)
                    calls.selectFrame(number);
            }
        };
        return true;
    };
    view->showCallFlow = [&context](const std::string& callId, bool related) {
        const CallFlowHub& h = CallFlowHubOf(context);
        if (h.open)
            h.open({callId}, related);
    };
    // Flowcharts open beside the analysis window in the main window's document area.
    view->documentArea = [&host] { return host.DocumentArea(); };
    view->showMessage = [&host](const QString& text, const QString& caption) {
        ShowMessage(host.HostWindow(), text, caption, caption.isEmpty() ? MessageIcon::None : MessageIcon::Error);
    };
    return view;
}

} // namespace AnalyzerProject
