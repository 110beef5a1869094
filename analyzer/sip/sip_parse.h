// Reading one TCP or UDP payload as a SIP message with libosip2: whether it is SIP, its
// status code, the texts that group it into a dialog, and the SDP media endpoints
// ("address:port") that it announces.
//
// The payload's text is its bytes up to the first NUL byte. A payload is SIP when
// osip_message_parse accepts that text (result 0); any other result means "not SIP".
// The pre-filter (sip_prefilter.h) runs first and only spares the parser the payloads it
// would refuse anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pages/call_facts.h"
#include "pages/sdp_endpoints.h"

namespace AnalyzerProject {

// Initialises the parser once per process and turns its tracing off (it would otherwise
// print a line for every refused payload). Called by every entry below; the program may
// call it at start.
void SipParserStartup();

// The texts of a message that group it (all "%s@%s" of two parts libosip2 gives):
//   Call-ID: number@host, or the number alone when the Call-ID has no host;
//   caller/callee: user@host of the From/To URI, or the host alone when the URI has no
//   user (a URI that libosip2 keeps whole, such as "tel:", is written as it stands).
// `grouped` is false when the Call-ID, From or To header (or its URI) is missing: such a
// message counts as SIP but joins no dialog.
struct SipMessageFacts {
    int32_t statusCode = 0; // 0 for a request
    bool grouped = false;
    std::string callId;
    std::string caller;
    std::string callee;
};

// Parses the payload. Answers false when it is not SIP; then nothing was added and
// `facts` is unspecified. When it is SIP, fills `facts` and adds the endpoints announced
// by its bodies and by its whole text (see ExtractSdpEndpoints) to `endpoints`.
// `prefilter` false sends every payload to the parser (for measurements). With `call` given,
// a grouped message also fills it with what the Calls page reads (all but `frame`): method,
// CSeq method, From/To with display names, Reason, Content-Type, the INFO body and the SDP
// media its bodies announce.
bool ParseSipPayload(const uint8_t* bytes, size_t length, SdpEndpoints& endpoints, SipMessageFacts& facts,
                     bool prefilter = true, SipMessageFact* call = nullptr);

// The m= lines of an SDP text with their connection address (the media's c=, else the
// session's), payload types, a=rtpmap encodings, telephone-event type and a=rtcp port,
// appended to `media`.
void ReadSdpMedia(std::string_view sdp, std::vector<SdpMediaFact>& media);

// Whether the payload is SIP, as above, without keeping anything.
bool IsSipPayload(const uint8_t* bytes, size_t length);

// The endpoint search on one body text. Its rules are deliberately literal:
//  1. from the first "Content-Length:" on (none: nothing);
//  2. the first "c=" after it: the address is what follows the first "IP" after it by four
//     characters ("IP4 "), up to the next CR LF; it changes only when all three are found;
//  3. every "m=" from there on (from the "c=" if there was one) adds the address, ":" and
//     the text between the first and the second blank after it.
// `address` starts empty for each message and carries over from one body to the next.
void ExtractSdpEndpoints(std::string_view text, std::string& address, SdpEndpoints& endpoints);

} // namespace AnalyzerProject
