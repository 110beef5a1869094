// The Calls page fed built frames through the program's own pages (SIP, RTP and Calls logic
// from the pages table): call shapes and their state texts and timings, streams with their
// directions, RFC 4733 and SIP INFO digits, RTCP far-end figures with the round-trip time,
// and the E-model's MOS against values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "calls/calls_logic.h"
#include "frame_builder.h"
#include "pages/analysis_pages.h"
#include "pages/page_table.h"
#include "rtp_packet.h"
#include "sip_packets.h"

using namespace AnalyzerProject;
using namespace testsupport;
using siptest::TimedFrame;

namespace {

constexpr Ipv4 kCaller{10, 0, 0, 1};
constexpr Ipv4 kCallee{10, 0, 0, 2};
constexpr uint32_t kBase = 1700000000; // capture seconds of t = 0

// A call built message by message; times in ms from t = 0.
class CallCapture {
public:
    explicit CallCapture(std::string callId = "call-1@10.0.0.1") : callId_(std::move(callId)) {}

    // A SIP message. `byCaller` says who sends it; requests of the callee carry From/To the
    // other way round, as RFC 3261 has them.
    void Sip(double ms, bool byCaller, const std::string& startLine, const std::string& cseq,
             const std::vector<std::string>& extra = {}, const std::string& body = "",
             const std::string& contentType = "application/sdp")
    {
        const bool request = startLine.rfind("SIP/2.0", 0) != 0;
        const bool callerIsFrom = request ? byCaller : !byCaller;
        const std::string caller = "\"Alice\" <sip:alice@10.0.0.1>;tag=a1";
        const std::string callee = "<sip:bob@10.0.0.2>;tag=b1";
        std::vector<std::string> headers = {"Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1",
                                            "From: " + (callerIsFrom ? caller : callee),
                                            "To: " + (callerIsFrom ? callee : caller), "Call-ID: " + callId_,
                                            "CSeq: " + cseq};
        headers.insert(headers.end(), extra.begin(), extra.end());
        if (!body.empty())
            headers.push_back("Content-Type: " + contentType);
        const std::string text = siptest::SipText(startLine, headers, body);
        Add(ms, byCaller ? udpFrame(kCaller, 5060, kCallee, 5060, textBytes(text))
                         : udpFrame(kCallee, 5060, kCaller, 5060, textBytes(text)));
    }

    void Rtp(double ms, bool byCaller, uint16_t port, uint16_t toPort, const Bytes& rtp)
    {
        Add(ms, byCaller ? udpFrame(kCaller, port, kCallee, toPort, rtp) : udpFrame(kCallee, port, kCaller, toPort, rtp));
    }

    // `count` PCMU packets 20 ms apart from `ms` on.
    void Audio(double ms, bool byCaller, uint32_t ssrc, int count, uint8_t pt = 0)
    {
        const uint16_t from = byCaller ? 4000 : 5000, to = byCaller ? 5000 : 4000;
        for (int i = 0; i < count; ++i)
            Rtp(ms + 20.0 * i, byCaller, from, to,
                testsupport::Rtp(pt, static_cast<uint16_t>(100 + i), static_cast<uint32_t>(1000 + 160 * i), ssrc, 160));
    }

    void Add(double ms, Bytes frame)
    {
        const auto us = static_cast<int64_t>(ms * 1000 + 0.5);
        frames_.push_back(TimedFrame{std::move(frame), kBase + static_cast<uint32_t>(us / 1000000),
                                     static_cast<uint32_t>(us % 1000000)});
    }

