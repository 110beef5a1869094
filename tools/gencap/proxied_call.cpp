#include "proxied_call.h"

#include "sip_call.h"

namespace gencap {

namespace {

constexpr const char* kAgent = "corvane-gencap/1.0";

// Proxy k (1 nearest the caller) of a call: 192.168.0.(4 + k), or 2001:db8:0::(4 + k).
Host proxy(const CallPlan& c, int k)
{
    if (!c.caller.ipv6)
        return Host::fromIpv4({192, 168, 0, static_cast<uint8_t>(4 + k)});
    Ipv6 a{0x20, 0x01, 0x0d, 0xb8};
    a[15] = static_cast<uint8_t>(4 + k);
    return Host::fromIpv6(a);
}

std::string viaLine(const Host& host, const std::string& branch)
{
    return "Via: SIP/2.0/UDP " + host.uriHost() + ":" + std::to_string(kSipPort) + ";branch=" + branch + "\r\n";
}

std::string message(const std::string& startLine, const std::string& headers, const std::string& body = {},
                    const char* contentType = "application/sdp")
{
    std::string m = startLine + "\r\n" + headers;
    if (!body.empty())
        m += std::string("Content-Type: ") + contentType + "\r\n";
    m += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return m;
}

} // namespace

int proxyCount(const CallPlan& call)
{
    switch (call.index % 4) {
    case 1:
        return 1;
    case 3:
        return 2;
    default:
        return 0;
    }
}

std::vector<TimedFrame> proxiedSignallingFrames(const CallPlan& c)
{
    const int proxies = proxyCount(c);
    if (proxies == 0)
        return signallingFrames(c);

    std::vector<Host> path; // proxies from the caller's side to the callee's
    for (int k = 1; k <= proxies; ++k)
        path.push_back(proxy(c, k));
    const Host& edge = path.back(); // the callee's peer on the wire

    const std::string callerUri = "sip:" + c.callerUser + "@" + c.caller.uriHost();
    const std::string calleeUri = "sip:" + c.calleeUser + "@" + c.callee.uriHost();
    const std::string callerContact = callerUri + ":" + std::to_string(kSipPort);
    const std::string calleeContact = calleeUri + ":" + std::to_string(kSipPort);
    const std::string callId = "Call-ID: " + c.callId + "\r\n";
    const std::string from = "From: \"" + c.callerName + "\" <" + callerUri + ">;tag=" + c.fromTag + "\r\n";
    const std::string toUntagged = "To: <" + calleeUri + ">\r\n";
    const std::string to = "To: <" + calleeUri + ">;tag=" + c.toTag + "\r\n";
    const std::string maxForwards = "Max-Forwards: " + std::to_string(70 - proxies) + "\r\n";

    // Via headers of a caller's request on the callee's side: the proxies, nearest first,
    // above the caller's own. Each proxy's branch is made from the caller's.
    auto vias = [&](const std::string& branch) {
        std::string v;
        for (size_t k = path.size(); k-- > 0;)
            v += viaLine(path[k], branch + "-p" + std::to_string(k + 1));
        return v + viaLine(c.caller, branch);
    };
    std::string recordRoute = "Record-Route: ";
    std::string routeToCaller = "Route: ";
    for (size_t k = path.size(); k-- > 0;) {
        const std::string uri = "<sip:" + path[k].uriHost() + ";lr>";
        recordRoute += uri + (k ? ", " : "\r\n");
        routeToCaller += uri + (k ? ", " : "\r\n");
    }

    std::vector<TimedFrame> out;
    auto toCallee = [&](Micros t, const std::string& text) {
        out.push_back({t, udpBetween(edge, kSipPort, c.callee, kSipPort, testsupport::textBytes(text))});
    };
    auto fromCallee = [&](Micros t, const std::string& text) {
        out.push_back({t, udpBetween(c.callee, kSipPort, edge, kSipPort, testsupport::textBytes(text))});
    };

    const std::string inviteVias = vias(c.inviteBranch);
    const std::string cseqInvite = "CSeq: 1 INVITE\r\n";
    const std::string contact = "Contact: <" + calleeContact + ">\r\n";
    toCallee(c.invite + 600, message("INVITE " + calleeUri + " SIP/2.0",
                                     inviteVias + recordRoute + maxForwards + from + toUntagged + callId +
                                         cseqInvite + "Contact: <" + callerContact + ">\r\n" +
                                         "User-Agent: " + kAgent + "\r\n",
                                     sdpOffer(c)));
    fromCallee(c.trying, message("SIP/2.0 100 Trying", inviteVias + from + toUntagged + callId + cseqInvite));
    fromCallee(c.ringing,
               message("SIP/2.0 180 Ringing", inviteVias + recordRoute + from + to + callId + cseqInvite + contact));
    if (!c.busy && c.ending == Ending::Unanswered)
        return out;
    const std::string edgeVia = viaLine(edge, c.inviteBranch + "-p" + std::to_string(proxies));
    if (!c.busy && c.ending == Ending::Cancelled) {
        // CANCEL goes hop by hop: the nearest proxy cancels its own INVITE branch.
        toCallee(c.cancel + 600, message("CANCEL " + calleeUri + " SIP/2.0", edgeVia + "Max-Forwards: 70\r\n" + from +
                                                                                 toUntagged + callId +
                                                                                 "CSeq: 1 CANCEL\r\n"));
        fromCallee(c.cancelOk, message("SIP/2.0 200 OK", edgeVia + from + to + callId + "CSeq: 1 CANCEL\r\n"));
    }
    if (!c.answered()) {
        const char* status = c.busy                            ? "SIP/2.0 486 Busy Here"
                             : c.ending == Ending::Cancelled ? "SIP/2.0 487 Request Terminated"
                                                             : "SIP/2.0 408 Request Timeout";
        fromCallee(c.answer, message(status, inviteVias + from + to + callId + cseqInvite +
                                                                  "Server: " + kAgent + "\r\n"));
        // The ACK of a failed INVITE goes hop by hop: the nearest proxy sends its own.
        toCallee(c.ack, message("ACK " + calleeUri + " SIP/2.0", viaLine(edge, c.inviteBranch + "-p" +
                                                                                    std::to_string(proxies)) +
                                                                     "Max-Forwards: 70\r\n" + from + to + callId +
                                                                     "CSeq: 1 ACK\r\n"));
        return out;
    }
    fromCallee(c.answer, message("SIP/2.0 200 OK",
                                 inviteVias + recordRoute + from + to + callId + cseqInvite + contact +
                                     "Server: " + kAgent + "\r\n",
                                 sdpAnswer(c)));
    // Requests within the dialog follow the recorded route.
    toCallee(c.ack + 600, message("ACK " + calleeContact + " SIP/2.0",
                                  vias(c.ackBranch) + maxForwards + from + to + callId + "CSeq: 1 ACK\r\n"));
    uint32_t cseq = 2;
    for (const InfoDigit& d : c.infoDigits) {
        const std::string infoVias = vias(d.branch);
        const std::string cseqInfo = "CSeq: " + std::to_string(cseq++) + " INFO\r\n";
        toCallee(d.request + 600, message("INFO " + calleeContact + " SIP/2.0",
                                          infoVias + maxForwards + from + to + callId + cseqInfo, infoBody(d),
                                          infoContentType(d)));
        fromCallee(d.ok, message("SIP/2.0 200 OK", infoVias + from + to + callId + cseqInfo));
    }
    const std::string reason = c.ending == Ending::ReasonBye ? byeReason() : std::string();
    if (c.calleeHangsUp) {
        const std::string byeFrom = "From: <" + calleeUri + ">;tag=" + c.toTag + "\r\n";
        const std::string byeTo = "To: \"" + c.callerName + "\" <" + callerUri + ">;tag=" + c.fromTag + "\r\n";
        const std::string byeVia = viaLine(c.callee, c.byeBranch);
        fromCallee(c.bye, message("BYE " + callerContact + " SIP/2.0", byeVia + routeToCaller + "Max-Forwards: 70\r\n" +
                                                                          byeFrom + byeTo + callId + "CSeq: 1 BYE\r\n" +
                                                                          reason + "User-Agent: " + kAgent + "\r\n"));
        toCallee(c.byeOk, message("SIP/2.0 200 OK", byeVia + byeFrom + byeTo + callId + "CSeq: 1 BYE\r\n"));
    } else {
        const std::string byeVias = vias(c.byeBranch);
        const std::string cseqBye = "CSeq: " + std::to_string(cseq) + " BYE\r\n";
        toCallee(c.bye + 600, message("BYE " + calleeContact + " SIP/2.0", byeVias + maxForwards + from + to + callId +
                                                                             cseqBye + reason + "User-Agent: " +
                                                                             kAgent + "\r\n"));
        fromCallee(c.byeOk, message("SIP/2.0 200 OK", byeVias + from + to + callId + cseqBye));
    }
    return out;
}

} // namespace gencap
