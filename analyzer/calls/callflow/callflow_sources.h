// Where a call flow's messages and streams come from: the SIP page's dialog records (the
// text of every message, reassembled ones too), the Calls page's streams with their
// figures. The window asks through a CallFlowHub that the page
// modules fill when they make their views, so that no page view knows another; the command
// line and the benchmark gather directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calls/call_model.h"
#include "calls/callflow/callflow_ladder.h"
#include "quarvel.h"

namespace AnalyzerProject {

class CallsLogic;
class SipViewerLogic;
struct SIP_Instance;
struct AnalysisContext;

// A dialog's messages; each one's NO. is the SIP page's, the row of its frame among the
// packets delivered since the reset.
std::vector<LadderMessage> LadderMessagesOf(const SIP_Instance& dialog, const std::string& callId);
std::vector<LadderStream> LadderStreamsOf(const Call& call);
// The messages of several dialogs in capture order.
std::vector<LadderMessage> MergedMessages(std::vector<std::vector<LadderMessage>> dialogs);

// The Call-IDs of `callIds` and of every dialog related to them, directly or through
// another: one names the other in X-Call-ID, X-CID, X-Orig-Call-ID, Replaces or a Refer-To's
// Replaces. The given ones first, then the rest in dialog-list order.
std::vector<std::string> WithRelatedCalls(const SipViewerLogic& sip, const std::vector<std::string>& callIds);

// The ladder input of these calls; `missing` gets the Call-IDs that are no dialog.
LadderInput GatherCallFlow(const SipViewerLogic& sip, const CallsLogic* calls, const std::vector<std::string>& callIds,
                           std::vector<std::string>* missing);

// What the page modules lend the call flow window, per analysis.
struct CallFlowHub {
    // From the SIP page: the messages of these dialogs in capture order (empty for unknown
    // Call-IDs), and the Call-IDs with their related calls.
    std::function<std::vector<LadderMessage>(const std::vector<std::string>& callIds)> messages;
    std::function<std::vector<std::string>(const std::vector<std::string>& callIds)> related;
    // From the Calls page: the streams of these calls.
    std::function<std::vector<LadderStream>(const std::vector<std::string>& callIds)> streams;
    // From the Packet Viewer, when it lends it: select the frame of this NO. in its list. The
    // window tells it the frame of each message selected.
    std::function<void(int64_t number)> selectFrame;
    // Opens the window over these calls (with their related calls when asked); false when
    // none of them is a dialog.
    std::function<bool(const std::vector<std::string>& callIds, bool related)> open;

    LadderInput Gather(const std::vector<std::string>& callIds) const;
};
CallFlowHub& CallFlowHubOf(const AnalysisContext& context);

} // namespace AnalyzerProject
