// Saving a flowchart: SVG, PNG, PDF and text of the whole diagram, and the command line.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <ctime>

#include "capture_file.h"
#include "sip/flowchart/flowchart_export.h"
#include "flowchart_fixtures.h"
#include "tiny_filesystem.h"

using namespace AnalyzerProject;
using namespace flowtest;

namespace {

// Times in the text form are local: the tests read them in UTC.
struct Utc {
    Utc()
    {
        qputenv("TZ", "UTC");
        tzset();
    }
};
const Utc utc;

// INVITE through one proxy, its 200 back through it, and an ACK straight to the callee.
std::vector<Bytes> ProxiedFrames()
{
    return {Udp(Message("INVITE sip:bob@10.0.0.3 SIP/2.0", "px@a", {"10.0.0.2:5060", "10.0.0.1:5060"}, "1 INVITE"),
                kHostB, kHostC),
            Udp(Message("SIP/2.0 200 OK", "px@a", {"10.0.0.2:5060", "10.0.0.1:5060"}, "1 INVITE"), kHostC, kHostB),
            Udp(Message("ACK sip:bob@10.0.0.3 SIP/2.0", "px@a", {"10.0.0.1:5060"}, "1 ACK"), kHostA, kHostC)};
}

struct SvgLines {
    int messageArrows = 0; // solid, 2 pixels wide, blue or green, horizontal
    int hopArrows = 0;     // dotted, horizontal
    int other = 0;
};

// The straight strokes of an SVG file with their group's pen.
SvgLines CountSvgLines(const QByteArray& svg)
{
    SvgLines counts;
    QXmlStreamReader xml(svg);
    struct Pen {
        QString stroke, width;
        bool dashed = false;
    };
    std::vector<Pen> pens{Pen{}};
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            Pen pen = pens.back();
            const auto a = xml.attributes();
            if (a.hasAttribute("stroke"))
                pen.stroke = a.value("stroke").toString().toLower();
            if (a.hasAttribute("stroke-width"))
                pen.width = a.value("stroke-width").toString();
            if (a.hasAttribute("stroke-dasharray"))
                pen.dashed = a.value("stroke-dasharray").toString() != "none";
            pens.push_back(pen);
            if (xml.name() == QLatin1String("polyline") || xml.name() == QLatin1String("line")) {
                QList<double> v;
                if (xml.name() == QLatin1String("line")) {
                    for (const char* n : {"x1", "y1", "x2", "y2"})
                        v << a.value(n).toDouble();
                } else {
                    for (const QString& n :
                         a.value("points").toString().simplified().replace(',', ' ').split(' ', Qt::SkipEmptyParts))
                        v << n.toDouble();
                }
                const bool horizontal = v.size() == 4 && v[1] == v[3] && v[0] != v[2];
                if (horizontal && pen.dashed)
                    ++counts.hopArrows;
                else if (horizontal && pen.width == "2" && (pen.stroke == "#0000ff" || pen.stroke == "#008000"))
                    ++counts.messageArrows;
                else
                    ++counts.other;
            }
        } else if (xml.isEndElement()) {
            pens.pop_back();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return counts;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A long dialog: `count` MESSAGE requests going back and forth between three hosts.
std::vector<Bytes> LadderFrames(int count, const std::string& callId = "long@a")
{
    std::vector<Bytes> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(Udp(Message("MESSAGE sip:bob@10.0.0.3 SIP/2.0", callId, {"10.0.0.1:5060"},
                                     std::to_string(i + 1) + " MESSAGE"),
                             i % 2 ? kHostC : kHostA, i % 3 ? kHostB : kHostC));
    return frames;
}

struct FormatCase {
    FlowchartFormat format;
    const char* suffix;
};
const FormatCase kFormats[] = {{FlowchartFormat::Png, "png"},
                               {FlowchartFormat::Svg, "svg"},
                               {FlowchartFormat::Pdf, "pdf"},
                               {FlowchartFormat::Text, "txt"}};

void WriteText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(text), text.size());
}

bool NotBlank(const QImage& image)
{
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 160;
    return dark > 200;
}

} // namespace

