// SIP messages cut from TCP streams: frames built in code, written to a capture file, read
// back through the real decoder and fed to the reassembler in file order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/reassembly/reassembler.h"
#include "capture_file.h"
#include "stored_packets.h"
#include "tcp_frames.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

constexpr uint8_t kSyn = 0x02;
constexpr uint8_t kAck = 0x10;
constexpr uint8_t kPshAck = 0x18;
constexpr uint8_t kFinAck = 0x11;
constexpr uint8_t kRst = 0x04;

struct Timed {
    Bytes bytes;
    uint32_t sec = 100;
};

// The frames decoded as the capture session stores them.
std::vector<PacketCopy> Decode(const std::vector<Timed>& frames)
{
    TempPath file;
    {
        CaptureFileWriter writer(file.str());
        for (const Timed& f : frames)
            writer.add(f.bytes, f.sec, 0);
    }
    std::vector<PacketCopy> packets = ReadStored(file.str());
    EXPECT_EQ(packets.size(), frames.size());
    return packets;
}

using Texts = std::vector<std::string>;

// What each frame completes, as texts, frame by frame.
std::vector<Texts> Reassemble(const std::vector<Timed>& frames)
{
    const std::vector<PacketCopy> packets = Decode(frames);
    Reassembler reassembler;
    std::vector<Texts> out;
    for (const PacketCopy& packet : packets) {
        Texts texts;
        for (const ReassembledPayload& p : reassembler.Feed(*packet)) {
            EXPECT_EQ(p.kind, ReassembledKind::TcpMessage);
            texts.emplace_back(reinterpret_cast<const char*>(p.bytes), p.length);
        }
        out.push_back(std::move(texts));
    }
    return out;
}

// Every message of a run, in order.
Texts All(const std::vector<Texts>& perFrame)
{
    Texts all;
    for (const Texts& t : perFrame)
        all.insert(all.end(), t.begin(), t.end());
    return all;
}

std::string Message(const std::string& startLine, const std::string& callId, const std::string& body = "",
                    const std::string& lengthHeader = "Content-Length: ")
{
    std::string text = startLine + "\r\n";
    text += "Via: SIP/2.0/TCP 192.0.2.1:5060;branch=z9hG4bK-" + callId + "\r\n";
    text += "From: <sip:alice@example.com>;tag=1\r\nTo: <sip:bob@example.com>\r\n";
    text += "Call-ID: " + callId + "\r\nCSeq: 1 INVITE\r\n";
    if (!lengthHeader.empty())
        text += lengthHeader + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    return text;
}

std::string Invite(const std::string& callId, const std::string& body = "")
{
    return Message("INVITE sip:bob@example.com SIP/2.0", callId, body);
}
std::string Ok(const std::string& callId) { return Message("SIP/2.0 200 OK", callId); }

// One direction of a connection: frames at stream offsets (0 is the first byte after SYN).
struct Flow {
    Ipv4 src{192, 0, 2, 1};
    uint16_t srcPort = 40000;
    Ipv4 dst{192, 0, 2, 2};
    uint16_t dstPort = 5060;
    uint32_t isn = 1000;

    Timed Syn(uint32_t sec = 100) const { return {tcpFrame(src, srcPort, dst, dstPort, {}, kSyn, isn, 0), sec}; }
    Timed At(size_t offset, const std::string& text, uint32_t sec = 100, uint8_t flags = kPshAck) const
    {
        return {tcpFrame(src, srcPort, dst, dstPort, textBytes(text), flags, Seq(offset)), sec};
    }
    Timed Fin(size_t offset, uint32_t sec = 100) const
    {
        return {tcpFrame(src, srcPort, dst, dstPort, {}, kFinAck, Seq(offset)), sec};
    }
    Timed Rst(size_t offset, uint32_t sec = 100) const
    {
        return {tcpFrame(src, srcPort, dst, dstPort, {}, kRst, Seq(offset)), sec};
    }
    Flow Reverse() const { return {dst, dstPort, src, srcPort, isn + 77777}; }
    uint32_t Seq(size_t offset) const { return isn + 1 + static_cast<uint32_t>(offset); }
};