    // Delivers everything through the program's pages and answers the Calls page.
    CallsLogic& Run()
    {
        // The capture in time order, as a capture file has it.
        std::stable_sort(frames_.begin(), frames_.end(), [](const TimedFrame& a, const TimedFrame& b) {
            return a.sec != b.sec ? a.sec < b.sec : a.usec < b.usec;
        });
        stored_ = std::make_unique<siptest::StoredPackets>(frames_);
        pages_ = std::make_unique<AnalysisPages>(StandardPageModules());
        for (size_t i = 0; i < stored_->size(); ++i)
            pages_->DeliverPacket((*stored_)[i]);
        auto* calls = pages_->Find<CallsLogic>();
        EXPECT_NE(calls, nullptr);
        return *calls;
    }
    AnalysisPages& Pages() { return *pages_; }

private:
    std::string callId_;
    std::vector<TimedFrame> frames_;
    std::unique_ptr<siptest::StoredPackets> stored_;
    std::unique_ptr<AnalysisPages> pages_;
};

std::string Sdp(const char* address, int port, const std::vector<std::string>& extra = {},
                const std::string& formats = "0 101")
{
    std::string sdp = std::string("v=0\r\no=- 1 1 IN IP4 ") + address + "\r\ns=-\r\nc=IN IP4 " + address +
                      "\r\nt=0 0\r\nm=audio " + std::to_string(port) + " RTP/AVP " + formats + "\r\n";
    for (const std::string& line : extra)
        sdp += line + "\r\n";
    return sdp;
}

const std::string kOffer = Sdp("10.0.0.1", 4000, {"a=rtpmap:0 PCMU/8000", "a=rtpmap:101 telephone-event/8000"});
const std::string kAnswer = Sdp("10.0.0.2", 5000, {"a=rtpmap:0 PCMU/8000", "a=rtpmap:101 telephone-event/8000"});

// --- call shapes -------------------------------------------------------------------------

struct Shape {
    const char* name;
    void (*build)(CallCapture& c);
    const char* stateDuring; // while the capture runs
    const char* stateAfter;  // once it has ended (the report)
    const char* setup;
    const char* answer;
    const char* duration;
    size_t streams;
};

void Answered(CallCapture& c)
{
    c.Sip(0, true, "INVITE sip:bob@10.0.0.2 SIP/2.0", "1 INVITE", {}, kOffer);
    c.Sip(10, false, "SIP/2.0 100 Trying", "1 INVITE");
    c.Sip(120.5, false, "SIP/2.0 180 Ringing", "1 INVITE");
    c.Sip(1000, false, "SIP/2.0 200 OK", "1 INVITE", {}, kAnswer);
    c.Sip(1010, true, "ACK sip:bob@10.0.0.2 SIP/2.0", "1 ACK");
    c.Audio(1020, true, 0x1111, 50);
    c.Audio(1030, false, 0x2222, 50);
    c.Sip(3000, true, "BYE sip:bob@10.0.0.2 SIP/2.0", "2 BYE", {"Reason: Q.850;cause=16;text=\"Normal\""});
    c.Sip(3005, false, "SIP/2.0 200 OK", "2 BYE");
}

void CalleeHangsUp(CallCapture& c)
{
    c.Sip(0, true, "INVITE sip:bob@10.0.0.2 SIP/2.0", "1 INVITE", {}, kOffer);
    c.Sip(200, false, "SIP/2.0 183 Session Progress", "1 INVITE", {}, kAnswer);
    c.Sip(700, false, "SIP/2.0 200 OK", "1 INVITE", {}, kAnswer);
    c.Sip(710, true, "ACK sip:bob@10.0.0.2 SIP/2.0", "1 ACK");
    c.Sip(2700, false, "BYE sip:alice@10.0.0.1 SIP/2.0", "1 BYE");
    c.Sip(2701, true, "SIP/2.0 200 OK", "1 BYE");
}

void Busy(CallCapture& c)
{
    c.Sip(0, true, "INVITE sip:bob@10.0.0.2 SIP/2.0", "1 INVITE", {}, kOffer);
    c.Sip(10, false, "SIP/2.0 100 Trying", "1 INVITE");
    c.Sip(50, false, "SIP/2.0 486 Busy Here", "1 INVITE", {"Reason: Q.850;cause=17"});
    c.Sip(51, true, "ACK sip:bob@10.0.0.2 SIP/2.0", "1 ACK");
}

void Cancelled(CallCapture& c)
{
    c.Sip(0, true, "INVITE sip:bob@10.0.0.2 SIP/2.0", "1 INVITE", {}, kOffer);
    c.Sip(300, false, "SIP/2.0 180 Ringing", "1 INVITE");
    c.Sip(2000, true, "CANCEL sip:bob@10.0.0.2 SIP/2.0", "1 CANCEL");
    c.Sip(2001, false, "SIP/2.0 200 OK", "1 CANCEL");
    c.Sip(2002, false, "SIP/2.0 487 Request Terminated", "1 INVITE");
    c.Sip(2003, true, "ACK sip:bob@10.0.0.2 SIP/2.0", "1 ACK");
}

void RingsUntilTheEnd(CallCapture& c)
{
    c.Sip(0, true, "INVITE sip:bob@10.0.0.2 SIP/2.0", "1 INVITE", {}, kOffer);
    c.Sip(400, false, "SIP/2.0 180 Ringing", "1 INVITE");
}

void NoAnswerAtAll(CallCapture& c) { c.Sip(0, true, "INVITE sip:bob@10.0.0.2 SIP/2.0", "1 INVITE", {}, kOffer); }

void TimedOut(CallCapture& c)
{
    c.Sip(0, true, "INVITE sip:bob@10.0.0.2 SIP/2.0", "1 INVITE", {}, kOffer);
    c.Sip(32000, false, "SIP/2.0 408 Request Timeout", "1 INVITE");
}

// A 200 whose CSeq names another method answers nothing of the INVITE.
void OtherMethodsAnswers(CallCapture& c)
{
    c.Sip(0, true, "INVITE sip:bob@10.0.0.2 SIP/2.0", "1 INVITE", {}, kOffer);
    c.Sip(100, false, "SIP/2.0 183 Session Progress", "1 INVITE", {"Require: 100rel", "RSeq: 1"}, kAnswer);
    c.Sip(150, true, "PRACK sip:bob@10.0.0.2 SIP/2.0", "2 PRACK", {"RAck: 1 1 INVITE"});
    c.Sip(160, false, "SIP/2.0 200 OK", "2 PRACK");
}

// No BYE: the talk time runs to the call's last RTP packet.
void AnsweredNoBye(CallCapture& c)
{
    c.Sip(0, true, "INVITE sip:bob@10.0.0.2 SIP/2.0", "1 INVITE", {}, kOffer);
    c.Sip(500, false, "SIP/2.0 200 OK", "1 INVITE", {}, kAnswer);
    c.Audio(520, true, 0x3333, 10);   // last at 700
    c.Audio(530, false, 0x4444, 10);  // last at 710
}

// A re-INVITE stays in its call; its 200 does not answer again.
void ReInvite(CallCapture& c)
{
    c.Sip(0, true, "INVITE sip:bob@10.0.0.2 SIP/2.0", "1 INVITE", {}, kOffer);
    c.Sip(250, false, "SIP/2.0 200 OK", "1 INVITE", {}, kAnswer);
    c.Sip(5000, false, "INVITE sip:alice@10.0.0.1 SIP/2.0", "1 INVITE", {}, kAnswer);
    c.Sip(5050, true, "SIP/2.0 200 OK", "1 INVITE", {}, kOffer);
    c.Sip(6250, true, "BYE sip:bob@10.0.0.2 SIP/2.0", "2 BYE");
}

// The answer crosses the CANCEL: the call goes on and ends with its BYE.
void CancelCrossesTheAnswer(CallCapture& c)
{
    c.Sip(0, true, "INVITE sip:bob@10.0.0.2 SIP/2.0", "1 INVITE", {}, kOffer);
    c.Sip(100, false, "SIP/2.0 180 Ringing", "1 INVITE");
    c.Sip(900, true, "CANCEL sip:bob@10.0.0.2 SIP/2.0", "1 CANCEL");
    c.Sip(901, false, "SIP/2.0 200 OK", "1 CANCEL");
    c.Sip(902, false, "SIP/2.0 200 OK", "1 INVITE", {}, kAnswer);
    c.Sip(903, true, "ACK sip:bob@10.0.0.2 SIP/2.0", "1 ACK");
    c.Sip(1902, true, "BYE sip:bob@10.0.0.2 SIP/2.0", "2 BYE");
}

const Shape kShapes[] = {
    {"answered", Answered, "Completed (Q.850 16)", "Completed (Q.850 16)", "120.500", "1000.000", "2000.000", 2},
    {"callee hangs up", CalleeHangsUp, "Completed", "Completed", "200.000", "700.000", "2000.000", 0},
    {"busy", Busy, "Rejected 486 (Q.850 17)", "Rejected 486 (Q.850 17)", "", "", "", 0},
    {"cancelled", Cancelled, "Cancelled", "Cancelled", "300.000", "", "", 0},
    {"rings until the end", RingsUntilTheEnd, "Ringing", "Failed", "400.000", "", "", 0},
    {"no answer at all", NoAnswerAtAll, "Calling", "Failed", "", "", "", 0},
    {"timed out", TimedOut, "Failed 408", "Failed 408", "", "", "", 0},
    {"other methods' answers", OtherMethodsAnswers, "Ringing", "Failed", "100.000", "", "", 0},
    {"answered, no BYE", AnsweredNoBye, "In call", "In call", "", "500.000", "210.000*", 2},
    {"re-INVITE", ReInvite, "Completed", "Completed", "", "250.000", "6000.000", 0},
    {"CANCEL crosses the answer", CancelCrossesTheAnswer, "Completed", "Completed", "100.000", "902.000", "1000.000",
     0},
};

TEST(CallsLogic, CallShapes)
{
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        CallCapture capture;
        shape.build(capture);
        CallsLogic& calls = capture.Run();
        ASSERT_EQ(calls.RowCount(), 1u);
        EXPECT_EQ(calls.CellText(0, CALL_COLUMN_STATE), shape.stateDuring);
        EXPECT_EQ(calls.CellText(0, CALL_COLUMN_SETUP), shape.setup);
        EXPECT_EQ(calls.CellText(0, CALL_COLUMN_ANSWER), shape.answer);
        EXPECT_EQ(calls.CellText(0, CALL_COLUMN_DURATION), shape.duration);
        EXPECT_EQ(calls.CellText(0, CALL_COLUMN_STREAMS), std::to_string(shape.streams));
        EXPECT_EQ(calls.CellText(0, CALL_COLUMN_FROM), "Alice <alice@10.0.0.1>");
        EXPECT_EQ(calls.CellText(0, CALL_COLUMN_TO), "bob@10.0.0.2");
        EXPECT_EQ(calls.CellText(0, CALL_COLUMN_CODECS), "PCMU");
        calls.SetCaptureEnded(true);
        EXPECT_EQ(calls.CellText(0, CALL_COLUMN_STATE), shape.stateAfter);
        EXPECT_EQ(CallsLogic::StateText(calls.RowCall(0)), shape.stateAfter);
    }
}

