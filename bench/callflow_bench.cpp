// The call flow of a long call: 10,000 SIP messages through two proxies (re-INVITEs with SDP
// and their answers, INFO and OPTIONS in between) and 20 RTP streams with RTCP reports.
// Measures building the ladder and the average paint of the window's area while scrolling
// through it. Last line: "callflow: <ms per paint>".
//
// callflow_bench [MESSAGES] [PAINTS]
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "calls/callflow/callflow_ladder.h"
#include "calls/callflow/page/callflow_window.h"

using namespace AnalyzerProject;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

const char* const kHosts[] = {"192.0.2.1", "192.0.2.10", "192.0.2.20", "192.0.2.2"};

std::string Text(int n, bool response, bool sdp)
{
    const std::string method = n % 3 == 0 ? "INVITE" : n % 3 == 1 ? "INFO" : "OPTIONS";
    std::string body;
    if (sdp)
        body = "v=0\r\no=- 1 " + std::to_string(n) + " IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
               "m=audio " + std::to_string(10000 + 2 * (n % 20)) + " RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\n"
               "a=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";
    const std::string start = response ? "SIP/2.0 200 OK" : method + " sip:bob@192.0.2.2 SIP/2.0";
    return start + "\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-p2-" + std::to_string(n) +
           "\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-p1-" + std::to_string(n) +
           "\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-" + std::to_string(n) +
           "\r\nFrom: <sip:alice@example.com>;tag=1\r\nTo: <sip:bob@example.com>;tag=2\r\n"
           "Call-ID: long-call@192.0.2.1\r\nCSeq: " + std::to_string(n + 1) + ' ' + method + "\r\n" +
           (sdp ? "Content-Type: application/sdp\r\n" : "") + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

LadderInput LongCall(int messages, int streams)
{
    LadderInput input;
    const int64_t t0 = 1718870400LL * 1000000;
    input.messages.reserve(static_cast<size_t>(messages));
    for (int i = 0; i < messages; ++i) {
        // Each transaction crosses the two proxies: requests left to right, answers back.
        const int transaction = i / 6, step = i % 6;
        const bool response = step >= 3;
        const int hop = response ? 5 - step : step;
        LadderMessage m;
        m.number = i * 5;
        m.timeUs = t0 + static_cast<int64_t>(i) * 20000;
        m.sourceIp = kHosts[response ? hop + 1 : hop];
        m.destinationIp = kHosts[response ? hop : hop + 1];
        m.sourcePort = m.destinationPort = 5060;
        m.callId = "long-call@192.0.2.1";
        m.text = Text(transaction, response, transaction % 3 == 0 && (step == 0 || step == 5));
        input.messages.push_back(std::move(m));
    }
    const int64_t span = static_cast<int64_t>(messages) * 20000;
    for (int s = 0; s < streams; ++s) {
        LadderStream l;
        l.callId = "long-call@192.0.2.1";
        const bool back = s % 2 == 1;
        l.sourceIp = back ? "192.0.2.2" : "192.0.2.1";
        l.destinationIp = back ? "192.0.2.1" : "192.0.2.2";
        l.sourcePort = static_cast<uint16_t>(10000 + 2 * s);
        l.destinationPort = static_cast<uint16_t>(20000 + 2 * s);
        l.codec = "PCMU";
        l.packets = 5000;
        l.maxJitterMs = 1.5;
        l.mos = 4.3;
        l.firstUs = t0 + span * (s / 2) / (streams / 2 + 1);
        l.lastUs = l.firstUs + span / (streams / 2 + 1);
        for (int64_t t = l.firstUs; t < l.lastUs; t += 5000000)
            l.rtcpUs.push_back(t);
        input.streams.push_back(std::move(l));
    }
    return input;
}

} // namespace

int main(int argc, char** argv)
{
    const int messages = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int paints = argc > 2 ? std::atoi(argv[2]) : 2000;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const LadderInput input = LongCall(messages, 20);
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        LadderInput copy = input;
        const Clock::time_point start = Clock::now();
        const auto ladder = BuildCallFlow(std::move(copy));
        best = std::min(best, Ms(start));
    }
    std::printf("ladder: %zu messages, 20 streams: build %.1f ms (best of 5)\n", input.messages.size(), best);

    CallFlowWindow window(input);
    window.resize(1200, 800);
    CallFlowCanvas* canvas = window.Canvas();
    const QSize view = canvas->viewport()->size();
    QImage image(view, QImage::Format_RGB32);
    const int bottom = canvas->verticalScrollBar()->maximum();
    const Clock::time_point t = Clock::now();
    for (int i = 0; i < paints; ++i) {
        canvas->verticalScrollBar()->setValue(
            static_cast<int>(static_cast<long long>(bottom) * i / std::max(1, paints - 1)));
        canvas->horizontalScrollBar()->setValue((i * 37) % std::max(1, canvas->horizontalScrollBar()->maximum() + 1));
        QPainter painter(&image);
        canvas->PaintArea(&painter, view);
    }
    const double paint = Ms(t) / paints;
    std::printf("paint while scrolling %.3f ms (%d paints over %d pixels)\n", paint, paints, bottom);
    std::printf("callflow: %.3f\n", paint);
    return 0;
}
