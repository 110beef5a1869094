// What the generated capture holds, decided before any frame is built: one plan per call
// (hosts, users, codecs, dialog identifiers, message times, media streams) plus a little
// unrelated traffic beside it. Plans depend only on the seed and the call's index, and
// know exactly how many frames they become, so a packet budget can pick the call count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net.h"

namespace gencap {

class Random;

constexpr uint16_t kSipPort = 5060;

// Microseconds since the Unix epoch.
using Micros = uint64_t;

struct AudioCodec {
    uint8_t payloadType;
    const char* encoding; // as in a=rtpmap, e.g. "PCMU/8000"
    uint32_t payloadSize; // bytes per 20 ms packet
};

const AudioCodec& audioCodec(uint8_t payloadType);

constexpr uint8_t kPtPcmu = 0;
constexpr uint8_t kPtGsm = 3;
constexpr uint8_t kPtPcma = 8;
constexpr uint8_t kPtG729 = 18;
constexpr uint8_t kPtH263 = 34;

constexpr Micros kAudioInterval = 20'000; // 20 ms of 8 kHz audio per packet
constexpr Micros kVideoInterval = 40'000; // 25 pictures per second
constexpr uint32_t kIntraPeriod = 50;     // an intra picture every two seconds
constexpr uint32_t kIntraPackets = 4;     // an intra picture spans this many packets

constexpr uint8_t kPtTelephoneEvent = 101; // as announced in every SDP
constexpr Micros kEventInterval = 50'000;  // between the packets of one telephone event
constexpr uint32_t kEventClockStep = 400;  // 50 ms at 8 kHz
constexpr Micros kRtcpInterval = 5'000'000;

// A digit sent in the audio stream (telephone event): it replaces the audio from `slot`
// (20 ms slots from the stream's start) for `steps` 50 ms steps plus two repeats of its end.
struct DtmfEvent {
    uint32_t slot = 0;
    uint8_t event = 0; // 0-9, 10 for *, 11 for #
    uint32_t steps = 0;

    uint32_t packets() const { return steps + 2; }
    // Audio slots the event takes the place of: up to its last packet.
    uint32_t skippedSlots() const { return static_cast<uint32_t>((steps + 1) * kEventInterval / kAudioInterval) + 1; }
};

struct StreamPlan {
    Host src, dst;
    uint16_t srcPort = 0, dstPort = 0;
    uint8_t payloadType = 0;
    bool video = false;
    uint32_t ssrc = 0;
    uint16_t firstSequence = 0;
    uint32_t firstTimestamp = 0;
    uint32_t toneHz = 0; // audio tone carried by G.711 streams
    Micros start = 0;
    uint32_t units = 0; // audio: packets; video: pictures
    uint64_t randomSeed = 0;
    uint8_t realSignal = 0; // audio: real coded signal (RealSignal), 0 for none
    std::vector<DtmfEvent> dtmf; // audio: digits in the stream, in slot order

    uint32_t packetCount() const;
};

enum class BackgroundKind { Http, Arp, Icmpv6Echo, NeighborDiscovery };

struct BackgroundPlan {
    BackgroundKind kind = BackgroundKind::Http;
    Micros start = 0;
    Host client;      // a host of the call network that takes part
    Host peer;        // the other side (web server, gateway, IPv6 neighbor)
    uint64_t randomSeed = 0;

    uint32_t packetCount() const;
};

// How a call that is not busy ends.
enum class Ending : uint8_t {
    Answered,   // 200 OK, media, BYE
    ReasonBye,  // answered; the BYE carries a Q.850 Reason
    Cancelled,  // the caller cancels while it rings: CANCEL, 200, 487, ACK
    Unanswered, // it rings until the capture ends
    TimedOut,   // 408 Request Timeout while it rings
};

// A digit sent as SIP INFO within the dialog, by the caller.
struct InfoDigit {
    Micros request = 0, ok = 0;
    char signal = '0';
    uint32_t durationMs = 0;
    bool plain = false; // application/dtmf (the digit alone) instead of application/dtmf-relay
    std::string branch;
};

struct CallPlan {
    uint64_t index = 0;
    Host caller, callee;
    std::string callerUser, callerName, calleeUser;
    uint16_t callerAudioPort = 0, calleeAudioPort = 0; // video uses the port above + 2
    uint8_t audioPayloadType = 0;
    bool video = false;
    bool busy = false;          // the callee answers 486 and no media flows
    bool calleeHangsUp = false; // who sends the BYE
    std::string callId, fromTag, toTag;
    std::string inviteBranch, ackBranch, byeBranch;
    uint64_t callerSession = 0, calleeSession = 0;

    Micros invite = 0, trying = 0, ringing = 0, answer = 0, ack = 0, bye = 0, byeOk = 0;
    std::vector<StreamPlan> streams;
    BackgroundPlan background;

    // Endings besides answered and busy; `answer` is the time of the final response
    // (487 or 408) when there is one.
    Ending ending = Ending::Answered;
    Micros cancel = 0, cancelOk = 0;
    std::vector<InfoDigit> infoDigits;

    // RTCP of the audio streams: each side reports every 5 s from `rtcpPhase` after its
    // first packet, and once more `rtcpTail` after its last. A report reaches the other
    // side `rtcpDelay` after it is captured.
    bool rtcp = false;
    bool rtcpAttribute = false; // the SDP names the RTCP ports (a=rtcp)
    uint16_t callerRtcpPort = 0, calleeRtcpPort = 0;
    Micros rtcpDelay = 0;
    Micros rtcpPhase[2] = {0, 0}, rtcpTail[2] = {0, 0}; // caller's side, callee's side

    bool answered() const { return !busy && (ending == Ending::Answered || ending == Ending::ReasonBye); }
    uint32_t signallingCount() const;
    // Times of the RTCP packets of one side (0 caller, 1 callee).
    std::vector<Micros> rtcpTimes(int side) const;
    uint32_t packetCount() const;
};

struct PlanSettings {
    uint64_t seed = 1;
    double mediaSeconds = 6.0; // average media length of an answered call
    bool allIpv6 = false;
    bool realAudio = false; // audio streams: caller a tone, callee a two-tone pattern
    bool endings = false;   // cancelled, unanswered, timed-out calls and BYEs with a Reason
    bool dtmf = false;      // answered calls carry digits (telephone events or SIP INFO)
    bool rtcp = false;      // answered calls send RTCP
    Micros firstCall = 0;
};

// Plans calls one after the other; calls start 0.3 to 1.8 s apart, so several overlap.
class Planner {
public:
    explicit Planner(const PlanSettings& settings) : settings_(settings), nextStart_(settings.firstCall) {}
    CallPlan next();

private:
    void planExtras(CallPlan& call, Random& random) const;

    PlanSettings settings_;
    uint64_t index_ = 0;
    Micros nextStart_;
};

} // namespace gencap