TEST(CallsLogic, StreamsTakeTheirDirectionsFromWhoAnnouncedTheirDestination)
{
    CallCapture capture;
    Answered(capture);
    CallsLogic& calls = capture.Run();
    const Call& call = calls.RowCall(0);
    ASSERT_EQ(call.streams.size(), 2u);
    const CallStream& up = call.streams[0];
    EXPECT_EQ(up.direction, CallDirection::CallerToCallee);
    EXPECT_EQ(up.source, "10.0.0.1:4000");
    EXPECT_EQ(up.destination, "10.0.0.2:5000");
    EXPECT_EQ(up.ssrc, 0x1111u);
    EXPECT_EQ(up.codec, "PCMU");
    EXPECT_EQ(up.packets, 50u);
    EXPECT_EQ(up.frames.size(), 50u);
    const CallStream& down = call.streams[1];
    EXPECT_EQ(down.direction, CallDirection::CalleeToCaller);
    EXPECT_EQ(down.destination, "10.0.0.1:4000");
    EXPECT_EQ(down.ssrc, 0x2222u);
    // No loss, 100 ms jitter buffer, no RTT: R = 93.2 - 0.024 * 100 = 90.8.
    EXPECT_NEAR(up.mos, MosFromR(90.8), 1e-9);
    EXPECT_EQ(calls.CellText(0, CALL_COLUMN_MOS), "4.36");
    EXPECT_EQ(calls.CellText(0, CALL_COLUMN_LOST), "0.00");
    // Every frame of the call once, in capture order: 7 SIP messages and 100 RTP packets.
    const std::vector<const QvrPacket*> frames = calls.CallFrames(0);
    EXPECT_EQ(frames.size(), 107u);
    for (size_t i = 1; i < frames.size(); ++i) {
        const int64_t a = int64_t{frames[i - 1]->ts_sec} * 1000000 + frames[i - 1]->ts_usec;
        const int64_t b = int64_t{frames[i]->ts_sec} * 1000000 + frames[i]->ts_usec;
        EXPECT_LE(a, b);
    }
    EXPECT_EQ(call.sipFrames.size(), 7u);
    // The plot: a point per packet, 20 ms apart, no jitter for a steady stream.
    const std::vector<CallPlotPoint> plot = calls.StreamPlot(0, 0);
    ASSERT_EQ(plot.size(), 50u);
    EXPECT_NEAR(plot[1].timeS - plot[0].timeS, 0.020, 1e-9);
    EXPECT_NEAR(plot[1].deltaMs, 20.0, 1e-9);
    EXPECT_NEAR(plot[49].jitterMs, 0.0, 1e-9);
}

