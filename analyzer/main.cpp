// The analyzer program. Without arguments it opens its main window; with a capture file as
// argument it also opens that file as if chosen in the open dialog. "analyzer --report FILE"
// runs the same analysis without any window and prints what each page holds at the end;
// "--jitter MS" and "--all-rtp" set the RTP Spy's jitter buffer and unannounced streams.
// "analyzer --flowchart CAPTURE CALL-ID OUT" saves the flowchart of a dialog (as PNG, SVG,
// PDF or text, by OUT's extension; "--from-headers" draws the Via hops) without a window.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/headless_commands.h"
#include "pages/page_table.h"
#include "platform/memory_tuning.h"
#include "rtp/rtp_spy_logic.h"
#include "sip/flowchart/flowchart_export.h"
#include "sip/sip_parse.h"
#include "ui/mainform.h"

using namespace AnalyzerProject;

namespace {

struct Options {
    bool report = false;
    QString file;
    // The RTP Spy's settings for the report: jitter buffer in ms, unannounced RTP listed.
    bool jitterSet = false;
    qlonglong jitterMs = 0;
    bool allRtp = false;
    // A dialog's flowchart saved without a window: Call-ID text and the file to write.
    bool flowchart = false;
    bool fromHeaders = false;
    QString callId;
    QString flowchartFile;
};

// Exit code 2 and the usage text on standard error when the arguments make no sense.
bool ParseOptions(int argc, char** argv, Options& options)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription("Corvane Analyzer: what the SIP signalling and RTP media of calls did.");
    parser.addHelpOption();
    const QCommandLineOption report("report", "Analyse FILE without a window and print every page's section.");
    parser.addOption(report);
    const QCommandLineOption jitter("jitter", "With --report: the RTP Spy's jitter buffer length (default 100).", "MS");
    parser.addOption(jitter);
    const QCommandLineOption allRtp("all-rtp", "With --report: list RTP streams that no SDP announced as well.");
    parser.addOption(allRtp);
    const QCommandLineOption flowchart(
        "flowchart", "Save the flowchart of the dialog CALL-ID of CAPTURE as OUT (.png, .svg, .pdf or .txt).");
    parser.addOption(flowchart);
    const QCommandLineOption fromHeaders("from-headers", "With --flowchart: draw the hops of the Via headers too.");
    parser.addOption(fromHeaders);
    parser.addPositionalArgument("capture-file", "A capture file to open (required with --report).");
    const auto usage = [&parser](const QString& problem) {
        if (!problem.isEmpty())
            std::fprintf(stderr, "analyzer: %s\n", qPrintable(problem));
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return false;
    };
    if (!parser.parse(args))
        return usage(parser.errorText());
    if (parser.isSet("help")) {
        std::printf("%s", qPrintable(parser.helpText()));
        std::exit(0);
    }
    const QStringList files = parser.positionalArguments();
    options.flowchart = parser.isSet(flowchart);
    options.fromHeaders = parser.isSet(fromHeaders);
    if (options.fromHeaders && !options.flowchart)
        return usage("--from-headers goes with --flowchart");
    if (options.flowchart) {
        if (parser.isSet(report))
            return usage("--flowchart and --report do not go together");
        if (files.size() != 3)
            return usage("--flowchart needs CAPTURE CALL-ID OUT");
        options.file = files[0];
        options.callId = files[1];
        options.flowchartFile = files[2];
        if (!FlowchartFormatOf(options.flowchartFile))
            return usage("the flowchart file must end in .png, .svg, .pdf or .txt");
        return true;
    }
    if (files.size() > 1)
        return usage("one capture file at most");
    options.report = parser.isSet(report);
    options.file = files.value(0);
    if (options.report && options.file.isEmpty())
        return usage("--report needs a capture file");
    options.allRtp = parser.isSet(allRtp);
    options.jitterSet = parser.isSet(jitter);
    if (options.jitterSet) {
        bool ok = false;
        options.jitterMs = parser.value(jitter).trimmed().toLongLong(&ok, 10);
        if (!ok || options.jitterMs < 0)
            return usage("--jitter needs a length in milliseconds, not \"" + parser.value(jitter) + "\"");
    }
    if ((options.allRtp || options.jitterSet) && !options.report)
        return usage("--jitter and --all-rtp go with --report");
    return true;
}

