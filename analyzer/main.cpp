// The analyzer program. Without a mode it opens its main window, and with a capture file as
// argument also that file, as if chosen in the open dialog. The modes without a window
// replay a capture through the same pages (see kHelp for what each takes):
//   --report      prints what each page holds at the end;
//   --flowchart   saves the flowchart of one dialog as PNG, SVG, PDF or text;
//   --save-audio  writes the audio streams of the RTP Spy page as WAV files;
//   --calls       prints the Calls page's call list, tab-separated or as JSON;
//   --callflow    saves the call flow of one or more calls as PNG, SVG, PDF or text;
//   --save-call, --save-call-audio  save one call's frames as a capture file, or its audio.
// And one that captures live without a window (--capture, see live_capture_command.h).
// Exit codes: 0 done; 1 the capture cannot be read or the output written, with one line on
// standard error; 2 arguments that make no sense, with one line naming the problem and
// "Try --help." on standard error.
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "capture/hep/hep_listener.h"
#include "commands/headless_commands.h"
#include "commands/hep_report.h"
#include "commands/live_capture_command.h"
#include "controller/analysis_controller.h"
#include "pages/page_table.h"
#include "platform/memory_tuning.h"
#include "platform/temp_folders.h"
#include "rtp/rtp_spy_logic.h"
#include "rtp/video/rtpplayer_h263.h"
#include "settings/capture_settings.h"
#include "sip/flowchart/flowchart_export.h"
#include "sip/sip_parse.h"
#include "ui/mainform.h"

using namespace AnalyzerProject;