TEST(CallsLogic, OtherDialogsAreNoCalls)
{
    CallCapture capture("reg-1@10.0.0.1");
    capture.Sip(0, true, "REGISTER sip:10.0.0.2 SIP/2.0", "1 REGISTER");
    capture.Sip(5, false, "SIP/2.0 200 OK", "1 REGISTER");
    capture.Sip(9, true, "OPTIONS sip:bob@10.0.0.2 SIP/2.0", "2 OPTIONS");
    CallsLogic& calls = capture.Run();
    EXPECT_EQ(calls.RowCount(), 0u);
}

TEST(CallsLogic, LossLowersTheMosAndTheWorstStreamIsShown)
{
    CallCapture capture;
    capture.Sip(0, true, "INVITE sip:bob@10.0.0.2 SIP/2.0", "1 INVITE", {}, kOffer);
    capture.Sip(500, false, "SIP/2.0 200 OK", "1 INVITE", {}, kAnswer);
    // Caller to callee: 100 sequence numbers, 5 missing.
    for (int i = 0; i < 100; ++i)
        if (i % 20 != 7)
            capture.Rtp(520 + 20.0 * i, true, 4000, 5000,
                        Rtp(0, static_cast<uint16_t>(i), static_cast<uint32_t>(160 * i), 0x5555, 160));
    capture.Audio(530, false, 0x6666, 100);
    CallsLogic& calls = capture.Run();
    const Call& call = calls.RowCall(0);
    ASSERT_EQ(call.streams.size(), 2u);
    EXPECT_EQ(call.streams[0].lost, 5);
    EXPECT_EQ(calls.CellText(0, CALL_COLUMN_LOST), "5.00");
    // Ppl 5 % of G.711 (Bpl 25.1): Ie,eff = 95 * 5 / 30.1 = 15.7807; Id = 2.4 (100 ms);
    // R = 93.2 - 2.4 - 15.7807 = 75.0193; MOS = 1 + 2.62568 + 75.0193 * 15.0193 * 24.9807 * 7e-6
    // = 3.82270.
    EXPECT_NEAR(call.streams[0].mos, 3.82270, 5e-5);
    EXPECT_EQ(calls.CellText(0, CALL_COLUMN_MOS), "3.82");
}