// `stream` cut at `cuts` into segments, in stream order.
std::vector<Timed> Segments(const Flow& flow, const std::string& stream, const std::vector<size_t>& cuts,
                            uint32_t sec = 100)
{
    std::vector<Timed> frames;
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t to = i < cuts.size() ? cuts[i] : stream.size();
        frames.push_back(flow.At(from, stream.substr(from, to - from), sec));
        from = to;
    }
    return frames;
}

TEST(SipTcpStreams, TwoMessagesInOneSegmentGiveTwoPayloadsFromThatFrame)
{
    const Flow flow;
    const std::string a = Invite("a1", "v=0\r\n");
    const std::string b = Ok("b1");
    const std::vector<Texts> out = Reassemble({flow.Syn(), flow.At(0, a + b)});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].empty());
    EXPECT_EQ(out[1], (Texts{a, b}));
}

TEST(SipTcpStreams, MessageOverThreeSegmentsCompletesAtTheLastOne)
{
    const Flow flow;
    const std::string body = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\n";
    const std::string m = Invite("split", body);
    const size_t insideHeaders = m.find("Call-ID") + 3;
    const size_t insideBody = m.size() - body.size() + 7;
    std::vector<Timed> frames{flow.Syn()};
    for (Timed& f : Segments(flow, m, {insideHeaders, insideBody}))
        frames.push_back(std::move(f));
    const std::vector<Texts> out = Reassemble(frames);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(out[1].empty());
    EXPECT_TRUE(out[2].empty());
    EXPECT_EQ(out[3], Texts{m});
}

TEST(SipTcpStreams, CompactAndOddlyWrittenContentLength)
{
    const Flow flow;
    const std::string compact = Message("MESSAGE sip:bob@example.com SIP/2.0", "c1", "hello", "l: ");
    const std::string lower = Message("MESSAGE sip:bob@example.com SIP/2.0", "c2", "hi there", "content-LENGTH :  ");
    const std::string none = Message("OPTIONS sip:bob@example.com SIP/2.0", "c3", "", "");
    // Bare LF line ends, header section closed by LF LF.
    const std::string bare = "SIP/2.0 180 Ringing\nCall-ID: c4\nl: 3\n\nabc";
    const std::vector<Texts> out =
        Reassemble({flow.Syn(), flow.At(0, compact + lower + none + bare + Ok("c5"))});
    EXPECT_EQ(out[1], (Texts{compact, lower, none, bare, Ok("c5")}));
}

TEST(SipTcpStreams, KeepAlivesBetweenMessagesAreSkipped)
{
    const Flow flow;
    const std::string a = Invite("k1");
    const std::string b = Ok("k2");
    std::string stream = "\r\n\r\n";
    const size_t ping = stream.size();
    stream += a;
    const size_t afterA = stream.size();
    stream += "\r\n";
    const size_t pong = stream.size();
    stream += "\r\n\r\n" + b + "\r\n";
    std::vector<Timed> frames{flow.Syn()};
    for (Timed& f : Segments(flow, stream, {ping, afterA, pong}))
        frames.push_back(std::move(f));
    const std::vector<Texts> out = Reassemble(frames);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_TRUE(out[1].empty()); // the ping alone
    EXPECT_EQ(out[2], Texts{a});
    EXPECT_TRUE(out[3].empty()); // the pong alone
    EXPECT_EQ(out[4], Texts{b});
}

TEST(SipTcpStreams, RetransmittedAndOverlappingSegmentsGiveNoDuplicate)
{
    const Flow flow;
    const std::string a = Invite("r1", "v=0\r\n");
    const std::string b = Ok("r2");
    const std::string stream = a + b;
    const std::vector<Texts> out = Reassemble({
        flow.Syn(),
        flow.At(0, a),                                  // a whole
        flow.At(0, a),                                  // again
        flow.At(10, stream.substr(10, a.size() + 5)),   // overlaps a, starts b
        flow.At(0, stream.substr(0, a.size() + 20)),    // old and a little more
        flow.At(a.size() + 20, stream.substr(a.size() + 20)),
        flow.At(a.size(), b),                           // b again
    });
    EXPECT_EQ(All(out), (Texts{a, b}));
    EXPECT_EQ(out[1], Texts{a});
    EXPECT_EQ(out[5], Texts{b});
}