TEST(FlowchartExport, SvgHoldsOneArrowPerMessageAndOneDottedArrowPerHop)
{
    const Dialogs dialogs(ProxiedFrames());
    QTemporaryDir dir;
    for (bool fromHeaders : {false, true}) {
        const auto d = Build(dialogs.Get("px@a"), fromHeaders);
        const QString path = dir.filePath(fromHeaders ? "h.svg" : "p.svg");
        QString error;
        ASSERT_TRUE(SaveFlowchart(*d, path, FlowchartFormat::Svg, "px@a", &error)) << error.toStdString();
        const QByteArray svg = ReadAll(path);
        ASSERT_TRUE(svg.startsWith("<?xml")) << svg.left(80).toStdString();
        const SvgLines lines = CountSvgLines(svg);
        EXPECT_EQ(lines.messageArrows, 3) << fromHeaders;
        EXPECT_EQ(lines.hopArrows, fromHeaders ? 2 : 0); // INVITE: caller to proxy; 200: proxy to caller
        EXPECT_TRUE(svg.contains("INVITE sip:bob@10.0.0.3 SIP/2.0"));
        EXPECT_TRUE(svg.contains("CSeq: 1 ACK"));
        EXPECT_TRUE(svg.contains("<title>px@a</title>"));
    }
}

TEST(FlowchartExport, PngAndPdfOpenAndAreNotBlank)
{
    const Dialogs dialogs(ProxiedFrames());
    const auto d = Build(dialogs.Get("px@a"), true);
    QTemporaryDir dir;
    QString error;
    const QString png = dir.filePath("f.png");
    ASSERT_TRUE(SaveFlowchart(*d, png, FlowchartFormat::Png, "px@a", &error)) << error.toStdString();
    QImage image;
    ASSERT_TRUE(image.load(png, "PNG"));
    EXPECT_EQ(image.size(), d->WholeSize(GenerousTextWidth).boundedTo(image.size()));
    EXPECT_GE(image.width(), 850);
    EXPECT_GE(image.height(), d->verticalRange);
    EXPECT_TRUE(NotBlank(image));
    // The whole diagram: the proxy column at 490 and the callee's at 850 are both there.
    EXPECT_TRUE(Any(image, QRect(489, 40, 3, 80), IsDark));
    EXPECT_TRUE(Any(image, QRect(849, 40, 3, 80), IsDark));
    EXPECT_TRUE(Any(image, QRect(129, 40, 3, 80), IsDark));

    const QString pdf = dir.filePath("f.pdf");
    ASSERT_TRUE(SaveFlowchart(*d, pdf, FlowchartFormat::Pdf, "px@a", &error)) << error.toStdString();
    EXPECT_TRUE(ReadAll(pdf).startsWith("%PDF-"));
    QProcess render;
    render.start("pdftoppm", {"-png", "-r", "96", "-singlefile", pdf, dir.filePath("pdf")});
    ASSERT_TRUE(render.waitForFinished(30000));
    ASSERT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
    QImage page;
    ASSERT_TRUE(page.load(dir.filePath("pdf.png")));
    EXPECT_TRUE(NotBlank(page));
    EXPECT_NEAR(page.width(), image.width(), 3);
    EXPECT_NEAR(page.height(), image.height(), 3);
}

TEST(FlowchartExport, TextListsTheArrowsInOrder)
{
    const Dialogs dialogs(ProxiedFrames());
    const auto d = Build(dialogs.Get("px@a"), true);
    EXPECT_EQ(FlowchartText(*d).toStdString(),
              "0\t08:00:00.001000\t10.0.0.1\t10.0.0.2\t\n"
              "0\t08:00:00.001000\t10.0.0.2\t10.0.0.3\tINVITE sip:bob@10.0.0.3 SIP/2.0 | CSeq: 1 INVITE\n"
              "1\t08:00:00.002000\t10.0.0.3\t10.0.0.2\tSIP/2.0 200 OK | CSeq: 1 INVITE\n"
              "1\t08:00:00.002000\t10.0.0.2\t10.0.0.1\t\n"
              "2\t08:00:00.003000\t10.0.0.1\t10.0.0.3\tACK sip:bob@10.0.0.3 SIP/2.0 | CSeq: 1 ACK\n");
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(SaveFlowchart(*d, dir.filePath("t.txt"), FlowchartFormat::Text, "", &error));
    EXPECT_EQ(QString::fromUtf8(ReadAll(dir.filePath("t.txt"))), FlowchartText(*d));
}

