// What the Calls page knows of one call: an INVITE dialog with its state, timings, media
// streams (each with its direction, quality figures, the far end's RTCP figures and a
// listening-quality estimate), its DTMF digits and the frames that carried it. Plain values;
// the Calls logic (calls/calls_logic.h) fills them and the page view reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarvel.h"

namespace AnalyzerProject {

// The call's state after the dialog's messages seen so far (RFC 3261 transactions of the
// INVITE; a response counts for the INVITE only by its CSeq method):
//   Calling    the INVITE went out, no provisional answer yet
//   Ringing    a 180 or 183 came
//   InCall     a 2xx answered it and no BYE came yet
//   Completed  a BYE came after the answer (answered or not)
//   Cancelled  a CANCEL, or the INVITE's 487
//   Rejected   another final answer of 300 or more (the code is kept)
//   Failed     no final answer by the end of the capture, or 408 (a timeout)
// Calling and Ringing read as Failed once the capture has ended (CallsLogic::SetCaptureEnded).
enum class CallState { Calling, Ringing, InCall, Completed, Cancelled, Rejected, Failed };

// One DTMF digit: from RFC 4733 telephone events (start = capture time of the event's first
// packet, duration from the event's duration field and the clock), or from a SIP INFO.
struct DtmfEvent {
    char digit = 0;
    int64_t startUs = 0;
    double durationMs = 0;
    bool sipInfo = false;
};

// What the far end reports about a stream in its RTCP report blocks for the stream's SSRC:
// the latest fraction lost (%) and interarrival jitter (ms, at the stream's clock rate), and
// the round-trip time (ms) from the latest block whose LSR and DLSR allow it (-1 while none).
struct RtcpFarEnd {
    bool present = false;
    double fractionLostPercent = 0;
    double jitterMs = 0;
    double rttMs = -1;
    uint32_t reports = 0; // report blocks about the stream
};

// Media sent by the caller flows to endpoints the callee's side announced, and the reverse.
enum class CallDirection { CallerToCallee, CalleeToCaller };

struct CallStream {
    CallDirection direction = CallDirection::CallerToCallee;
    std::string source, destination; // "address:port" ("[v6]:port")
    uint32_t ssrc = 0;
    uint8_t payloadType = 0;
    std::string codec; // the SDP's encoding name for the type ("PCMU"), or the static name
    uint64_t packets = 0;
    int32_t lost = 0;  // expected minus received; negative with duplicates
    uint64_t late = 0; // later than the jitter buffer allows
    double maxDeltaMs = 0, maxJitterMs = 0, meanJitterMs = 0;
    double mos = 0;    // 1 .. 4.5; 0 while the codec's impairment is unknown
    RtcpFarEnd farEnd;
    std::vector<const QvrPacket*> frames; // the stream's RTP frames in capture order
    std::vector<uint32_t> lateFrames;     // indexes into `frames` of the late ones, ascending
};

// One point of a stream's plot: capture time from the call's start, the packet's RFC 3550
// jitter and its gap after the previous packet.
struct CallPlotPoint {
    double timeS = 0;
    double jitterMs = 0;
    double deltaMs = 0;
};

struct Call {
    std::string callId;
    std::string from, to; // "Display <user@host>" or "user@host", of the first INVITE
    CallState state = CallState::Calling;
    int32_t finalCode = 0; // the INVITE's final answer; 0 while none
    std::string q850;      // the Reason header's Q.850 cause ("16"); empty without one
    int64_t startUs = 0;   // capture time of the first INVITE
    double setupMs = -1, answerMs = -1, durationMs = -1; // -1: not reached
    bool durationFromRtp = false; // no BYE: the duration runs to the call's last RTP packet
    std::string codecs;           // the streams' codecs, "PCMU,G729"
    std::vector<CallStream> streams;
    std::vector<DtmfEvent> dtmf;
    std::vector<const QvrPacket*> sipFrames, rtcpFrames; // capture order
};

} // namespace AnalyzerProject