TEST(SipTcpStreams, OutOfOrderSegmentsWaitForTheHole)
{
    const Flow flow;
    const std::string a = Invite("o1");
    const std::string b = Ok("o2");
    const std::string c = Invite("o3", "body");
    const std::string stream = a + b + c;
    const size_t cut1 = a.size() / 2;
    const size_t cut2 = a.size() + b.size() + 3;
    const std::vector<Texts> out = Reassemble({
        flow.Syn(),
        flow.At(cut2, stream.substr(cut2)),           // third piece first
        flow.At(0, stream.substr(0, cut1)),           // first piece
        flow.At(cut1, stream.substr(cut1, cut2 - cut1)), // fills the hole
    });
    EXPECT_TRUE(out[1].empty());
    EXPECT_TRUE(out[2].empty());
    EXPECT_EQ(out[3], (Texts{a, b, c}));
}

TEST(SipTcpStreams, LostSegmentResynchronisesAtTheNextMessageAfterTimeout)
{
    const Flow flow;
    const std::string a = Invite("l1");
    const std::string lost = Invite("l2", "v=0\r\nSIP/2.0 200 inside a body\r\n");
    const std::string c = Ok("l3");
    const std::string d = Invite("l4");
    const std::string stream = a + lost + c + d;
    const size_t lostFrom = a.size() + 40;          // the lost segment is inside `lost`
    const size_t lostTo = a.size() + lost.size() - 10; // and the next one ends `lost` with its body
    const size_t dFrom = stream.size() - d.size();
    const std::vector<Texts> out = Reassemble({
        flow.Syn(),
        flow.At(0, stream.substr(0, lostFrom), 100),
        flow.At(lostTo, stream.substr(lostTo, dFrom - lostTo), 101),
        flow.At(dFrom, d, 140), // the hole has been open more than 30 s
    });
    EXPECT_EQ(out[1], Texts{a});
    EXPECT_TRUE(out[2].empty());
    EXPECT_EQ(out[3], (Texts{c, d})); // the tail of the lost message is no message
}

TEST(SipTcpStreams, LostSegmentGivesUpWhenHeldBytesPileUp)
{
    const Flow flow;
    const std::string a = Invite("p1");
    const std::string lost = Invite("p2", std::string(500, 'x'));
    std::string later;
    Texts laterMessages;
    while (later.size() <= SipTcpStreams::kMaxStreamBytes + 20000) {
        laterMessages.push_back(Invite("p-" + std::to_string(laterMessages.size()), std::string(1000, 'y')));
        later += laterMessages.back();
    }
    std::vector<Timed> frames{flow.Syn(), flow.At(0, a + lost.substr(0, 100))};
    // The rest of `lost` never arrives; what follows comes in segments of about 16 KiB.
    const size_t holeEnd = a.size() + lost.size();
    for (size_t at = 0; at < later.size(); at += 16000)
        frames.push_back(flow.At(holeEnd + at, later.substr(at, 16000)));
    const std::vector<Texts> out = Reassemble(frames);
    const Texts all = All(out);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), a);
    // Everything after the hole arrives once the bound is passed, nothing glued to `lost`.
    EXPECT_EQ(Texts(all.begin() + 1, all.end()), laterMessages);
}

TEST(SipTcpStreams, CaptureStartingInsideAMessageSkipsToTheNextStartLine)
{
    const Flow flow;
    const std::string tail = "s=-\r\nc=IN IP4 192.0.2.1\r\nm=audio 4000 RTP/AVP 0\r\n";
    const std::string next = Invite("m1");
    const std::vector<Texts> out = Reassemble({flow.At(5000, tail + next)}); // no SYN seen
    EXPECT_EQ(out[0], Texts{next});
}