TEST(FlowchartExport, FailedSaveLeavesNoFile)
{
    const Dialogs dialogs(ProxiedFrames());
    const auto d = Build(dialogs.Get("px@a"), false);
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(SaveFlowchart(*d, dir.filePath("missing/f.png"), FlowchartFormat::Png, "", &error));
    EXPECT_FALSE(error.isEmpty());
    if (QFile::exists("/dev/full")) {
        // A full disk: the temporary file beside the name cannot be made in /dev, or the
        // writes fail; either way nothing takes the name.
        EXPECT_FALSE(SaveFlowchart(*d, "/dev/full/f.txt", FlowchartFormat::Text, "", &error));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    EXPECT_EQ(FlowchartFormatOf("a.PNG"), FlowchartFormat::Png);
    EXPECT_EQ(FlowchartFormatOf("a.svg"), FlowchartFormat::Svg);
    EXPECT_EQ(FlowchartFormatOf("a.Pdf"), FlowchartFormat::Pdf);
    EXPECT_EQ(FlowchartFormatOf("a.txt"), FlowchartFormat::Text);
    EXPECT_FALSE(FlowchartFormatOf("a.jpg"));
}

// A disk that fills up while the file is written: every format fails with the system's
// reason, nothing is left beside the name, and a file that was there stays as it was.
TEST(FlowchartExport, EachFormatOnAFullDiskFailsWithTheReasonAndLeavesNothing)
{
    testsupport::TinyFilesystem disk(16);
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const Dialogs dialogs(LadderFrames(600));
    const auto d = Build(dialogs.Get("long@a"), false);
    QTemporaryDir roomy;
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.suffix);
        const QString name = QString("ladder.") + c.suffix;
        QString error;
        // Where there is room the file is larger than the small disk.
        ASSERT_TRUE(SaveFlowchart(*d, roomy.filePath(name), c.format, "long@a", &error)) << error.toStdString();
        ASSERT_GT(QFileInfo(roomy.filePath(name)).size(), 24 * 1024);

        const QString fresh = QString::fromStdString(disk.Path(name.toStdString()));
        error.clear();
        EXPECT_FALSE(SaveFlowchart(*d, fresh, c.format, "long@a", &error));
        EXPECT_EQ(error, "No space left on device");
        EXPECT_TRUE(disk.Entries().isEmpty()) << disk.Entries().join(",").toStdString();

        const QString existing = QString::fromStdString(disk.Path(std::string("old.") + c.suffix));
        WriteText(existing, "what was there");
        error.clear();
        EXPECT_FALSE(SaveFlowchart(*d, existing, c.format, "long@a", &error));
        EXPECT_EQ(error, "No space left on device");
        EXPECT_EQ(disk.Entries(), QStringList{QString("old.") + c.suffix});
        EXPECT_EQ(ReadAll(existing), "what was there");
        QFile::remove(existing);
    }
}

// A folder the program may not write in: the reason is the system's, for every format.
TEST(FlowchartExport, EachFormatInAFolderWithoutRoomForANewFileSaysWhy)
{
    const Dialogs dialogs(ProxiedFrames());
    const auto d = Build(dialogs.Get("px@a"), false);
    QTemporaryDir dir;
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.suffix);
        QString error;
        EXPECT_FALSE(
            SaveFlowchart(*d, dir.filePath(QString("missing/f.") + c.suffix), c.format, "", &error));
        EXPECT_EQ(error, "No such file or directory");
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// An image of a very long ladder would take more memory than it is worth: it is refused
// before any is taken, with the way out, and the other formats still save it.
TEST(FlowchartExport, AnImageOfAVeryLongLadderIsRefusedBeforeItIsMade)
{
    const int messages = 20000;
    const Dialogs dialogs(LadderFrames(messages));
    const auto d = Build(dialogs.Get("long@a"), false);
    const QSize size = d->WholeSize(GenerousTextWidth);
    ASSERT_GE(size.height(), 40 * messages);
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(SaveFlowchart(*d, dir.filePath("long.png"), FlowchartFormat::Png, "long@a", &error));
    EXPECT_TRUE(error.startsWith("the diagram (")) << error.toStdString();
    EXPECT_TRUE(error.endsWith(" pixels) is too large for an image; save it as SVG, PDF or text"))
        << error.toStdString();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_GT(static_cast<qint64>(size.width()) * size.height() * 4, kPngBytesLimit);
    EXPECT_TRUE(SaveFlowchart(*d, dir.filePath("long.txt"), FlowchartFormat::Text, "long@a", &error));
    EXPECT_EQ(ReadAll(dir.filePath("long.txt")).count('\n'), messages);
}

#ifdef ANALYZER_PATH
namespace {

struct CliRun {
    int code;
    QString err;
};

CliRun Analyzer(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZ", "UTC");
    p.setProcessEnvironment(env);
    p.start(ANALYZER_PATH, args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardError())};
}

// Standard error without the notes Qt's start-up may print about the environment.
QString WithoutQtNotes(const QString& err)
{
    QStringList lines = err.split('\n');
    lines.removeIf([](const QString& line) { return line.startsWith("QStandardPaths: "); });
    return lines.join('\n');
}

} // namespace

