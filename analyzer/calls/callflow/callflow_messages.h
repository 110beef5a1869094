// What the call flow reads from a SIP message's text: its row label, the summary of its SDP,
// what makes it a retransmission, and the Call-IDs it names. Plain text reading (Qt Core
// for the label texts), so that it can be fuzzed on its own.
#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace AnalyzerProject {

// The label of a message: "INVITE bob" (method and the Request-URI's user, or host without
// one) or "180 Ringing", then "  CSeq 1 INVITE".
QString MessageLabel(std::string_view text);
// "SDP PCMU 10.0.0.1:4000 sendrecv" per media line ("; " between them); empty without SDP.
QString SdpSummary(std::string_view text);
// What makes a message a retransmission when seen again: start line's method or code, the
// CSeq and the top Via's branch.
std::string RetransmissionKey(std::string_view text);
// A header's value (first occurrence, name without regard to case, compact form accepted);
// empty when the message has none.
std::string HeaderValue(std::string_view text, std::string_view name, std::string_view compact = {});
// The Call-IDs a message names in X-Call-ID, X-CID, X-Orig-Call-ID, Replaces or the
// Replaces of a Refer-To URI.
std::vector<std::string> NamedCallIds(std::string_view text);

} // namespace AnalyzerProject
