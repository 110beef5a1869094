#include "calls/callflow/callflow_sources.h"

#include <algorithm>
#include <map>
#include <set>

#include "calls/calls_logic.h"
#include "pages/analysis_context.h"
#include "sip/sip_viewer_logic.h"

namespace AnalyzerProject {

namespace {

int64_t TimeUs(const QvrPacket& p)
{
    return static_cast<int64_t>(static_cast<uint32_t>(p.ts_sec)) * 1000000 + p.ts_usec;
}

// The UDP or TCP ports of the innermost transport header; 0 where unknown.
std::pair<uint16_t, uint16_t> Ports(const QvrPacket& p)
{
    const HeaderNode* transport = nullptr;
    for (const HeaderNode* node = p.head; node; node = node->next)
        if (node->kind == HN_UDP || node->kind == HN_TCP)
            transport = node;
    if (!transport || !p.data || transport->offset > p.length || p.length - transport->offset < 4)
        return {0, 0};
    const uint8_t* h = p.data + transport->offset;
    return {static_cast<uint16_t>(h[0] << 8 | h[1]), static_cast<uint16_t>(h[2] << 8 | h[3])};
}

// "10.0.0.1:4000" or "[v6]:4000" into its address and port.
void SplitEndpoint(const std::string& text, std::string& ip, uint16_t& port)
{
    const size_t colon = text.rfind(':');
    ip = colon == std::string::npos ? text : text.substr(0, colon);
    if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']')
        ip = ip.substr(1, ip.size() - 2);
    port = colon == std::string::npos ? 0 : static_cast<uint16_t>(std::strtoul(text.c_str() + colon + 1, nullptr, 10));
}

} // namespace

std::vector<LadderMessage> LadderMessagesOf(const SIP_Instance& dialog, const std::string& callId)
{
    std::vector<LadderMessage> out;
    out.reserve(dialog.packets.size());
    for (const SIP_Packet& record : dialog.packets) {
        if (!record.packet)
            continue;
        LadderMessage m;
        m.number = record.number;
        m.timeUs = TimeUs(*record.packet);
        const SipAddresses addresses = SipPacketAddresses(*record.packet);
        m.sourceIp = addresses.source;
        m.destinationIp = addresses.destination;
        std::tie(m.sourcePort, m.destinationPort) = Ports(*record.packet);
        m.callId = callId;
        m.text = std::string(SipMessageText(record));
        const size_t nul = m.text.find('\0');
        if (nul != std::string::npos)
            m.text.resize(nul);
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<LadderStream> LadderStreamsOf(const Call& call)
{
    std::vector<LadderStream> out;
    for (const CallStream& s : call.streams) {
        if (s.frames.empty())
            continue;
        LadderStream l;
        l.callId = call.callId;
        SplitEndpoint(s.source, l.sourceIp, l.sourcePort);
        SplitEndpoint(s.destination, l.destinationIp, l.destinationPort);
        l.codec = s.codec;
        l.packets = s.packets;
        l.lost = s.lost;
        l.maxJitterMs = s.maxJitterMs;
        l.mos = s.mos;
        l.firstUs = TimeUs(*s.frames.front());
        l.lastUs = TimeUs(*s.frames.back());
        out.push_back(std::move(l));
    }
    // Each RTCP report on the stream whose receiver's RTCP port it went to.
    for (const QvrPacket* frame : call.rtcpFrames) {
        const SipAddresses addresses = SipPacketAddresses(*frame);
        const uint16_t port = Ports(*frame).second;
        for (LadderStream& l : out) {
            if (l.destinationIp == addresses.destination && static_cast<uint16_t>(l.destinationPort + 1) == port) {
                l.rtcpUs.push_back(TimeUs(*frame));
                break;
            }
        }
    }
    return out;
}

std::vector<LadderMessage> MergedMessages(std::vector<std::vector<LadderMessage>> dialogs)
{
    std::vector<LadderMessage> all;
    for (auto& dialog : dialogs)
        for (auto& m : dialog)
            all.push_back(std::move(m));
    std::stable_sort(all.begin(), all.end(), [](const LadderMessage& a, const LadderMessage& b) {
        if (a.number >= 0 && b.number >= 0 && a.number != b.number)
            return a.number < b.number;
        return a.timeUs < b.timeUs;
    });
    return all;
}

std::vector<std::string> WithRelatedCalls(const SipViewerLogic& sip, const std::vector<std::string>& callIds)
{
    // Links both ways between the dialogs that name another one.
    std::map<std::string, std::set<std::string>> links;
    for (const auto& [id, dialog] : sip.m_sv_Dialogs())
        for (const SIP_Packet& record : dialog.packets)
            for (const std::string& named : NamedCallIds(SipMessageText(record)))
                if (named != id && sip.FindDialog(named)) {
                    links[id].insert(named);
                    links[named].insert(id);
                }
    std::vector<std::string> out = callIds;
    for (size_t i = 0; i < out.size(); ++i) {
        const auto found = links.find(out[i]);
        if (found == links.end())
            continue;
        for (const std::string& other : found->second)
            if (std::find(out.begin(), out.end(), other) == out.end())
                out.push_back(other);
    }
    return out;
}

LadderInput GatherCallFlow(const SipViewerLogic& sip, const CallsLogic* calls, const std::vector<std::string>& callIds,
                           std::vector<std::string>* missing)
{
    LadderInput input;
    std::vector<std::vector<LadderMessage>> dialogs;
    for (const std::string& id : callIds) {
        const SIP_Instance* dialog = sip.FindDialog(id);
        if (!dialog) {
            if (missing)
                missing->push_back(id);
            continue;
        }
        dialogs.push_back(LadderMessagesOf(*dialog, id));
        if (calls)
            if (const Call* call = calls->FindCall(id))
                for (LadderStream& s : LadderStreamsOf(*call))
                    input.streams.push_back(std::move(s));
    }
    input.messages = MergedMessages(std::move(dialogs));
    std::stable_sort(input.streams.begin(), input.streams.end(),
                     [](const LadderStream& a, const LadderStream& b) { return a.firstUs < b.firstUs; });
    return input;
}

LadderInput CallFlowHub::Gather(const std::vector<std::string>& callIds) const
{
    LadderInput input;
    if (messages)
        input.messages = messages(callIds);
    if (streams)
        input.streams = streams(callIds);
    std::stable_sort(input.streams.begin(), input.streams.end(),
                     [](const LadderStream& a, const LadderStream& b) { return a.firstUs < b.firstUs; });
    return input;
}

CallFlowHub& CallFlowHubOf(const AnalysisContext& context)
{
    // One per analysis, kept by its context: it goes with the analysis, and with it every
    // hook it holds into that analysis's pages.
    if (!context.callFlowHub)
        context.callFlowHub = std::make_shared<CallFlowHub>();
    return *static_cast<CallFlowHub*>(context.callFlowHub.get());
}

} // namespace AnalyzerProject