// --- DTMF --------------------------------------------------------------------------------

Bytes Event(uint16_t seq, uint32_t ts, uint8_t event, bool end, uint16_t duration)
{
    Bytes b = Rtp(101, seq, ts, 0x1111, 4, false, 0);
    b[12] = event;
    b[13] = static_cast<uint8_t>((end ? 0x80 : 0) | 10);
    b[14] = static_cast<uint8_t>(duration >> 8);
    b[15] = static_cast<uint8_t>(duration);
    return b;
}

TEST(CallsLogic, DigitsFromTelephoneEventsAndSipInfo)
{
    CallCapture capture;
    capture.Sip(0, true, "INVITE sip:bob@10.0.0.2 SIP/2.0", "1 INVITE", {}, kOffer);
    capture.Sip(500, false, "SIP/2.0 200 OK", "1 INVITE", {}, kAnswer);
    capture.Audio(520, true, 0x1111, 5);
    // "5": three updates, then the end packet three times (480 samples: 60 ms).
    uint16_t seq = 200;
    capture.Rtp(700, true, 4000, 5000, Event(seq++, 8000, 5, false, 160));
    capture.Rtp(720, true, 4000, 5000, Event(seq++, 8000, 5, false, 320));
    capture.Rtp(740, true, 4000, 5000, Event(seq++, 8000, 5, true, 480));
    capture.Rtp(741, true, 4000, 5000, Event(seq++, 8000, 5, true, 480));
    capture.Rtp(742, true, 4000, 5000, Event(seq++, 8000, 5, true, 480));
    // "#" (event 11), 800 samples: 100 ms.
    capture.Rtp(900, true, 4000, 5000, Event(seq++, 9600, 11, false, 400));
    capture.Rtp(950, true, 4000, 5000, Event(seq++, 9600, 11, true, 800));
    capture.Rtp(951, true, 4000, 5000, Event(seq++, 9600, 11, true, 800));
    capture.Sip(1200, true, "INFO sip:bob@10.0.0.2 SIP/2.0", "2 INFO", {}, "Signal=7\r\nDuration=250\r\n",
                "application/dtmf-relay");
    capture.Sip(1300, true, "INFO sip:bob@10.0.0.2 SIP/2.0", "3 INFO", {}, "9", "application/dtmf");
    CallsLogic& calls = capture.Run();
    const Call& call = calls.RowCall(0);
    ASSERT_EQ(call.dtmf.size(), 4u);
    EXPECT_EQ(calls.CellText(0, CALL_COLUMN_DTMF), "5#79");
    const int64_t t0 = int64_t{kBase} * 1000000;
    EXPECT_EQ(call.dtmf[0].startUs, t0 + 700000);
    EXPECT_DOUBLE_EQ(call.dtmf[0].durationMs, 60.0);
    EXPECT_FALSE(call.dtmf[0].sipInfo);
    EXPECT_EQ(call.dtmf[1].startUs, t0 + 900000);
    EXPECT_DOUBLE_EQ(call.dtmf[1].durationMs, 100.0);
    EXPECT_TRUE(call.dtmf[2].sipInfo);
    EXPECT_EQ(call.dtmf[2].startUs, t0 + 1200000);
    EXPECT_DOUBLE_EQ(call.dtmf[2].durationMs, 250.0);
    EXPECT_TRUE(call.dtmf[3].sipInfo);
    EXPECT_EQ(call.dtmf[3].digit, '9');
}

