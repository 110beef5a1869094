// Opening a large capture file in the program's window (offscreen): the time from the open
// command until the last stored packet has reached all four pages, against the keeping
// pcap_loop floor of the same round; then sorting the packet list by Source; the longest
// stall of the user-interface event loop through both (a 5 ms heartbeat timer; with
// CORVANE_BENCH_STALLS set, every stall over 50 ms is printed); and the resident memory per
// packet beyond the frame bytes with every page populated.
// Last lines: "gui-stall: <ms>" and "gui-open: <time / floor>".
#include <QApplication>
#include <QElapsedTimer>
#include <QMdiSubWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>

#include "packetviewer/page/page_packetviewer.h"
#include "ui/analysisform.h"
#include "bench_support.h"
#include "ui/mainform.h"
#include "viewkit/message_box.h"

using namespace AnalyzerProject;
using namespace benchsupport;

namespace {

// With CORVANE_BENCH_STALLS set, every event handled for more than 30 ms is printed with
// its receiver, so a stall names its handler.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!probe_ || depth_ > 0)
            return QApplication::notify(receiver, event);
        ++depth_;
        QElapsedTimer took;
        took.start();
        const int type = event->type();
        const char* className = receiver->metaObject()->className();
        const QObject* parent = receiver->parent();
        const QString parentName = parent ? QString::fromLatin1(parent->metaObject()->className()) : QString();
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const double ms = took.nsecsElapsed() / 1e6;
        if (ms > threshold_)
            std::fprintf(stderr, "handler %.0f ms ending at %.0f ms: event %d to %s (in %s)\n", ms,
                         since_.nsecsElapsed() / 1e6, type, className, qPrintable(parentName));
        return handled;
    }

private:
    const bool probe_ = qEnvironmentVariableIsSet("CORVANE_BENCH_STALLS");
    const double threshold_ = qEnvironmentVariableIntValue("CORVANE_BENCH_STALLS") > 1
                                  ? qEnvironmentVariableIntValue("CORVANE_BENCH_STALLS")
                                  : 30;
    int depth_ = 0;
    QElapsedTimer since_ = [] { QElapsedTimer t; t.start(); return t; }();
};

struct GuiRun {
    double seconds;
    double longestStallMs;
    double openingMs; // the opening command itself, on the event loop's thread
    double stallAtMs; // when the longest stall ended, from the opening
    double sortSeconds;
    double bytesPerPacket;
    uint64_t delivered;
    bool complete;
};

GuiRun openInWindow(const char* path, size_t expected)
{
    int argc = 1;
    char name[] = "gui_open_bench";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApplication app(argc, argv);
    SetMessageInterceptor([](const MessageRecord&) {}); // the help file check
    TForm1 main;
    main.show();
    const long before = ResidentBytes();

    GuiRun run{};
    QElapsedTimer clock, sinceBeat, sortClock;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const double gap = sinceBeat.nsecsElapsed() / 1e6;
        if (gap > 30 && qEnvironmentVariableIsSet("CORVANE_BENCH_STALLS"))
            std::fprintf(stderr, "stall %.0f ms ending at %.0f ms\n", gap, clock.nsecsElapsed() / 1e6);
        if (gap > run.longestStallMs) {
            run.longestStallMs = gap;
            run.stallAtMs = clock.nsecsElapsed() / 1e6;
        }
        sinceBeat.restart();
    });

    TAnalysisForm* window = nullptr;
    uint64_t delivered = 0;
    const auto finish = [&] {
        heartbeat.stop(); // what follows is the measurement's own work
        run.delivered = window->PagePackets(3);
        if (window->PageView<PacketViewerPage>()->Model()->rowCount() != static_cast<int>(run.delivered))
            run.delivered = 0; // the list must hold every packet
        run.complete = window->Capture().PacketCount() == run.delivered && run.delivered == expected;
        const double resident = ResidentBytes() - before;
        uint64_t frameBytes = 0;
        for (uint32_t i = 0; i < window->Capture().PacketCount(); ++i)
            frameBytes += window->Capture().GetPacket(i)->length;
        run.bytesPerPacket = (resident - frameBytes) / std::max<double>(1, run.delivered);
        app.quit();
    };
    // The sort's end shows in the model: its rows come back in the new order.
    QTimer sortWatch;
    sortWatch.setInterval(5);
    QObject::connect(&sortWatch, &QTimer::timeout, [&] {
        if (window->PageView<PacketViewerPage>()->Model()->Sorting())
            return;
        run.sortSeconds = sortClock.nsecsElapsed() / 1e9;
        sortWatch.stop();
        // The sorted order was put in place on this thread: a stall it made counts too,
        // though this timer may have fired before the heartbeat saw it.
        const double gap = sinceBeat.nsecsElapsed() / 1e6;
        if (gap > run.longestStallMs) {
            run.longestStallMs = gap;
            run.stallAtMs = clock.nsecsElapsed() / 1e6;
        }
        finish();
    });
    clock.start();
    sinceBeat.start();
    heartbeat.start();
    QElapsedTimer opening;
    opening.start();
    main.OpenCaptureFile(path);
    run.openingMs = opening.nsecsElapsed() / 1e6;
    // The window exists once the open command returns; its pages are fed only from the
    // event loop, so the hook sees every delivery.
    const auto windows = main.MdiArea()->subWindowList();
    window = windows.isEmpty() ? nullptr : qobject_cast<TAnalysisForm*>(windows.front());
    if (!window)
        return run;
    window->Pages().afterDelivery = [&](const QvrPacket&) {
        if (++delivered != expected)
            return;
        run.seconds = clock.nsecsElapsed() / 1e9;
        window->Pages().afterDelivery = nullptr;
        // Sort once the hand-over in progress has returned.
        QTimer::singleShot(0, window, [&] {
            sortClock.start();
            window->PageView<PacketViewerPage>()->m_pv_TListView_ListPktColumnClick(2);
            sortWatch.start();
        });
    };
    app.exec();
    return run;
}

