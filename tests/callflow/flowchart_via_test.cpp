// The flowchart from headers reads a message's Via headers from its start line and Via lines
// alone: for every shape of Via header, the hop arrows name the hosts that libosip2 finds
// when it parses the whole message.
#include <gtest/gtest.h>

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/iputil.h"
#include "sip/flowchart/sipflowchart.h"
#include "sip/sip_parse.h"

using namespace AnalyzerProject;

namespace {

// The Via hosts of the whole text as libosip2 parses it, top first, shortened and lower-cased
// as the flowchart's columns are.
std::vector<std::string> WholeParseVias(const std::string& text)
{
    SipParserStartup();
    osip_message_t* m = nullptr;
    std::vector<std::string> hosts;
    if (osip_message_init(&m) != 0)
        return hosts;
    (void)osip_message_parse(m, text.data(), text.size());
    for (int i = 0; i < osip_list_size(&m->vias); ++i) {
        const auto* via = static_cast<const osip_via_t*>(osip_list_get(&m->vias, i));
        char shortened[IPV6_TEXT_SIZE] = {};
        ShortenIPv6Text(via && via->host ? via->host : "", shortened);
        std::string host = shortened;
        for (char& c : host)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        hosts.push_back(host);
    }
    osip_message_free(m);
    return hosts;
}

std::string Message(const std::string& start, const std::string& vias)
{
    return start + "\r\n" + vias +
           "From: <sip:a@example.com>;tag=1\r\nTo: <sip:b@example.com>\r\nCall-ID: via-1@h\r\nCSeq: 1 INVITE\r\n"
           "Contact: <sip:a@10.0.0.1>\r\nContent-Type: application/sdp\r\nContent-Length: 10\r\n\r\nv=0\r\ns=-\r\n";
}

} // namespace

TEST(FlowchartViaHeaders, HopsNameTheHostsOfTheWholeParse)
{
    const std::vector<std::string> viaShapes = {
        "Via: SIP/2.0/UDP 10.0.0.3:5060;branch=z1\r\nVia: SIP/2.0/UDP 10.0.0.2:5060;branch=z2\r\n"
        "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z3\r\n",
        "v: SIP/2.0/UDP Proxy.Example.COM;branch=z1\r\nVIA : SIP/2.0/TCP 10.0.0.1;branch=z2\r\n",
        "Via: SIP/2.0/UDP 10.0.0.4;branch=z1, SIP/2.0/UDP 10.0.0.3;branch=z2\r\nVia: SIP/2.0/UDP 10.0.0.1\r\n",
        "Via: SIP/2.0/UDP [2001:DB8:0:0:0:0:0:9]:5060;branch=z1\r\nVia: SIP/2.0/UDP [2001:db8::1];branch=z2\r\n",
        "Via: SIP/2.0/UDP 10.0.0.7;branch=z1,\r\n SIP/2.0/UDP 10.0.0.6;branch=z2\r\nVia: SIP/2.0/UDP 10.0.0.1\r\n",
        "Max-Forwards: 70\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=z1\r\nX-Via: SIP/2.0/UDP 10.9.9.9\r\nVia: SIP/2.0/UDP 10.0.0.1\r\n",
        "Via: SIP/2.0/UDP 10.0.0.1;branch=z1\r\n",
    };
    for (const bool response : {false, true}) {
        for (const std::string& vias : viaShapes) {
            SCOPED_TRACE(vias);
            std::string text = Message(response ? "SIP/2.0 200 OK" : "INVITE sip:b@example.com SIP/2.0", vias);
            const std::vector<std::string> expected = WholeParseVias(text);
            ASSERT_FALSE(expected.empty());

            QvrPacket frame{};
            frame.data = reinterpret_cast<uint8_t*>(text.data());
            frame.length = static_cast<uint32_t>(text.size());
            CFlowchartDiagram d;
            d.packets.push_back(SIP_Packet{&frame, 1, response ? 200 : 0, static_cast<int32_t>(text.size()), 0});
            DrawFlowchartFromHeaders(d);
            // The hops: of a request from the bottom Via up, of a response from the top down.
            std::vector<std::string> hops;
            for (const auto& g : d.graphs)
                if (const auto* a = dynamic_cast<const CStringArrowGraph*>(g.get()); a && !a->hintText)
                    hops.push_back(a->from + ">" + a->to);
            std::vector<std::string> wanted;
            for (size_t k = 0; k + 1 < expected.size(); ++k)
                wanted.push_back(response ? expected[k] + ">" + expected[k + 1]
                                          : expected[expected.size() - 1 - k] + ">" + expected[expected.size() - 2 - k]);
            EXPECT_EQ(hops, wanted);
        }
    }
}