namespace {

constexpr const char* kHelp =
    "Usage: analyzer [FILE]\n"
    "       analyzer --report [--jitter MS] [--all-rtp] FILE\n"
    "       analyzer --flowchart FILE CALL-ID OUT [--from-headers]\n"
    "       analyzer --save-audio FILE DIR [--jitter MS] [--all-rtp]\n"
    "       analyzer --calls [--json] [--jitter MS] [--all-rtp] FILE\n"
    "       analyzer --report --duration SECONDS [--hep-password PW] hep://ADDRESS:PORT\n"
    "       analyzer --send-hep hep://ADDRESS:PORT [--hep-agent ID] [--hep-password PW] [--hep-media]\n"
    "                FILE | --duration SECONDS INTERFACE\n"
    "       analyzer --callflow FILE CALL-ID[,CALL-ID...] OUT [--related]\n"
    "       analyzer --save-call FILE CALL-ID OUT.pcap\n"
    "       analyzer --save-call-audio FILE CALL-ID OUT.wav [--jitter MS]\n"
    "       analyzer --help\n"
    "\n"
    "Corvane Analyzer: what the SIP signalling and RTP media of calls did.\n"
    "Without a mode the main window opens, with the capture file FILE in an analysis window.\n"
    "\n"
    "Modes:\n"
    "  --report FILE             Analyse FILE without a window and print every page's\n"
    "                            section, tab-separated.\n"
    "  --flowchart FILE CALL-ID OUT\n"
    "                            Save the flowchart of the dialog CALL-ID of FILE as OUT;\n"
    "                            OUT's extension (.png, .svg, .pdf or .txt) chooses the format.\n"
    "  --save-audio FILE DIR     Write each audio stream (PCMU, GSM, PCMA, G.729) of the RTP\n"
    "                            Spy page of FILE into DIR as a 16-bit mono 8000 Hz WAV file\n"
    "                            named <destination>_<port>_<ssrc>.wav, and print its path.\n"
    "  --calls FILE              Print the calls of FILE (INVITE dialogs) as the Calls page\n"
    "                            lists them: start, parties, state, setup, answer and talk\n"
    "                            times, codecs, streams, loss, jitter, MOS and DTMF digits,\n"
    "                            tab-separated.\n"
    "  --callflow FILE CALL-IDS OUT\n"
    "                            Save the call flow of the calls CALL-IDS (comma-separated)\n"
    "                            of FILE as OUT: hosts, messages, SDP and RTP streams;\n"
    "                            OUT's extension (.png, .svg, .pdf or .txt) chooses the format.\n"
    "  --help                    Show this text.\n"
    "\n"
    "Options:\n"
    "  --save-call FILE CALL-ID OUT\n"
    "                            Save the call CALL-ID's SIP, RTP and RTCP frames as a capture\n"
    "                            file, in capture order.\n"
    "  --save-call-audio FILE CALL-ID OUT\n"
    "                            Save the call CALL-ID's audio as a stereo WAV file: the caller\n"
    "                            left, the callee right, on one timeline.\n"
    "  --jitter MS               With --report, --calls or --save-audio: the jitter buffer\n"
    "                            length in milliseconds (default 100); later packets are lost.\n"
    "  --all-rtp                 With --report, --calls or --save-audio: take RTP streams\n"
    "                            that no SDP announced as well.\n"
    "  --duration SECONDS        With --report on a HEP source (hep://ADDRESS:PORT over UDP,\n"
    "                            hep+tcp://ADDRESS:PORT over TCP): collect what agents send\n"
    "                            there for SECONDS, then print the report.\n"
    "  --hep-password PW         With a HEP source: packets without this password are dropped.\n"
    "                            With --send-hep: the password every packet carries.\n"
    "  --send-hep COLLECTOR      Send the SIP of FILE, or of what INTERFACE captures for\n"
    "                            SECONDS, as HEP3 to COLLECTOR (hep://ADDRESS:PORT over UDP,\n"
    "                            hep+tcp://ADDRESS:PORT over TCP), and print what was sent.\n"
    "  --hep-agent ID            With --send-hep: the capture agent ID (default 2002).\n"
    "  --hep-media               With --send-hep: the RTP and RTCP of announced streams too.\n"
    "  --from-headers            With --flowchart: draw the hops of the Via headers too.\n"
    "  --related                 With --callflow: the calls that name these ones (X-Call-ID,\n"
    "                            X-CID, X-Orig-Call-ID, Replaces, Refer-To) too.\n"
    "  --json                    With --calls: one JSON object per call, with its streams,\n"
    "                            RTCP figures and DTMF digits.\n"
    "  --                        Everything after it is FILE, CALL-ID, OUT or DIR, even when it\n"
    "                            begins with '-': analyzer --flowchart FILE -- -abc@host OUT.txt\n"
    "\n"
    "Exit codes: 0 done; 1 the capture cannot be read or the output written (one line on\n"
    "standard error); 2 arguments that make no sense.\n";

enum class Mode { Window, Report, Flowchart, SaveAudio, Calls, CallFlow, SaveCall, SaveCallAudio };

struct Options {
    Mode mode = Mode::Window;
    QString file;
    // The RTP Spy's settings for the report and the saved audio: jitter buffer in ms,
    // unannounced RTP listed.
    bool jitterSet = false;
    qlonglong jitterMs = 0;
    bool allRtp = false;
    // A dialog's flowchart saved without a window: Call-ID text and the file to write.
    bool fromHeaders = false;
    bool json = false; // --calls as JSON
    // A HEP source's report: seconds to collect (-1 unset) and the password asked for.
    int duration = -1;
    QString hepPassword;
    // The analyzer as a HEP agent: the collector, agent ID and whether media goes too.
    QString sendHep;
    uint32_t hepAgent = 2002;
    bool hepAgentSet = false;
    bool hepMedia = false;
    bool related = false; // --callflow with the related calls
    QString callId;
    QString output; // the flowchart file, or the folder of the WAV files
};

// The help text, with the live capture's usage and options in their places.
void PrintHelp()
{
    const std::string_view help = kHelp;
    const size_t usageEnd = help.find("       analyzer --help\n");
    const size_t optionsEnd = help.find("  --                        Everything after it");
    std::fwrite(help.data(), 1, usageEnd, stdout);
    std::fputs(kLiveCaptureUsage, stdout);
    std::fwrite(help.data() + usageEnd, 1, optionsEnd - usageEnd, stdout);
    std::fputs(kLiveCaptureHelp, stdout);
    std::fputs(help.data() + optionsEnd, stdout);
}

// What ParseOptions found: go on, stop with 0 (the help was printed), or stop with 2 (the
// problem was printed).
enum class Parsed { Run, Done, Refused };

Parsed Refuse(const QString& problem)
{
    std::fprintf(stderr, "analyzer: %s\nTry --help.\n", qPrintable(problem));
    return Parsed::Refused;
}

Parsed ParseOptions(int argc, char** argv, Options& options)
{
    const char* modeName = nullptr;
    QStringList positional;
    QString jitterText;
    bool optionsEnded = false;
    const auto setMode = [&](Mode mode, const char* name) {
        if (modeName && std::strcmp(modeName, name) != 0)
            return false;
        options.mode = mode;
        modeName = name;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
            positional << QString::fromLocal8Bit(argv[i]);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            PrintHelp();
            return Parsed::Done;
        } else if (arg == "--report" || arg == "--flowchart" || arg == "--save-audio") {
            const Mode mode = arg == "--report" ? Mode::Report : arg == "--flowchart" ? Mode::Flowchart : Mode::SaveAudio;
            if (!setMode(mode, argv[i]))
                return Refuse(QString("%1 and %2 do not go together").arg(modeName, argv[i]));
        } else if (arg == "--jitter" || arg.starts_with("--jitter=")) {
            if (arg == "--jitter") {
                if (i + 1 == argc)
                    return Refuse("--jitter needs a length in milliseconds");
                jitterText = QString::fromLocal8Bit(argv[++i]);
            } else {
                jitterText = QString::fromLocal8Bit(argv[i] + std::strlen("--jitter="));
            }
            options.jitterSet = true;
        } else if (arg == "--calls") {
            if (!setMode(Mode::Calls, argv[i]))
                return Refuse(QString("%1 and %2 do not go together").arg(modeName, argv[i]));
        } else if (arg == "--callflow") {
            if (!setMode(Mode::CallFlow, argv[i]))
                return Refuse(QString("%1 and %2 do not go together").arg(modeName, argv[i]));
        } else if (arg == "--save-call" || arg == "--save-call-audio") {
            if (!setMode(arg == "--save-call" ? Mode::SaveCall : Mode::SaveCallAudio, argv[i]))
                return Refuse(QString("%1 and %2 do not go together").arg(modeName, argv[i]));
        } else if (arg == "--related") {
            options.related = true;
        } else if (arg == "--send-hep" || arg == "--hep-agent") {
            if (i + 1 == argc)
                return Refuse(QString(argv[i]) + (arg == "--send-hep" ? " needs hep://ADDRESS:PORT" : " needs a number"));
            const QString value = QString::fromLocal8Bit(argv[++i]);
            if (arg == "--send-hep") {
                options.sendHep = value;
            } else {
                bool ok = false;
                options.hepAgent = value.toUInt(&ok, 10);
                if (!ok)
                    return Refuse("--hep-agent needs a number, not \"" + value + "\"");
                options.hepAgentSet = true;
            }
        } else if (arg == "--hep-media") {
            options.hepMedia = true;
        } else if (arg == "--duration" || arg == "--hep-password") {
            if (i + 1 == argc)
                return Refuse(QString(argv[i]) + (arg == "--duration" ? " needs a number of seconds" : " needs a password"));
            const QString value = QString::fromLocal8Bit(argv[++i]);
            if (arg == "--hep-password") {
                options.hepPassword = value;
            } else {
                bool ok = false;
                options.duration = value.toInt(&ok, 10);
                if (!ok || options.duration < 1)
                    return Refuse("--duration needs a number of seconds, not \"" + value + "\"");
            }
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--all-rtp") {
            options.allRtp = true;
        } else if (arg == "--from-headers") {
            options.fromHeaders = true;
        } else {
            return Refuse("unknown option " + QString::fromLocal8Bit(argv[i]));
        }
    }

