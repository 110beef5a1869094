// The Calls page without widgets: the calls among the delivered packets (one per INVITE
// dialog, by Call-ID; re-INVITEs stay in their call), each with its state, timings, media
// streams in both directions, the far end's RTCP figures, a listening-quality estimate and
// its DTMF digits; the call list's cells; the report section and the --calls output.
//
// The page reads no packet bytes the SIP and RTP pages already read: those pages publish,
// as they file each packet, what it meant (pages/call_facts.h), and this page runs after
// them in the pages table. It reads bytes of its own only for RTCP (which no other page
// decodes) and RFC 4733 event payloads.
//
// How calls are told apart from the rest:
//   - a call starts with an INVITE request; dialogs of other methods are not calls;
//   - its streams are the RTP streams (as the RTP page lists them) whose destination is an
//     endpoint the call's SDP announced (offer or answer, any message); an endpoint
//     announced again by another call belongs to that one from then on; media to an
//     endpoint the caller's side announced flows callee->caller;
//   - its RTCP is what goes to each announced endpoint's RTCP port (RTP port + 1, or the
//     SDP's a=rtcp).
//
// State texts (StateText): the state's name ("Calling", "Ringing", "In call", "Completed",
// "Cancelled", "Rejected", "Failed"); for Rejected and Failed the final code follows after a
// blank when there is one ("Rejected 486", "Failed 408"); a Q.850 cause from a Reason header
// follows as " (Q.850 N)" ("Completed (Q.850 16)", "Rejected 486 (Q.850 17)").
//
// Listening quality: the ITU-T G.107 E-model in its simplified form, per direction,
//   R = 93.2 - Id - Ie,eff,  Ie,eff = Ie + (95 - Ie) * Ppl / (Ppl + Bpl),
//   Id = 0.024 d + 0.11 (d - 177.3) H(d - 177.3)   (d: one-way delay in ms),
//   MOS = 1 + 0.035 R + R (R - 60)(100 - R) 7e-6, 1 for R < 0, at most 4.5;
// with Ppl the percentage of packets lost or later than the jitter buffer, d half the RTCP
// round-trip time (0 when unknown) plus the jitter buffer, and Ie/Bpl per codec from ITU-T
// G.113 Appendix I (calls/e_model.h). A call's MOS is its lower direction's.
//
// Everything runs on the thread that owns the analysis; stored packets stay valid until
// the next reset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calls/call_model.h"
#include "calls/e_model.h"
#include "pages/analysis_context.h"
#include "pages/call_facts.h"
#include "pages/page_logic.h"

namespace AnalyzerProject {

// The call list's columns, in their order.
enum CallListColumn : int {
    CALL_COLUMN_START = 0,
    CALL_COLUMN_FROM,
    CALL_COLUMN_TO,
    CALL_COLUMN_STATE,
    CALL_COLUMN_SETUP,
    CALL_COLUMN_ANSWER,
    CALL_COLUMN_DURATION,
    CALL_COLUMN_CODECS,
    CALL_COLUMN_STREAMS,
    CALL_COLUMN_LOST,
    CALL_COLUMN_MAX_JITTER,
    CALL_COLUMN_MOS,
    CALL_COLUMN_DTMF,
    CALL_COLUMN_COUNT
};


class CallsLogic : public PageLogic {
public:
    static constexpr int kColumnCount = CALL_COLUMN_COUNT;

    // `context` belongs to the analysis and outlives the page: it carries the facts the SIP
    // and RTP pages publish, the stream figures and the jitter buffer.
    explicit CallsLogic(AnalysisContext& context);
    ~CallsLogic() override;
    CallsLogic(const CallsLogic&) = delete;
    CallsLogic& operator=(const CallsLogic&) = delete;

    const char* Title() const override { return "Calls"; }
    // A header line with the list's column titles and one tab-separated line per call.
    void WriteReport(std::FILE* out) const override;
    // A JSON array: one object per call with its streams, RTCP figures and DTMF events;
    // times not reached (and a MOS without a known codec) are null.
    void WriteJson(std::FILE* out) const;

    // Calls that are still Calling or Ringing read as Failed: the capture has ended (a
    // file's replay is over, a capture stopped). A reset clears it again.
    void SetCaptureEnded(bool ended) { captureEnded_ = ended; }
    bool CaptureEnded() const { return captureEnded_; }

    // --- the call list, rows in order of their first INVITE (only appended) ---
    size_t RowCount() const { return calls_.size(); }
    // The call at `row`, its stream figures and MOS as of now.
    const Call& RowCall(size_t row) const;
    const Call* FindCall(std::string_view callId) const;

    static const char* ColumnTitle(int column);
    static bool IsNumberColumn(int column);
    // Times in ms with 3 decimals, empty until reached (a duration up to the last RTP packet
    // ends in "*"); Lost % and Max Jitter of the worst stream; MOS with 2 decimals.
    std::string CellText(size_t row, int column) const;
    static std::string StateText(const Call& call);
    // Whether From, To or the Call-ID holds `text`, without regard to case.
    bool Matches(size_t row, std::string_view text) const;

    // One point per RTP packet of the stream, computed from its frames.
    std::vector<CallPlotPoint> StreamPlot(size_t row, size_t stream) const;
    // The call's SIP, RTP and RTCP frames, in capture order, each once.
    std::vector<const QvrPacket*> CallFrames(size_t row) const;

protected:
    void AddPacket(const QvrPacket& packet) override;
    void Clear() override;
    bool DeliveryEndedChanged() override
    {
        SetCaptureEnded(DeliveryEnded());
        return true;
    }

private:
    struct CallRecord;
    struct Announcement;
    struct StreamRef;

    void AddSipMessage(const SipMessageFact& message);
    void AddRtp(const QvrPacket& packet, const RtpPacketFact& rtp);
    void AddRtcp(const QvrPacket& packet, const UdpDatagramFact& udp);
    // Brings the call's figures, timings, codecs and MOS up to date; `ended` reads Calling
    // and Ringing as Failed.
    void Refresh(CallRecord& record, bool ended) const;

    AnalysisContext& context_;
    std::vector<std::unique_ptr<CallRecord>> calls_;
    std::unordered_map<std::string, size_t> byCallId_;
    std::unordered_map<std::string, std::unique_ptr<Announcement>> announcements_;
    std::unordered_map<std::string, Announcement*> rtcpTargets_; // by binary endpoint bytes
    std::vector<StreamRef> streams_; // by the RTP page's stream id
    uint64_t announceGeneration_ = 0;
    bool captureEnded_ = false;
};

} // namespace AnalyzerProject
