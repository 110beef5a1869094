// The SIP side of a call: INVITE with an SDP offer, 100 Trying, 180 Ringing, 200 OK with
// the SDP answer (or 486 Busy Here), ACK, and BYE with its 200 OK, over UDP port 5060.
// Other endings: CANCEL while ringing (200, 487, ACK), 408 Request Timeout, no answer at
// all; digits as INFO requests within the dialog.
#pragma once

#include <string>
#include <vector>

#include "plan.h"
#include "source.h"

namespace gencap {

std::string sdpOffer(const CallPlan& call);
std::string sdpAnswer(const CallPlan& call);

// What the proxied dialogs share with the direct ones.
std::string byeReason(); // the Reason header line of a BYE that ends a call normally
std::string infoBody(const InfoDigit& digit);
const char* infoContentType(const InfoDigit& digit);

// The dialog's messages in order, each with its time and frame.
std::vector<TimedFrame> signallingFrames(const CallPlan& call);

} // namespace gencap