    if (options.jitterSet) {
        bool ok = false;
        options.jitterMs = jitterText.trimmed().toLongLong(&ok, 10);
        if (!ok || options.jitterMs < 0)
            return Refuse("--jitter needs a length in milliseconds, not \"" + jitterText + "\"");
    }
    const bool rtpOptions = options.jitterSet || options.allRtp;
    if (rtpOptions && options.mode != Mode::Report && options.mode != Mode::SaveAudio && options.mode != Mode::Calls &&
        options.mode != Mode::SaveCallAudio)
        return Refuse(QString(options.jitterSet ? "--jitter" : "--all-rtp") +
                      " goes with --report, --calls, --save-audio or --save-call-audio");
    if (options.json && options.mode != Mode::Calls)
        return Refuse("--json goes with --calls");
    if (options.related && options.mode != Mode::CallFlow)
        return Refuse("--related goes with --callflow");
    if (options.fromHeaders && options.mode != Mode::Flowchart)
        return Refuse("--from-headers goes with --flowchart");

    switch (options.mode) {
    case Mode::Window:
        if (positional.size() > 1)
            return Refuse("one capture file at most");
        options.file = positional.value(0);
        break;
    case Mode::Report:
        if (positional.size() != 1)
            return Refuse(positional.isEmpty() ? "--report needs a capture file" : "--report takes one capture file");
        options.file = positional[0];
        break;
    case Mode::Flowchart:
        if (positional.size() != 3)
            return Refuse("--flowchart needs FILE CALL-ID OUT");
        options.file = positional[0];
        options.callId = positional[1];
        options.output = positional[2];
        if (!FlowchartFormatOf(options.output))
            return Refuse("the flowchart file must end in .png, .svg, .pdf or .txt");
        break;
    case Mode::CallFlow:
        if (positional.size() != 3 || positional[1].isEmpty())
            return Refuse("--callflow needs FILE CALL-ID[,CALL-ID...] OUT");
        options.file = positional[0];
        options.callId = positional[1];
        options.output = positional[2];
        if (!FlowchartFormatOf(options.output))
            return Refuse("the call flow file must end in .png, .svg, .pdf or .txt");
        break;
    case Mode::SaveCall:
    case Mode::SaveCallAudio:
        if (positional.size() != 3 || positional[1].isEmpty())
            return Refuse(QString(modeName) + " needs FILE CALL-ID OUT");
        options.file = positional[0];
        options.callId = positional[1];
        options.output = positional[2];
        break;
    case Mode::Calls:
        if (positional.size() != 1)
            return Refuse(positional.isEmpty() ? "--calls needs a capture file" : "--calls takes one capture file");
        options.file = positional[0];
        break;
    case Mode::SaveAudio:
        if (positional.size() != 2)
            return Refuse("--save-audio needs FILE DIR");
        options.file = positional[0];
        options.output = positional[1];
        break;
    }
    // A HEP source is collected for a while: only with --report and --duration.
    if (!options.sendHep.isEmpty()) {
        HepListenerOptions collector;
        if (options.mode != Mode::Window)
            return Refuse("--send-hep goes without a mode");
        if (!ParseHepSourceName(options.sendHep.toStdString(), collector))
            return Refuse("--send-hep needs hep://ADDRESS:PORT or hep+tcp://ADDRESS:PORT");
        if (options.file.isEmpty() || IsHepSourceName(options.file.toStdString()))
            return Refuse("--send-hep needs a capture file or an interface");
        const bool file = QFileInfo(options.file).isFile();
        if (!file && options.duration <= 0)
            return Refuse("--send-hep on an interface needs --duration SECONDS");
        if (file && options.duration > 0)
            return Refuse("--duration goes with an interface, not with a capture file");
        return Parsed::Run;
    }
    if (options.hepAgentSet || options.hepMedia)
        return Refuse("--hep-agent and --hep-media go with --send-hep");
    const bool hep = IsHepSourceName(options.file.toStdString());
    if (hep && options.mode != Mode::Report && options.mode != Mode::Window)
        return Refuse("a HEP source goes with --report and --duration, or opens a window");
    if (options.mode == Mode::Report && hep != (options.duration > 0))
        return Refuse(hep ? "a HEP source needs --duration SECONDS" : "--duration goes with a HEP source");
    if (options.mode != Mode::Report && options.duration > 0)
        return Refuse("--duration goes with --report on a HEP source, or with --send-hep");
    if (!options.hepPassword.isEmpty() && !hep)
        return Refuse("--hep-password goes with a HEP source");
    return Parsed::Run;
}

