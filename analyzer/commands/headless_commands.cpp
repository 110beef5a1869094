#include "commands/headless_commands.h"

#include <QFileInfo>

#include <memory>
#include <vector>

#include "calls/audio/call_sound.h"
#include "calls/calls_logic.h"
#include "calls/callflow/callflow_sources.h"
#include "capture/headless_replay.h"
#include "packetviewer/packet_viewer_logic.h"
#include "pages/two_group_replay.h"
#include "rtp/audio/wav_writer.h"
#include "rtp/rtp_spy_logic.h"
#include "sip/flowchart/flowchart_export.h"
#include "sip/sip_viewer_logic.h"

namespace AnalyzerProject {

namespace {

// A capture replayed through the pages of a table; the session stays open as long as this
// lives, since what the pages hold refers to its packets.
// With two threads the pages are fed in two groups (pages/two_group_replay.h); what they
// hold at the end is the same.
struct ReplayedCapture {
    ReplayedCapture(std::span<const PageModule> modules, PageThreads threads) : pages(modules, threads) {}
    AnalysisPages pages;
    HeadlessReplay replay;
    TwoGroupReplay twoGroups;
    ReplayOutcome outcome;
    const CPacketCapture& Session() const { return pages.TwoGroups() ? twoGroups.Session() : replay.Session(); }
};

std::unique_ptr<ReplayedCapture> Replay(const std::string& capture, std::span<const PageModule> modules,
                                        const PagesSetup& setup, std::FILE* err,
                                        PageThreads threads = PageThreads::One,
                                        std::function<void(const CPacketCapture&)> storeComplete = nullptr)
{
    if (!QFileInfo(QString::fromLocal8Bit(capture.c_str())).isFile()) {
        std::fprintf(err, "analyzer: no such file: %s\n", capture.c_str());
        return nullptr;
    }
    auto run = std::make_unique<ReplayedCapture>(modules, threads);
    run->pages.SetSession(&run->Session());
    if (setup)
        setup(run->pages);
    if (storeComplete)
        run->twoGroups.storeComplete = [&session = run->twoGroups.Session(), storeComplete] { storeComplete(session); };
    run->outcome = threads == PageThreads::Two ? run->twoGroups.Run(capture, run->pages)
                                               : run->replay.Run(capture, run->pages, 100);
    if (!run->outcome.opened) {
        std::fprintf(err, "analyzer: not a capture file this program can read: %s\n", capture.c_str());
        return nullptr;
    }
    // Nothing more comes: calls still ringing at the end of the file have failed.
    run->pages.SetDeliveryEnded(true);
    // What could be read is used all the same; the operator learns that there was more.
    if (run->outcome.damaged)
        std::fprintf(err, "analyzer: warning: %s\n", DamagedFileText(capture, run->outcome.stored).c_str());
    return run;
}

// The page of the table whose logic is a `Logic`; null with one line on `err` when the table
// has none.
template <class Logic>
const Logic* PageOf(const ReplayedCapture& run, const char* title, std::FILE* err)
{
    const Logic* page = run.pages.Find<Logic>();
    if (!page)
        std::fprintf(err, "analyzer: this build has no %s page\n", title);
    return page;
}

} // namespace

int WriteCaptureReport(const std::string& capture, std::span<const PageModule> modules, const PagesSetup& setup,
                       std::FILE* out, std::FILE* err, ReportRun how)
{
    const auto header = [&](uint32_t stored, int32_t misses) {
        std::fprintf(out, "[Capture]\nfile\t%s\npackets\t%u\nmisses\t%d\n", capture.c_str(), stored, misses);
    };
    // With two threads, the capture's lines and the packet list (the bulk of a report, read
    // from the store alone) go out as soon as the file is stored, while the pages are still
    // fed: the packet list will list every stored packet.
    const PacketViewerLogic* early = nullptr;
    uint32_t earlyRows = 0;
    const PagesSetup earlySetup = [&](AnalysisPages& pages) {
        if (setup)
            setup(pages);
        if (how.threads == PageThreads::Two && pages.PageCount() > 0)
            early = dynamic_cast<const PacketViewerLogic*>(&pages.Page(0));
    };
    auto run = Replay(capture, modules, earlySetup, err, how.threads, [&](const CPacketCapture& session) {
        if (!early)
            return;
        earlyRows = session.PacketCount();
        header(earlyRows, session.MissCount());
        std::fprintf(out, "\n[%s]\n", early->Title());
        early->WriteReportOf(out, earlyRows);
    });
    if (!run)
        return 1;
    if (!early) {
        header(run->outcome.stored, run->outcome.missCount);
        run->pages.WriteReport(out);
    } else if (early->RowCount() != earlyRows) {
        std::fprintf(err, "analyzer: the packet list changed after it was printed\n");
        return 1;
    } else {
        run->pages.WriteReport(out, 1);
    }
    const int code = std::fflush(out) == 0 ? 0 : 1;
    // Told after the report, whose printing may be what met the missing bytes.
    if (run->Session().FileChanged())
        std::fprintf(err, "analyzer: warning: %s\n", ChangedFileText(capture).c_str());
    if (how.leaveToExit) {
        // Still reachable from here, so a leak check does not count it as lost.
        static ReplayedCapture* left = nullptr;
        left = run.release();
    }
    return code;
}

int WriteCaptureCalls(const std::string& capture, std::span<const PageModule> modules, const PagesSetup& setup,
                      bool json, std::FILE* out, std::FILE* err)
{
    const auto run = Replay(capture, modules, setup, err, PageThreads::Two);
    if (!run)
        return 1;
    const auto* calls = PageOf<CallsLogic>(*run, "Calls", err);
    if (!calls)
        return 1;
    if (json)
        calls->WriteJson(out);
    else
        calls->WriteReport(out);
    return std::fflush(out) == 0 ? 0 : 1;
}

int SaveCaptureFlowchart(const std::string& capture, std::span<const PageModule> modules, const std::string& callId,
                         const QString& output, bool fromHeaders, std::FILE* err)
{
    if (!FlowchartFormatOf(output)) {
        std::fprintf(err, "analyzer: the flowchart file must end in .png, .svg, .pdf or .txt: %s\n",
                     qPrintable(output));
        return 1;
    }
    const auto run = Replay(capture, modules, nullptr, err);
    if (!run)
        return 1;
    const auto* sipViewer = PageOf<SipViewerLogic>(*run, "SIP Viewer", err);
    if (!sipViewer)
        return 1;
    return ExportDialogFlowchart(*sipViewer, capture, callId, output, fromHeaders, err);
}

int SaveCaptureCallFlow(const std::string& capture, std::span<const PageModule> modules,
                        const std::vector<std::string>& callIds, bool related, const QString& output, std::FILE* err)
{
    const std::optional<FlowchartFormat> format = FlowchartFormatOf(output);
    if (!format) {
        std::fprintf(err, "analyzer: the call flow file must end in .png, .svg, .pdf or .txt: %s\n",
                     qPrintable(output));
        return 1;
    }
    const auto run = Replay(capture, modules, nullptr, err);
    if (!run)
        return 1;
    const auto* sipViewer = PageOf<SipViewerLogic>(*run, "SIP Viewer", err);
    if (!sipViewer)
        return 1;
    const std::vector<std::string> ids = related ? WithRelatedCalls(*sipViewer, callIds) : callIds;
    std::vector<std::string> missing;
    LadderInput input =
        GatherCallFlow(*sipViewer, run->pages.Find<CallsLogic>(), ids, &missing);
    if (!missing.empty()) {
        std::fprintf(err, "analyzer: no SIP dialog with the Call-ID \"%s\" in %s\n", missing.front().c_str(),
                     capture.c_str());
        return 1;
    }
    const auto ladder = BuildCallFlow(std::move(input));
    QString error;
    if (!SaveCallFlow(*ladder, output, *format, &error)) {
        std::fprintf(err, "analyzer: cannot write %s: %s\n", qPrintable(output), qPrintable(error));
        return 1;
    }
    return 0;
}

int SaveCaptureAudio(const std::string& capture, std::span<const PageModule> modules, const PagesSetup& setup,
                     const std::string& folder, std::FILE* out, std::FILE* err)
{
    const auto run = Replay(capture, modules, setup, err);
    if (!run)
        return 1;
    const auto* rtpSpy = PageOf<RtpSpyLogic>(*run, "RTP Spy", err);
    if (!rtpSpy)
        return 1;
    std::vector<std::string> written;
    std::string error;
    const bool saved = SaveAudioStreams(*rtpSpy, folder, written, error);
    if (saved && written.empty()) {
        std::fprintf(err, "analyzer: no audio streams in %s\n", capture.c_str());
        return 1;
    }
    for (const std::string& path : written)
        std::fprintf(out, "%s\n", path.c_str());
    if (!saved) {
        std::fflush(out);
        std::fprintf(err, "analyzer: %s\n", error.c_str());
        return 1;
    }
    return std::fflush(out) == 0 ? 0 : 1;
}

int SaveCapturedCall(const std::string& capture, std::span<const PageModule> modules, const PagesSetup& setup,
                     const std::string& callId, const std::string& output, CallOutput what, std::FILE* err)
{
    const auto run = Replay(capture, modules, setup, err);
    if (!run)
        return 1;
    const auto* calls = PageOf<CallsLogic>(*run, "Calls", err);
    if (!calls)
        return 1;
    for (size_t row = 0; row < calls->RowCount(); ++row) {
        if (calls->RowCall(row).callId != callId)
            continue;
        if (what == CallOutput::Packets) {
            const std::vector<const QvrPacket*> frames = calls->CallFrames(row);
            if (!run->Session().SavePackets(output.c_str(), &frames)) {
                std::fprintf(err, "analyzer: cannot write %s\n", output.c_str());
                return 1;
            }
            return 0;
        }
        std::string error;
        if (!SaveCallAudio(calls->RowCall(row), output, error)) {
            std::fprintf(err, "analyzer: %s: %s\n", output.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(err, "analyzer: no call with the Call-ID %s in %s\n", callId.c_str(), capture.c_str());
    return 1;
}

} // namespace AnalyzerProject