TEST(SipTcpStreams, FinEndsTheStreamAndLateRetransmissionsAreIgnored)
{
    const Flow flow;
    const std::string a = Invite("f1");
    const std::string partial = Invite("f2").substr(0, 30);
    const std::vector<Texts> out = Reassemble({
        flow.Syn(),
        flow.At(0, a),
        flow.At(a.size(), partial, 100, kFinAck), // data with FIN: the partial message ends there
        flow.At(0, a),                            // late retransmission
        flow.At(a.size(), partial + "more", 100, kFinAck),
    });
    EXPECT_EQ(All(out), Texts{a});

    // A new SYN on the same ports restarts it.
    Flow again = flow;
    again.isn = 500000;
    const std::string b = Ok("f3");
    const std::vector<Texts> restarted = Reassemble({
        flow.Syn(), flow.At(0, partial), flow.Fin(partial.size()), again.Syn(), again.At(0, b),
    });
    EXPECT_EQ(All(restarted), Texts{b});
}

TEST(SipTcpStreams, RstFromEitherSideEndsBothDirections)
{
    const Flow up;
    const Flow down = up.Reverse();
    const std::string a = Invite("x1");
    const std::string b = Ok("x1");
    const std::vector<Texts> out = Reassemble({
        up.Syn(), down.Syn(),
        up.At(0, a.substr(0, 50)),
        down.At(0, b.substr(0, 20)),
        down.Rst(20),             // the callee resets
        up.At(50, a.substr(50)),  // the rest of the caller's message: no longer a stream
        down.At(20, b.substr(20)),
    });
    EXPECT_TRUE(All(out).empty());
}

TEST(SipTcpStreams, FinWaitsForTheBytesBeforeIt)
{
    const Flow flow;
    const std::string a = Invite("w1");
    const std::vector<Texts> out = Reassemble({
        flow.Syn(),
        flow.Fin(a.size()),          // FIN ahead of the data
        flow.At(0, a),
    });
    EXPECT_EQ(out[2], Texts{a});
}

TEST(SipTcpStreams, InterleavedConnectionsAndDirectionsStayApart)
{
    Flow one;
    Flow two;
    two.src = {198, 51, 100, 7};
    two.srcPort = 5062;
    two.isn = 7;
    const Flow back = one.Reverse();
    const std::string a = Invite("i1", "first body");
    const std::string b = Invite("i2", "second body");
    const std::string c = Ok("i1");
    const std::vector<Texts> out = Reassemble({
        one.Syn(), two.Syn(), back.Syn(),
        one.At(0, a.substr(0, 60)),
        two.At(0, b.substr(0, 30)),
        back.At(0, c.substr(0, 90)),
        two.At(30, b.substr(30)),
        one.At(60, a.substr(60)),
        back.At(90, c.substr(90)),
    });
    EXPECT_EQ(out[6], Texts{b});
    EXPECT_EQ(out[7], Texts{a});
    EXPECT_EQ(out[8], Texts{c});
}

TEST(SipTcpStreams, SequenceNumbersWrapAround)
{
    Flow flow;
    flow.isn = 0xFFFFFFF0u;
    const std::string a = Invite("wrap1", "some body bytes");
    const std::string b = Ok("wrap2");
    const std::string stream = a + b;
    const size_t cut = 40; // the second segment starts after the wrap
    const std::vector<Texts> out = Reassemble({
        flow.Syn(),
        flow.At(cut, stream.substr(cut)), // out of order across the wrap
        flow.At(0, stream.substr(0, cut)),
        flow.At(0, stream.substr(0, cut)), // retransmitted, before the wrap
    });
    EXPECT_EQ(out[2], (Texts{a, b}));
    EXPECT_TRUE(out[3].empty());
}

TEST(SipTcpStreams, OversizeMessageIsDroppedAndTheNextOneKept)
{
    const Flow flow;
    const std::string big = Invite("big", std::string(300 * 1024, 'z'));
    const std::string next = Ok("after-big");
    const std::string stream = big + next;
    std::vector<Timed> frames{flow.Syn()};
    for (size_t at = 0; at < stream.size(); at += 30000)
        frames.push_back(flow.At(at, stream.substr(at, 30000)));
    EXPECT_EQ(All(Reassemble(frames)), Texts{next});

    // Headers that never end are dropped too; the stream finds the next start line.
    std::string endless = "INVITE sip:bob@example.com SIP/2.0\r\n";
    while (endless.size() < 300 * 1024)
        endless += "X-Filler: " + std::string(100, 'f') + "\r\n";
    const std::string after = endless + "\r\n" + next;
    std::vector<Timed> more{flow.Syn()};
    for (size_t at = 0; at < after.size(); at += 30000)
        more.push_back(flow.At(at, after.substr(at, 30000)));
    EXPECT_EQ(All(Reassemble(more)), Texts{next});
}

