// The program's modes without a window, over a pages table: a capture file is replayed
// through the pages as the window would feed them, then the report is printed, a dialog's
// flowchart saved, or the audio streams written. Each answers its exit code (0; 1 with one
// line on `err` when the capture cannot be read or the output written). A capture file that
// ends in a damaged record is used as far as it could be read, with a warning line on `err`
// that names it and the packets read; the exit code stays as it would be. The caller runs a
// QCoreApplication (a QGuiApplication for the flowchart).
#pragma once

#include <QString>

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pages/analysis_pages.h"
#include "pages/page_module.h"

namespace AnalyzerProject {

// What a mode sets on the pages before the replay ("--jitter", "--all-rtp").
using PagesSetup = std::function<void(AnalysisPages&)>;

// How the report runs: the pages fed on one thread or in two groups on two (the text is
// the same), and whether the replayed capture is freed at the end or left to the process's
// exit (the program's --report exits right after; freeing millions of packets one by one
// only costs time).
struct ReportRun {
    PageThreads threads = PageThreads::One;
    bool leaveToExit = false;
};

// "[Capture]" with the file, stored packets and decoder misses, then every page's section.
int WriteCaptureReport(const std::string& capture, std::span<const PageModule> modules, const PagesSetup& setup,
                       std::FILE* out, std::FILE* err, ReportRun how = {});

// The call list of the Calls page: its report lines (tab-separated), or with `json` one JSON
// object per call with its streams, RTCP figures and DTMF digits.
int WriteCaptureCalls(const std::string& capture, std::span<const PageModule> modules, const PagesSetup& setup,
                      bool json, std::FILE* out, std::FILE* err);

// The flowchart of the dialog of `callId`, as OUT's extension asks.
int SaveCaptureFlowchart(const std::string& capture, std::span<const PageModule> modules, const std::string& callId,
                         const QString& output, bool fromHeaders, std::FILE* err);

// The call flow of the calls `callIds` (with their related calls when asked), as OUT's
// extension asks.
int SaveCaptureCallFlow(const std::string& capture, std::span<const PageModule> modules,
                        const std::vector<std::string>& callIds, bool related, const QString& output, std::FILE* err);

// One call of the Calls page, by its Call-ID: its SIP, RTP and RTCP frames as a capture file
// (in capture order, through the session's checked save), or its audio as a stereo WAV
// (caller left, callee right). A Call-ID that names no call is a failure.
enum class CallOutput { Packets, Audio };
int SaveCapturedCall(const std::string& capture, std::span<const PageModule> modules, const PagesSetup& setup,
                     const std::string& callId, const std::string& output, CallOutput what, std::FILE* err);

// One WAV file per audio stream of the RTP Spy page into `folder`; their paths on `out`.
// A capture without audio streams is a failure too: nothing was saved.
int SaveCaptureAudio(const std::string& capture, std::span<const PageModule> modules, const PagesSetup& setup,
                     const std::string& folder, std::FILE* out, std::FILE* err);

} // namespace AnalyzerProject