// --- RTCP --------------------------------------------------------------------------------

void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A sender report of `ssrc` whose NTP timestamp's middle 32 bits are `middle`, with one
// report block about `about` when `about` is not 0.
Bytes SenderReport(uint32_t ssrc, uint32_t middle, uint32_t about = 0, uint8_t fraction = 0, uint32_t jitter = 0,
                   uint32_t lsr = 0, uint32_t dlsr = 0)
{
    const bool block = about != 0;
    Bytes b(28 + (block ? 24 : 0), 0);
    b[0] = static_cast<uint8_t>(0x80 | (block ? 1 : 0));
    b[1] = 200;
    b[3] = static_cast<uint8_t>(b.size() / 4 - 1);
    Put32(b, 4, ssrc);
    Put32(b, 8, middle >> 16);         // NTP seconds: the middle's high half in its low bits
    Put32(b, 12, middle << 16);        // NTP fraction: the middle's low half in its high bits
    if (block) {
        Put32(b, 28, about);
        b[32] = fraction;
        Put32(b, 40, jitter);
        Put32(b, 44, lsr);
        Put32(b, 48, dlsr);
    }
    return b;
}

TEST(CallsLogic, RtcpFarEndFiguresAndRoundTripTime)
{
    CallCapture capture;
    // The callee names its RTCP port with a=rtcp; the caller's is RTP + 1.
    const std::string answer =
        Sdp("10.0.0.2", 5000, {"a=rtpmap:0 PCMU/8000", "a=rtcp:6001"}, "0");
    capture.Sip(0, true, "INVITE sip:bob@10.0.0.2 SIP/2.0", "1 INVITE", {}, kOffer);
    capture.Sip(500, false, "SIP/2.0 200 OK", "1 INVITE", {}, answer);
    capture.Audio(520, true, 0x1111, 100);
    capture.Audio(530, false, 0x2222, 100);
    // The caller's report at 2.0 s; the callee answers at 2.3 s about the caller's stream
    // with LSR = that report's and DLSR 0.1 s: RTT = 300 - 100 = 200 ms.
    const uint32_t middle = 0x12345678;
    capture.Rtp(2000, true, 4001, 6001, SenderReport(0x1111, middle));
    capture.Rtp(2300, false, 6001, 4001, SenderReport(0x2222, 0x22220000, 0x1111, 64, 80, middle, 6554));
    // The caller reports on the callee's stream, without LSR: no round-trip time there.
    capture.Rtp(2400, true, 4001, 6001, SenderReport(0x1111, 0x33330000, 0x2222, 0, 16));
    CallsLogic& calls = capture.Run();
    const Call& call = calls.RowCall(0);
    ASSERT_EQ(call.streams.size(), 2u);
    EXPECT_EQ(call.rtcpFrames.size(), 3u);
    const RtcpFarEnd& up = call.streams[0].farEnd; // caller -> callee, reported by the callee
    EXPECT_TRUE(up.present);
    EXPECT_EQ(up.reports, 1u);
    EXPECT_DOUBLE_EQ(up.fractionLostPercent, 25.0); // 64 / 256
    EXPECT_DOUBLE_EQ(up.jitterMs, 10.0);            // 80 samples at 8000 Hz
    EXPECT_DOUBLE_EQ(up.rttMs, 200.0);
    const RtcpFarEnd& down = call.streams[1].farEnd;
    EXPECT_TRUE(down.present);
    EXPECT_DOUBLE_EQ(down.jitterMs, 2.0);
    EXPECT_DOUBLE_EQ(down.rttMs, -1);
    // d = 200 / 2 + 100 (jitter buffer) = 200 ms: Id = 4.8 + 0.11 * 22.7 = 7.297;
    // R = 85.903 for both directions (the call's round-trip time stands for the other).
    EXPECT_NEAR(call.streams[0].mos, MosFromR(93.2 - 7.297), 1e-9);
    EXPECT_NEAR(call.streams[1].mos, MosFromR(93.2 - 7.297), 1e-9);
}