TEST(FlowchartCommandLine, SavesEachFormatAndRefusesWhatItCannotDo)
{
    QTemporaryDir dir;
    const QString capture = dir.filePath("calls.pcap");
    {
        testsupport::CaptureFileWriter writer(capture.toStdString(), 1);
        writer.add(Udp("GET / HTTP/1.1\r\nHost: x\r\n\r\n", kHostD, kHostE), 1718870400, 500);
        uint32_t usec = 0;
        for (const Bytes& f : ProxiedFrames())
            writer.add(f, 1718870400, usec += 1000);
    }
    for (const char* name : {"c.png", "c.svg", "c.pdf", "c.txt"}) {
        const CliRun ok = Analyzer({"--flowchart", capture, "px@a", dir.filePath(name), "--from-headers"});
        EXPECT_EQ(ok.code, 0) << name << ": " << ok.err.toStdString();
        EXPECT_GT(QFileInfo(dir.filePath(name)).size(), 0) << name;
    }
    // NO. counts every packet, the HTTP one too.
    EXPECT_TRUE(ReadAll(dir.filePath("c.txt")).startsWith("1\t08:00:00.001000\t10.0.0.1\t10.0.0.2\t\n1\t"));
    EXPECT_EQ(CountSvgLines(ReadAll(dir.filePath("c.svg"))).hopArrows, 2);
    const CliRun plain = Analyzer({"--flowchart", capture, "px@a", dir.filePath("plain.txt")});
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(ReadAll(dir.filePath("plain.txt")).count('\n'), 3);

    const CliRun badId = Analyzer({"--flowchart", capture, "nope", dir.filePath("x.png")});
    EXPECT_EQ(badId.code, 1);
    EXPECT_TRUE(badId.err.contains("no SIP dialog with the Call-ID \"nope\"")) << badId.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("x.png")));

    const CliRun missing = Analyzer({"--flowchart", dir.filePath("none.pcap"), "px@a", dir.filePath("x.png")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains("no such file")) << missing.err.toStdString();

    const QString notCapture = dir.filePath("notes.pcap");
    {
        QFile f(notCapture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("these are not packets\n");
    }
    const CliRun bad = Analyzer({"--flowchart", notCapture, "px@a", dir.filePath("x.png")});
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.err.contains("not a capture file this program can read")) << bad.err.toStdString();

    const CliRun unwritable = Analyzer({"--flowchart", capture, "px@a", dir.filePath("no/such/dir/x.svg")});
    EXPECT_EQ(unwritable.code, 1);
    EXPECT_TRUE(unwritable.err.contains("cannot write")) << unwritable.err.toStdString();

    // Arguments that make no sense: one line naming the problem, then where to look.
    struct Refused {
        QStringList args;
        QString problem;
    };
    const Refused refused[] = {
        {{"--flowchart", capture, "px@a", dir.filePath("x.jpg")},
         "the flowchart file must end in .png, .svg, .pdf or .txt"},
        {{"--flowchart", capture, "px@a"}, "--flowchart needs FILE CALL-ID OUT"},
        {{"--flowchart", capture, "px@a", dir.filePath("x.txt"), "extra"}, "--flowchart needs FILE CALL-ID OUT"},
        {{"--from-headers", capture}, "--from-headers goes with --flowchart"},
        {{"--flowchart", capture, "-px@a", dir.filePath("x.txt")}, "unknown option -px@a"},
        {{"--flowchart", "--report", capture, "px@a", dir.filePath("x.txt")}, "--flowchart and --report do not go together"},
        {{"--flowchart", capture, "px@a", dir.filePath("x.txt"), "--jitter", "20"},
         "--jitter goes with --report, --calls, --save-audio or --save-call-audio"},
    };
    for (const Refused& r : refused) {
        const CliRun run = Analyzer(r.args);
        EXPECT_EQ(run.code, 2) << r.args.join(' ').toStdString();
        EXPECT_EQ(run.err, "analyzer: " + r.problem + "\nTry --help.\n") << r.args.join(' ').toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("x.txt")));
}