// What "--jitter" and "--all-rtp" set on the pages.
PagesSetup RtpOptions(const Options& options)
{
    return [jitterSet = options.jitterSet, jitterMs = options.jitterMs, allRtp = options.allRtp](AnalysisPages& pages) {
        if (jitterSet)
            pages.context.jitterBufferUs = JitterBufferUsFromMs(jitterMs);
        if (RtpSpyLogic* rtpSpy = pages.Find<RtpSpyLogic>())
            rtpSpy->SetShowUnannouncedRtp(allRtp);
    };
}

int Report(int argc, char** argv, const Options& options)
{
    QCoreApplication app(argc, argv);
    if (IsHepSourceName(options.file.toStdString()))
        return WriteHepReport(options.file.toStdString(), options.hepPassword.toStdString(), options.duration,
                              CaptureSettings::ReadStoreLimitMb() * CaptureSettings::kMegabyte, StandardPageModules(),
                              RtpOptions(options), stdout, stderr);
    // A report is mostly its packet list: large writes.
    std::setvbuf(stdout, nullptr, _IOFBF, size_t(1) << 20);
    return WriteCaptureReport(options.file.toLocal8Bit().toStdString(), StandardPageModules(), RtpOptions(options),
                              stdout, stderr, {PageThreads::Two, true});
}

// The Calls page's list alone.
int Calls(int argc, char** argv, const Options& options)
{
    QCoreApplication app(argc, argv);
    return WriteCaptureCalls(options.file.toLocal8Bit().toStdString(), StandardPageModules(), RtpOptions(options),
                             options.json, stdout, stderr);
}

// Without a display the drawing still needs fonts: the offscreen platform has them.
int Flowchart(int argc, char** argv, const Options& options)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return SaveCaptureFlowchart(options.file.toLocal8Bit().toStdString(), StandardPageModules(),
                                options.callId.toStdString(), options.output, options.fromHeaders,
                                stderr);
}

