#include "callflow_fixtures.h"

#include <cstdint>
#include <vector>

#include "frame_builder.h"
#include "rtp_packet.h"

namespace callflowtest {

using testsupport::Bytes;
using testsupport::Ipv4;

namespace {

constexpr Ipv4 kCaller{10, 0, 0, 1};
constexpr Ipv4 kCallee{10, 0, 0, 2};
constexpr Ipv4 kAgent{10, 0, 0, 9};
constexpr Ipv4 kOther{10, 0, 0, 5};

std::string Sdp(const std::string& address, int port, int type, const char* name, const char* direction)
{
    return "v=0\r\no=- 1 1 IN IP4 " + address + "\r\ns=-\r\nc=IN IP4 " + address + "\r\nt=0 0\r\nm=audio " +
           std::to_string(port) + " RTP/AVP " + std::to_string(type) + "\r\na=rtpmap:" + std::to_string(type) + ' ' +
           name + "/8000\r\na=" + direction + "\r\n";
}

std::string Message(const std::string& start, const std::string& callId, const std::string& via,
                    const std::string& cseq, const std::string& extra = {}, const std::string& body = {})
{
    std::string m = start + "\r\nVia: SIP/2.0/UDP " + via + "\r\nFrom: <sip:alice@example.com>;tag=f1\r\n" +
                    "To: <sip:bob@example.com>\r\nCall-ID: " + callId + "\r\nCSeq: " + cseq + "\r\n" + extra;
    if (!body.empty())
        m += "Content-Type: application/sdp\r\n";
    m += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return m;
}

struct Writer {
    testsupport::CaptureFileWriter file;
    int64_t us = 1700000000LL * 1000000;
    explicit Writer(const std::string& path) : file(path) {}
    void Sip(Ipv4 src, Ipv4 dst, const std::string& text, int64_t gapUs = 10000)
    {
        us += gapUs;
        Add(testsupport::udpFrame(src, 5060, dst, 5060, testsupport::textBytes(text)));
    }
    void Add(const Bytes& frame)
    {
        file.add(frame, static_cast<uint32_t>(us / 1000000), static_cast<uint32_t>(us % 1000000));
    }
};

} // namespace

void WriteTwoLegCall(const std::string& path)
{
    Writer w(path);
    const std::string a = kLegA, b = kLegB;
    const std::string viaA = "10.0.0.1:5060;branch=z9hG4bKa1", viaB = "10.0.0.9:5060;branch=z9hG4bKb1";
    const std::string offerA = Sdp("10.0.0.1", 4000, 0, "PCMU", "sendrecv");
    w.Sip(kCaller, kAgent, Message("INVITE sip:bob@10.0.0.9 SIP/2.0", a, viaA, "1 INVITE", {}, offerA));
    // The agent was slow: the caller sends the INVITE again, the same transaction.
    w.Sip(kCaller, kAgent, Message("INVITE sip:bob@10.0.0.9 SIP/2.0", a, viaA, "1 INVITE", {}, offerA), 500000);
    w.Sip(kAgent, kCaller, "SIP/2.0 100 Trying\r\n" + Message("", a, viaA, "1 INVITE").substr(2));
    w.Sip(kAgent, kCallee, Message("INVITE sip:bob@10.0.0.2 SIP/2.0", b, viaB, "1 INVITE", "X-Call-ID: " + a + "\r\n",
                                   Sdp("10.0.0.9", 6000, 0, "PCMU", "sendrecv")));
    w.Sip(kCallee, kAgent, "SIP/2.0 180 Ringing\r\n" + Message("", b, viaB, "1 INVITE").substr(2));
    w.Sip(kAgent, kCaller, "SIP/2.0 180 Ringing\r\n" + Message("", a, viaA, "1 INVITE").substr(2));
    w.Sip(kCallee, kAgent,
          "SIP/2.0 200 OK\r\n" +
              Message("", b, viaB, "1 INVITE", {}, Sdp("10.0.0.2", 8000, 0, "PCMU", "sendrecv")).substr(2),
          300000);
    w.Sip(kAgent, kCaller,
          "SIP/2.0 200 OK\r\n" +
              Message("", a, viaA, "1 INVITE", {}, Sdp("10.0.0.9", 5000, 0, "PCMU", "sendrecv")).substr(2));
    w.Sip(kCaller, kAgent, Message("ACK sip:bob@10.0.0.9 SIP/2.0", a, "10.0.0.1:5060;branch=z9hG4bKa2", "1 ACK"));
    w.Sip(kAgent, kCallee, Message("ACK sip:bob@10.0.0.2 SIP/2.0", b, "10.0.0.9:5060;branch=z9hG4bKb2", "1 ACK"));

    // Media on both legs, both ways: 60 packets of 20 ms each.
    for (int i = 0; i < 60; ++i) {
        w.us += 5000;
        const uint16_t seq = static_cast<uint16_t>(100 + i);
        const uint32_t ts = static_cast<uint32_t>(160 * i);
        w.Add(testsupport::udpFrame(kCaller, 4000, kAgent, 5000, testsupport::Rtp(0, seq, ts, 0x1111, 160)));
        w.us += 2000;
        w.Add(testsupport::udpFrame(kAgent, 6000, kCallee, 8000, testsupport::Rtp(0, seq, ts, 0x2222, 160)));
        w.us += 3000;
        w.Add(testsupport::udpFrame(kCallee, 8000, kAgent, 6000, testsupport::Rtp(0, seq, ts, 0x3333, 160)));
        w.us += 2000;
        w.Add(testsupport::udpFrame(kAgent, 5000, kCaller, 4000, testsupport::Rtp(0, seq, ts, 0x4444, 160)));
        w.us += 8000;
        if (i == 30) {
            // Mid-call the caller moves to PCMA and holds.
            w.Sip(kCaller, kAgent,
                  Message("INVITE sip:bob@10.0.0.9 SIP/2.0", a, "10.0.0.1:5060;branch=z9hG4bKa3", "2 INVITE", {},
                          Sdp("10.0.0.1", 4000, 8, "PCMA", "sendonly")),
                  1000);
            w.Sip(kAgent, kCaller,
                  "SIP/2.0 200 OK\r\n" +
                      Message("", a, "10.0.0.1:5060;branch=z9hG4bKa3", "2 INVITE", {},
                              Sdp("10.0.0.9", 5000, 8, "PCMA", "recvonly"))
                          .substr(2),
                  1000);
        }
    }
    w.Sip(kCaller, kAgent, Message("BYE sip:bob@10.0.0.9 SIP/2.0", a, "10.0.0.1:5060;branch=z9hG4bKa4", "3 BYE"));
    w.Sip(kAgent, kCaller, "SIP/2.0 200 OK\r\n" + Message("", a, "10.0.0.1:5060;branch=z9hG4bKa4", "3 BYE").substr(2));
    w.Sip(kAgent, kCallee, Message("BYE sip:bob@10.0.0.2 SIP/2.0", b, "10.0.0.9:5060;branch=z9hG4bKb4", "2 BYE"));
    w.Sip(kCallee, kAgent, "SIP/2.0 200 OK\r\n" + Message("", b, "10.0.0.9:5060;branch=z9hG4bKb4", "2 BYE").substr(2));
    // A call of its own.
    w.Sip(kOther, kCallee, Message("OPTIONS sip:bob@10.0.0.2 SIP/2.0", kLoner, "10.0.0.5:5060;branch=z9hG4bKc1",
                                   "1 OPTIONS"));
    w.file.close();
}

} // namespace callflowtest