// --- the E-model --------------------------------------------------------------------------

struct MosCase {
    const char* codec;
    double lossPercent;
    double delayMs;
    double r;   // by hand
    double mos; // by hand
};

// Ie/Bpl: G.711 0/25.1, G.729 11/19.0, GSM 20/10.
//   Ie,eff = Ie + (95 - Ie) Ppl / (Ppl + Bpl); Id = 0.024 d + 0.11 (d - 177.3) above 177.3;
//   R = 93.2 - Id - Ie,eff; MOS = 1 + 0.035 R + R (R - 60)(100 - R) 7e-6.
const MosCase kMosCases[] = {
    // G.711: 95 * 1 / 26.1 = 3.63985; 95 * 5 / 30.1 = 15.78073; 95 * 20 / 45.1 = 42.12860.
    {"PCMU", 0, 0, 93.2, 4.40929},
    {"PCMA", 1, 0, 89.56015, 4.32808},
    {"PCMU", 5, 0, 77.41927, 3.92284},
    {"PCMU", 20, 0, 51.07140, 2.63132},
    // G.729: 11 + 84 * 1 / 20 = 15.2; 11 + 84 * 5 / 24 = 28.5; 11 + 84 * 20 / 39 = 54.07692.
    {"G729", 0, 0, 82.2, 4.10438},
    {"G729", 1, 0, 78.0, 3.94622},
    {"G729", 5, 0, 64.7, 3.33964},
    {"G729", 20, 0, 39.12308, 2.02125},
    // GSM: 20 + 75 * 1 / 11 = 26.81818; 20 + 75 * 5 / 15 = 45; 20 + 75 * 20 / 30 = 70.
    {"GSM", 0, 0, 73.2, 3.74327},
    {"GSM", 1, 0, 66.38182, 3.42306},
    {"GSM", 5, 0, 48.2, 2.48077},
    {"GSM", 20, 0, 23.2, 1.35302},
    // A 300 ms round trip: d = 150, Id = 3.6; with the 100 ms jitter buffer d = 250,
    // Id = 6 + 0.11 * 72.7 = 13.997.
    {"PCMU", 0, 150, 89.6, 4.32908},
    {"PCMU", 0, 250, 79.203, 3.99352},
    {"G729", 0, 250, 68.203, 3.51163},
    {"GSM", 0, 250, 59.203, 3.05863},
};

