// The flowchart of a long dialog: a subscription's keep-alive loop of 10,000 messages (NOTIFY
// through two proxies and its 200 OK, in turn). Measures building the plain and the header
// flowchart with the first paint of the window area, and the average paint while scrolling
// through the whole dialog. Last line: "flowchart: <ms per paint>".
//
// flowchart_bench [MESSAGES] [PAINTS]
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pages/analysis_target.h"
#include "capture_file.h"
#include "sip/flowchart/page/flowchart_window.h"
#include "frame_builder.h"
#include "capture/headless_replay.h"
#include "sip/sip_viewer_logic.h"

using namespace AnalyzerProject;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

std::string Notify(int n, bool response)
{
    const std::string cseq = "CSeq: " + std::to_string(n + 1) + " NOTIFY\r\n";
    std::string vias = "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-p2-" + std::to_string(n) + "\r\n"
                       "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-p1-" + std::to_string(n) + "\r\n"
                       "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-" + std::to_string(n) + "\r\n";
    const std::string start = response ? "SIP/2.0 200 OK" : "NOTIFY sip:watcher@192.0.2.2 SIP/2.0";
    return start + "\r\n" + vias +
           "From: <sip:presence@example.com>;tag=88a7s\r\n"
           "To: <sip:watcher@example.com>;tag=1234\r\n"
           "Call-ID: keepalive-loop@192.0.2.1\r\n" + cseq +
           "Event: presence\r\nSubscription-State: active;expires=3600\r\nContent-Length: 0\r\n\r\n";
}

struct Figures {
    double buildMs = 0;
    double firstPaintMs = 0;
    double paintMs = 0;
};

Figures Measure(const SIP_Instance& dialog, bool fromHeaders, int paints)
{
    Figures f;
    TForm4 form;
    const Clock::time_point start = Clock::now();
    SetDialog(&form, &dialog, nullptr, nullptr);
    if (fromHeaders)
        DrawFlowchartFromHeaders(&form);
    else
        DrawFlowchart(&form);
    f.buildMs = Ms(start);

    const QSize view = form.Canvas()->viewport()->size();
    QImage image(view, QImage::Format_RGB32);
    {
        const Clock::time_point t = Clock::now();
        QPainter painter(&image);
        form.FormPaint(&painter, view);
        f.firstPaintMs = Ms(t);
    }
    const int bottom = std::max(0, form.ContentSize().height() - view.height());
    const Clock::time_point t = Clock::now();
    for (int i = 0; i < paints; ++i) {
        form.ScrollTo((i * 37) % 400, static_cast<int>(static_cast<long long>(bottom) * i / std::max(1, paints - 1)));
        QPainter painter(&image);
        form.FormPaint(&painter, view);
    }
    f.paintMs = Ms(t) / paints;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    const int messages = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int paints = argc > 2 ? std::atoi(argv[2]) : 2000;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const std::string capture = dir.filePath("loop.pcap").toStdString();
    {
        testsupport::CaptureFileWriter writer(capture, 1);
        for (int i = 0; i < messages; ++i) {
            const bool response = i % 2 == 1;
            const testsupport::Ipv4 proxy{192, 0, 2, 20}, watcher{192, 0, 2, 2};
            writer.add(testsupport::udpFrame(response ? watcher : proxy, 5060, response ? proxy : watcher, 5060,
                                             testsupport::textBytes(Notify(i / 2, response))),
                       1718870400 + static_cast<uint32_t>(i / 100), static_cast<uint32_t>(i % 100) * 10000);
        }
    }
    SdpEndpoints endpoints;
    SipViewerLogic sip(endpoints);
    AnalysisTarget target({&sip}); // the SIP page alone: it numbers every packet it is handed
    HeadlessReplay replay;
    if (!replay.Run(capture, target, 100).opened || sip.RowCount() != 1) {
        std::fprintf(stderr, "flowchart_bench: the generated dialog did not replay\n");
        return 1;
    }
    const SIP_Instance& dialog = sip.Dialog(0);
    std::printf("dialog: %zu messages\n", dialog.packets.size());

    double worstPaint = 0;
    for (bool fromHeaders : {false, true}) {
        const Figures f = Measure(dialog, fromHeaders, paints);
        std::printf("%s: build %.1f ms, first paint %.2f ms, paint while scrolling %.3f ms (%d paints)\n",
                    fromHeaders ? "from headers" : "plain", f.buildMs, f.firstPaintMs, f.paintMs, paints);
        worstPaint = std::max(worstPaint, f.paintMs);
    }
    std::printf("flowchart: %.3f\n", worstPaint);
    return 0;
}