// What "--jitter" and "--all-rtp" set on the pages.
PagesSetup RtpOptions(bool jitterSet, qlonglong jitterMs, bool allRtp)
{
    return [=](AnalysisPages& pages) {
        if (jitterSet)
            pages.context.jitterBufferUs = JitterBufferUsFromMs(jitterMs);
        if (RtpSpyLogic* rtpSpy = pages.Find<RtpSpyLogic>())
            rtpSpy->SetShowUnannouncedRtp(allRtp);
    };
}

int Report(int argc, char** argv, const Options& options)
{
    QCoreApplication app(argc, argv);
    return WriteCaptureReport(options.file.toLocal8Bit().toStdString(), StandardPageModules(),
                              RtpOptions(options.jitterSet, options.jitterMs, options.allRtp), stdout, stderr);
}

// Without a display the drawing still needs fonts: the offscreen platform has them.
int Flowchart(int argc, char** argv, const Options& options)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return SaveCaptureFlowchart(options.file.toLocal8Bit().toStdString(), StandardPageModules(),
                                options.callId.toStdString(), options.flowchartFile, options.fromHeaders, stderr);
}

// "analyzer --save-audio FILE DIR [--jitter MS] [--all-rtp]": replays FILE as the report does
// and writes one WAV file per audio stream of the RTP Spy page (PCMU, GSM, PCMA, G.729) into
// DIR, as the player would play it, printing their paths one a line. Exit code 1 when the
// file cannot be read or the folder cannot be written, 2 for arguments that make no sense.
bool WantsSaveAudio(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--save-audio") == 0)
            return true;
    return false;
}

int SaveAudio(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription("Corvane Analyzer: the audio streams of a capture as WAV files.");
    parser.addHelpOption();
    const QCommandLineOption saveAudio(
        "save-audio", "Write each audio stream of the RTP Spy page of FILE into DIR as a 16-bit mono 8000 Hz WAV file.");
    parser.addOption(saveAudio);
    const QCommandLineOption jitter("jitter", "The RTP Spy's jitter buffer length (default 100); late packets are silence.",
                                    "MS");
    parser.addOption(jitter);
    const QCommandLineOption allRtp("all-rtp", "Take RTP streams that no SDP announced as well.");
    parser.addOption(allRtp);
    parser.addPositionalArgument("capture-file", "The capture file to analyse.");
    parser.addPositionalArgument("folder", "The folder the WAV files go to (<destination>_<port>_<ssrc>.wav).");
    const auto usage = [&parser](const QString& problem) {
        std::fprintf(stderr, "analyzer: %s\n%s", qPrintable(problem), qPrintable(parser.helpText()));
        return 2;
    };
    if (!parser.parse(args))
        return usage(parser.errorText());
    if (parser.isSet("help")) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2)
        return usage("--save-audio needs a capture file and a folder");
    qlonglong jitterMs = 0;
    if (parser.isSet(jitter)) {
        bool ok = false;
        jitterMs = parser.value(jitter).trimmed().toLongLong(&ok, 10);
        if (!ok || jitterMs < 0)
            return usage("--jitter needs a length in milliseconds, not \"" + parser.value(jitter) + "\"");
    }
    const QByteArray file = positional[0].toLocal8Bit(), folder = positional[1].toLocal8Bit();
    if (!QFileInfo(positional[0]).isFile()) {
        std::fprintf(stderr, "analyzer: no such file: %s\n", file.constData());
        return 1;
    }
    const QFileInfo folderInfo(positional[1]);
    if (!folderInfo.isDir() || !folderInfo.isWritable()) {
        std::fprintf(stderr, "analyzer: cannot write into the folder %s\n", folder.constData());
        return 1;
    }

    return SaveCaptureAudio(file.toStdString(), StandardPageModules(),
                            RtpOptions(parser.isSet(jitter), jitterMs, parser.isSet(allRtp)), folder.toStdString(), stdout,
                            stderr);
}

} // namespace

int main(int argc, char** argv)
{
    TuneAllocatorForPacketStore();
    SipParserStartup();
    if (WantsSaveAudio(argc, argv))
        return SaveAudio(argc, argv);
    Options options;
    if (!ParseOptions(argc, argv, options))
        return 2;
    if (options.report)
        return Report(argc, argv, options);
    if (options.flowchart)
        return Flowchart(argc, argv, options);

    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane Analyzer");
    TForm1 mainWindow;
    mainWindow.show();
    if (!options.file.isEmpty()) {
        const QString file = options.file;
        QTimer::singleShot(0, &mainWindow, [&mainWindow, file] { mainWindow.OpenCaptureFile(file); });
    }
    return app.exec();
}