TEST(CallsLogic, EModelByHand)
{
    for (const MosCase& c : kMosCases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.lossPercent) + "% " + std::to_string(c.delayMs));
        const CodecImpairment codec = CodecImpairmentOf(c.codec, 96);
        ASSERT_TRUE(codec.known);
        const double r = EModelR(codec, c.lossPercent, c.delayMs);
        EXPECT_NEAR(r, c.r, 5e-5);
        EXPECT_NEAR(MosFromR(r), c.mos, 5e-5);
    }
    // By static payload type without a name; unknown codecs have no figures.
    EXPECT_TRUE(CodecImpairmentOf("", 18).known);
    EXPECT_FALSE(CodecImpairmentOf("H263", 34).known);
    // The ends of the scale.
    EXPECT_EQ(MosFromR(-5), 1.0);
    EXPECT_EQ(MosFromR(120), 4.5);
}

// --- the list, search and the outputs ------------------------------------------------------

TEST(CallsLogic, ListCellsSearchReportAndJson)
{
    CallCapture capture;
    Answered(capture);
    CallsLogic& calls = capture.Run();
    EXPECT_EQ(CallsLogic::kColumnCount, 13);
    EXPECT_STREQ(CallsLogic::ColumnTitle(CALL_COLUMN_MOS), "MOS");
    EXPECT_TRUE(CallsLogic::IsNumberColumn(CALL_COLUMN_DURATION));
    EXPECT_FALSE(CallsLogic::IsNumberColumn(CALL_COLUMN_FROM));
    EXPECT_TRUE(calls.CellText(0, CALL_COLUMN_START).ends_with(".000000")) << calls.CellText(0, CALL_COLUMN_START);
    EXPECT_TRUE(calls.Matches(0, "ALICE"));
    EXPECT_TRUE(calls.Matches(0, "call-1@"));
    EXPECT_FALSE(calls.Matches(0, "carol"));
    ASSERT_NE(calls.FindCall("call-1@10.0.0.1"), nullptr);
    EXPECT_EQ(calls.FindCall("nope"), nullptr);

    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    calls.WriteReport(out);
    std::fclose(out);
    const std::string report(text, size);
    std::free(text);
    EXPECT_EQ(report.substr(0, report.find('\n')),
              "Start\tFrom\tTo\tState\tSetup(ms)\tAnswer(ms)\tDuration\tCodecs\tStreams\tLost %\tMax Jitter\tMOS\t"
              "DTMF\tCall-ID");
    EXPECT_NE(report.find("\tAlice <alice@10.0.0.1>\tbob@10.0.0.2\tCompleted (Q.850 16)\t120.500\t1000.000\t"
                          "2000.000\tPCMU\t2\t0.00\t"),
              std::string::npos)
        << report;

    text = nullptr;
    out = open_memstream(&text, &size);
    calls.WriteJson(out);
    std::fclose(out);
    const std::string json(text, size);
    std::free(text);
    EXPECT_NE(json.find("\"callId\": \"call-1@10.0.0.1\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"direction\": \"callee->caller\""), std::string::npos);
    EXPECT_NE(json.find("\"from\": \"Alice <alice@10.0.0.1>\""), std::string::npos);
}

} // namespace