TEST(SipTcpStreams, Ipv6AndTunnelledConnections)
{
    const Ipv6 src = ipv6FromText("2001:db8::10");
    const Ipv6 dst = ipv6FromText("2001:db8::20");
    const std::string a = Invite("v6", "v=0\r\n");
    const std::string b = Ok("tun");
    const uint32_t isn = 4242;
    const std::vector<Texts> out = Reassemble({
        {tcpFrame6(src, 5070, dst, 5060, {}, kSyn, isn, 0)},
        {tcpFrame6(src, 5070, dst, 5060, textBytes(a.substr(0, 70)), kPshAck, isn + 1)},
        {tcpFrameInIpv4Tunnel({10, 0, 0, 1}, {10, 0, 0, 2}, {192, 0, 2, 1}, 5060, {192, 0, 2, 9}, 5060,
                              textBytes(b.substr(0, 25)), kPshAck, 9)},
        {tcpFrame6(src, 5070, dst, 5060, textBytes(a.substr(70)), kPshAck, isn + 1 + 70)},
        {tcpFrameInIpv4Tunnel({10, 0, 0, 1}, {10, 0, 0, 2}, {192, 0, 2, 1}, 5060, {192, 0, 2, 9}, 5060,
                              textBytes(b.substr(25)), kPshAck, 9 + 25)},
    });
    EXPECT_EQ(out[3], Texts{a});
    EXPECT_EQ(out[4], Texts{b});
}

TEST(SipTcpStreams, EthernetPaddingIsNoPayload)
{
    const Flow flow;
    const std::string a = Invite("pad");
    const std::string b = Ok("pad2");
    Timed tail = flow.At(a.size() - 2, "\r\n"); // 56 bytes: padded to 60 on the wire
    tail.bytes.resize(60, 0);
    const std::vector<Texts> out = Reassemble({flow.Syn(), flow.At(0, a.substr(0, a.size() - 2)), tail,
                                               flow.At(a.size(), b)});
    EXPECT_EQ(out[2], Texts{a});
    EXPECT_EQ(out[3], Texts{b});
}

TEST(SipTcpStreams, OtherFramesPassUntouched)
{
    const Flow flow;
    const std::vector<PacketCopy> packets = Decode({
        {udpFrame({192, 0, 2, 1}, 5060, {192, 0, 2, 2}, 5060, textBytes(Invite("udp")))},
        {tcpFrame(flow.src, flow.srcPort, flow.dst, flow.dstPort, {}, kAck, 5)}, // a bare ACK
        {arpRequest({192, 0, 2, 1}, {192, 0, 2, 2})},
    });
    SipTcpStreams streams;
    PayloadStore store;
    std::vector<ReassembledPayload> completed;
    for (const PacketCopy& p : packets)
        streams.Feed(*p, store, completed);
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(streams.StreamCount(), 0u);
}

// Bounds, seen on the streams themselves.
struct Direct {
    SipTcpStreams streams;
    PayloadStore store;
    std::vector<ReassembledPayload> completed;
    void Feed(const std::vector<Timed>& frames)
    {
        for (const PacketCopy& p : Decode(frames))
            streams.Feed(*p, store, completed);
    }
};

TEST(SipTcpStreams, PendingBytesExpireByCaptureTime)
{
    const Flow flow;
    Flow other;
    other.srcPort = 40001;
    const std::string a = Invite("e1", "v=0\r\n");
    const std::string b = Ok("e2");
    Direct d;
    d.Feed({flow.Syn(100), flow.At(0, a.substr(0, 80), 100)});
    EXPECT_EQ(d.streams.StreamCount(), 1u);
    EXPECT_EQ(d.streams.BufferedBytes(), 80u);
    d.Feed({other.At(0, "\r\n\r\n", 131)}); // 31 s later, on another connection
    EXPECT_EQ(d.streams.StreamCount(), 1u);
    EXPECT_EQ(d.streams.BufferedBytes(), 0u);
    // The rest of the expired message is no message; the next one is.
    d.Feed({flow.At(80, a.substr(80) + b, 132)});
    ASSERT_EQ(d.completed.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.completed[0].bytes), d.completed[0].length), b);
}