// The command line on a disk that fills up: code 1, one line with the system's reason, and
// nothing under the name; a file that was there stays. Every format.
TEST(FlowchartCommandLine, AFullDiskExitsOneWithTheReason)
{
    testsupport::TinyFilesystem disk(16);
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    QTemporaryDir dir;
    const QString capture = dir.filePath("long.pcap");
    {
        testsupport::CaptureFileWriter writer(capture.toStdString(), 1);
        uint32_t usec = 0;
        for (const Bytes& f : LadderFrames(600))
            writer.add(f, 1718870400, usec += 1000);
    }
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.suffix);
        const QString out = QString::fromStdString(disk.Path(std::string("ladder.") + c.suffix));
        const CliRun run = Analyzer({"--flowchart", capture, "long@a", out});
        EXPECT_EQ(run.code, 1) << run.err.toStdString();
        EXPECT_EQ(WithoutQtNotes(run.err), "analyzer: cannot write " + out + ": No space left on device\n");
        EXPECT_TRUE(disk.Entries().isEmpty()) << disk.Entries().join(",").toStdString();

        const QString existing = QString::fromStdString(disk.Path(std::string("old.") + c.suffix));
        WriteText(existing, "what was there");
        EXPECT_EQ(Analyzer({"--flowchart", capture, "long@a", existing}).code, 1);
        EXPECT_EQ(ReadAll(existing), "what was there");
        EXPECT_EQ(disk.Entries().size(), 1);
        QFile::remove(existing);
    }
}

// A Call-ID may begin with '-': after "--" it is no option.
TEST(FlowchartCommandLine, CallIdsThatLookLikeOptionsComeAfterTheDoubleDash)
{
    QTemporaryDir dir;
    const QString capture = dir.filePath("dash.pcap");
    {
        testsupport::CaptureFileWriter writer(capture.toStdString(), 1);
        writer.add(Udp(Message("INVITE sip:bob@10.0.0.3 SIP/2.0", "-abc@host", {"10.0.0.1:5060"}, "1 INVITE"), kHostA,
                       kHostC),
                   1718870400, 1000);
        writer.add(Udp(Message("SIP/2.0 200 OK", "-abc@host", {"10.0.0.1:5060"}, "1 INVITE"), kHostC, kHostA),
                   1718870400, 2000);
    }
    const struct {
        QStringList args;
        QString out;
    } cases[] = {
        {{"--flowchart", capture, "--", "-abc@host", dir.filePath("a.txt")}, "a.txt"},
        {{"--flowchart", "--", capture, "-abc@host", dir.filePath("b.svg")}, "b.svg"},
        {{"--flowchart", capture, "--from-headers", "--", "-abc@host", dir.filePath("c.txt")}, "c.txt"},
    };
    for (const auto& c : cases) {
        const CliRun run = Analyzer(c.args);
        EXPECT_EQ(run.code, 0) << c.args.join(' ').toStdString() << ": " << run.err.toStdString();
        EXPECT_GT(QFileInfo(dir.filePath(c.out)).size(), 0) << c.out.toStdString();
    }
    EXPECT_EQ(ReadAll(dir.filePath("a.txt")).count('\n'), 2);
}
#endif

#ifdef GENCAP_PATH
#include "pages/analysis_target.h"
#include "capture/headless_replay.h"

// The generator's proxied calls: their Via headers give the header flowchart one hop per
// proxy for each request and response that passed them.
TEST(FlowchartSamples, ProxiedCallsOfTheGeneratorDrawTheirHops)
{
    QTemporaryDir dir;
    const QString capture = dir.filePath("proxied.pcap");
    QProcess gencap;
    gencap.start(GENCAP_PATH, {capture, "--calls", "4", "--duration", "1", "--proxies"});
    ASSERT_TRUE(gencap.waitForFinished(60000));
    ASSERT_EQ(gencap.exitCode(), 0);

    SdpEndpoints endpoints;
    SipViewerLogic sip(endpoints);
    AnalysisTarget target({&sip}); // the SIP page alone: it numbers every packet it is handed
    HeadlessReplay replay;
    ASSERT_TRUE(replay.Run(capture.toStdString(), target, 10).opened);
    ASSERT_EQ(sip.RowCount(), 4);
    std::vector<size_t> hostsFromHeaders;
    for (int32_t row = 0; row < sip.RowCount(); ++row) {
        const auto plain = Build(sip.Dialog(row), false);
        const auto headers = Build(sip.Dialog(row), true);
        EXPECT_EQ(plain->hostColumns.size(), 2u);
        hostsFromHeaders.push_back(headers->hostColumns.size());
        if (headers->hostColumns.size() == 4) {
            // Two proxies: the INVITE's two hops share its row; the 100 Trying's two follow it.
            int hops = 0;
            for (const auto& g : headers->graphs)
                if (auto* arrow = dynamic_cast<const CStringArrowGraph*>(g.get()))
                    hops += arrow->penStyle == PenStyle::psDot;
            EXPECT_GE(hops, 2 * 4);
            EXPECT_GT(headers->rows, plain->rows);
        }
    }
    // Calls 0 and 2 direct, call 1 through one proxy, call 3 through two (in list order).
    EXPECT_EQ(hostsFromHeaders, (std::vector<size_t>{2, 3, 2, 4}));
}
#endif