// "a million", "10 million", "500 thousand": the size of the sorted list, as read.
std::string RowsInWords(uint64_t rows)
{
    const double millions = rows / 1e6;
    char words[48];
    if (millions >= 0.95 && millions < 1.5)
        return "a million";
    if (millions >= 1.5)
        std::snprintf(words, sizeof words, "%.0f million", millions);
    else if (rows >= 1000)
        std::snprintf(words, sizeof words, "%.0f thousand", rows / 1e3);
    else
        std::snprintf(words, sizeof words, "%llu", static_cast<unsigned long long>(rows));
    return words;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: gui_open_bench CAPTURE.pcap [rounds]\n");
        return 2;
    }
    const char* path = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    struct Floor {
        double seconds;
        size_t frames;
    };
    Floor warm = InChild<Floor>([path] { Floor f{}; f.seconds = KeepingLoop(path, 0, f.frames); return f; });
    const size_t frames = warm.frames;
    double worstRatio = 0, worstStall = 0;
    GuiRun best{};
    double bestFloor = 1;
    best.seconds = 1e9; // a ratio no round can beat
    for (int i = 0; i < rounds; ++i) {
        const double floor = InChild<Floor>([path] { Floor f{}; f.seconds = KeepingLoop(path, 0, f.frames); return f; }).seconds;
        const GuiRun run = InChild<GuiRun>([path, frames] { return openInWindow(path, frames); });
        if (!run.complete) {
            std::fprintf(stderr, "gui-open: the window did not show the whole file\n");
            return 1;
        }
        std::printf("round %d: floor %.3f s, delivered to every page after %.3f s (%.2f), stall %.1f ms\n", i + 1,
                    floor, run.seconds, run.seconds / floor, run.longestStallMs);
        worstStall = std::max(worstStall, run.longestStallMs);
        worstRatio = std::max(worstRatio, run.seconds / floor);
        if (run.seconds / floor < best.seconds / bestFloor) {
            best = run;
            bestFloor = floor;
        }
    }
    std::printf("packets:                         %llu delivered to every page\n",
                static_cast<unsigned long long>(best.delivered));
    std::printf("open until the last packet is on every page: %.3f s against a floor of %.3f s (best of %d; worst "
                "ratio %.2f)\n",
                best.seconds, bestFloor, rounds, worstRatio);
    const std::string sortLabel = "sort " + RowsInWords(best.delivered) + " rows by Source:";
    std::printf("%-32s %.3f s\n", sortLabel.c_str(), best.sortSeconds);
    std::printf("longest event-loop stall:        %.1f ms (worst of %d; in the best run %.1f ms, ending %.0f ms after "
                "the opening, which itself took %.1f ms)\n",
                worstStall, rounds, best.longestStallMs, best.stallAtMs, best.openingMs);
    std::printf("resident with every page populated: %.0f bytes per packet beyond the frame bytes\n",
                best.bytesPerPacket);
    std::printf("gui-stall: %.1f\n", worstStall);
    std::printf("gui-open: %.2f\n", best.seconds / bestFloor);
    return 0;
}