TEST(SipTcpStreams, ConnectionsAndBytesAreCapped)
{
    Direct d;
    std::vector<Timed> frames;
    const std::string partial = Invite("cap").substr(0, 60);
    for (uint32_t i = 0; i < SipTcpStreams::kMaxStreams + 500; ++i) {
        Flow f;
        f.src = {10, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        frames.push_back(f.At(0, partial));
    }
    d.Feed(frames);
    EXPECT_EQ(d.streams.StreamCount(), SipTcpStreams::kMaxStreams);
    EXPECT_EQ(d.streams.BufferedBytes(), SipTcpStreams::kMaxStreams * partial.size());

    // One connection holding segments behind a hole never keeps more than its cap.
    Direct one;
    const Flow flow;
    std::vector<Timed> ahead{flow.Syn()};
    for (size_t at = 1000; at < 2 * SipTcpStreams::kMaxStreamBytes; at += 20000)
        ahead.push_back(flow.At(at, std::string(20000, 'q')));
    one.Feed(ahead);
    EXPECT_LE(one.streams.BufferedBytes(), SipTcpStreams::kMaxStreamBytes);
    EXPECT_TRUE(one.completed.empty());

    d.streams.Clear();
    EXPECT_EQ(d.streams.StreamCount(), 0u);
    EXPECT_EQ(d.streams.BufferedBytes(), 0u);
}

} // namespace

namespace {

StartLine Match(const std::string& text)
{
    return MatchStartLine(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(SipStartLine, RequestAndStatusLinesOnly)
{
    EXPECT_EQ(Match("REGISTER sip:example.com SIP/2.0\r\n"), StartLine::Yes);
    EXPECT_EQ(Match("INVITE sips:bob@example.com;transport=tcp SIP/2.0\n"), StartLine::Yes);
    EXPECT_EQ(Match("SIP/2.0 486 Busy Here\r\n"), StartLine::Yes);
    EXPECT_EQ(Match("SIP/2.0 200\r\n"), StartLine::Yes);
    EXPECT_EQ(Match("INVI"), StartLine::NeedMore);
    EXPECT_EQ(Match("SIP/2.0 18"), StartLine::NeedMore);
    EXPECT_EQ(Match("OPTIONS sip:bob@example.com SIP/2.0\r"), StartLine::NeedMore);
    EXPECT_EQ(Match("GET /index.html HTTP/1.1\r\n"), StartLine::No);
    EXPECT_EQ(Match("HTTP/1.1 200 OK\r\n"), StartLine::No);
    EXPECT_EQ(Match("invite sip:bob@example.com SIP/2.0\r\n"), StartLine::No);
    EXPECT_EQ(Match("INVITE sip:bob@example.com SIP/3.0\r\n"), StartLine::No);
    EXPECT_EQ(Match("SIP/2.0 20x OK\r\n"), StartLine::No);
    EXPECT_EQ(Match("\x16\x03\x01\x02\x00"), StartLine::No);
    EXPECT_EQ(Match("INVITE sip:" + std::string(SipMessageCutter::kMaxStartLine, 'a')), StartLine::No);
}

TEST(SipStartLine, ContentLengthByAnyName)
{
    auto length = [](const std::string& headers) {
        return ContentLength(reinterpret_cast<const uint8_t*>(headers.data()), headers.size());
    };
    EXPECT_EQ(length("SIP/2.0 200 OK\r\nContent-Length: 12\r\n\r\n"), 12u);
    EXPECT_EQ(length("SIP/2.0 200 OK\r\nl:7\r\n\r\n"), 7u);
    EXPECT_EQ(length("SIP/2.0 200 OK\nCONTENT-LENGTH\t: 3\n\n"), 3u);
    EXPECT_EQ(length("SIP/2.0 200 OK\r\nX-Content-Length: 9\r\nSubject: l: 4\r\n\r\n"), 0u);
    EXPECT_EQ(length("SIP/2.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"), kMaxContentLength);
}

} // namespace