// The call flow of one or more calls, drawn offscreen like the flowchart.
int CallFlow(int argc, char** argv, const Options& options)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::vector<std::string> callIds;
    for (const QString& id : options.callId.split(',', Qt::SkipEmptyParts))
        callIds.push_back(id.trimmed().toStdString());
    return SaveCaptureCallFlow(options.file.toLocal8Bit().toStdString(), StandardPageModules(), callIds,
                               options.related, options.output, stderr);
}

// One call's frames as a capture file, or its audio as a stereo WAV.
int SaveCall(int argc, char** argv, const Options& options, CallOutput what)
{
    QCoreApplication app(argc, argv);
    return SaveCapturedCall(options.file.toLocal8Bit().toStdString(), StandardPageModules(), RtpOptions(options),
                            options.callId.toStdString(), options.output.toLocal8Bit().toStdString(), what, stderr);
}

// One WAV file per audio stream of the RTP Spy page, as the player would play it, their
// paths one a line.
int SaveAudio(int argc, char** argv, const Options& options)
{
    QCoreApplication app(argc, argv);
    const QByteArray folder = options.output.toLocal8Bit();
    const QFileInfo folderInfo(options.output);
    if (QFileInfo(options.file).isFile() && (!folderInfo.isDir() || !folderInfo.isWritable())) {
        std::fprintf(stderr, "analyzer: cannot write into the folder %s\n", folder.constData());
        return 1;
    }
    return SaveCaptureAudio(options.file.toLocal8Bit().toStdString(), StandardPageModules(), RtpOptions(options),
                            folder.toStdString(), stdout, stderr);
}

} // namespace

int main(int argc, char** argv)
{
    TuneAllocatorForPacketStore();
    SipParserStartup();
    // A live capture without a window has options of its own.
    LiveCaptureOptions live;
    std::string liveProblem;
    if (ParseLiveCaptureArguments(argc, argv, live, liveProblem)) {
        if (std::find_if(argv + 1, argv + argc, [](const char* a) { return std::strcmp(a, "--help") == 0; }) !=
            argv + argc) {
            PrintHelp();
            return 0;
        }
        if (!liveProblem.empty()) {
            Refuse(QString::fromStdString(liveProblem));
            return 2;
        }
        QCoreApplication app(argc, argv);
        live.storeLimit = CaptureSettings::ReadStoreLimitMb() * CaptureSettings::kMegabyte;
        return RunLiveCapture(live, StandardPageModules(), {}, stdout, stderr);
    }
    Options options;
    switch (ParseOptions(argc, argv, options)) {
    case Parsed::Done:
        return 0;
    case Parsed::Refused:
        return 2;
    case Parsed::Run:
        break;
    }
    if (!options.sendHep.isEmpty()) {
        QCoreApplication app(argc, argv);
        return SendAsHep(options.file.toLocal8Bit().toStdString(), options.sendHep.toStdString(), options.hepAgent,
                         options.hepPassword.toStdString(), options.hepMedia, options.duration, stdout, stderr);
    }
    switch (options.mode) {
    case Mode::Report:
        return Report(argc, argv, options);
    case Mode::Flowchart:
        return Flowchart(argc, argv, options);
    case Mode::SaveAudio:
        return SaveAudio(argc, argv, options);
    case Mode::Calls:
        return Calls(argc, argv, options);
    case Mode::CallFlow:
        return CallFlow(argc, argv, options);
    case Mode::SaveCall:
        return SaveCall(argc, argv, options, CallOutput::Packets);
    case Mode::SaveCallAudio:
        return SaveCall(argc, argv, options, CallOutput::Audio);
    case Mode::Window:
        break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane Analyzer");
    // Live captures stop by themselves before their stores take the machine's memory.
    AnalysisController::SetStoreLimit(CaptureSettings::ReadStoreLimitMb() * CaptureSettings::kMegabyte);
    // What an analyzer that ended without quitting left in the temp folder goes now; what
    // this one starts (video engines and their folders) goes when it quits.
    RemoveStaleVideoFolders();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { EndChildrenAndRemoveFolders(); });
    TForm1 mainWindow;
    mainWindow.show();
    if (!options.file.isEmpty()) {
        const QString file = options.file;
        QTimer::singleShot(0, &mainWindow, [&mainWindow, file] {
            if (IsHepSourceName(file.toStdString()))
                mainWindow.OpenHepSource(file);
            else
                mainWindow.OpenCaptureFile(file);
        });
    }
    return app.exec();
}
