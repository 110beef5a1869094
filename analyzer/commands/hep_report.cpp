#include "commands/hep_report.h"

#include <QEventLoop>
#include <QTimer>

#include <mutex>

#include "capture/headless_replay.h"
#include "capture/hep/hep_frame.h"
#include "capture/hep/hep_listener.h"
#include "capture/packet_process.h"
#include "capture/rtpktdispatcher.h"

namespace AnalyzerProject {

int WriteHepReport(const std::string& source, const std::string& password, int seconds, uint64_t storeLimit,
                   std::span<const PageModule> modules, const PagesSetup& setup, std::FILE* out, std::FILE* err)
{
    HepListenerOptions options;
    if (!ParseHepSourceName(source, options)) {
        std::fprintf(err, "analyzer: not a HEP source (hep://ADDRESS:PORT or hep+tcp://ADDRESS:PORT): %s\n",
                     source.c_str());
        return 1;
    }
    options.password = password;
    std::mutex storeLock;
    CPacketCapture session;
    session.SetLock(&storeLock);
    session.AddInterface(source, nullptr);
    session.OpenMade(kHepLinkType);
    session.SetStoreLimit(storeLimit);
    AnalysisPages pages(modules);
    pages.SetSession(&session);
    if (setup)
        setup(pages);
    pages.ResetPages();

    HepListener listener;
    std::string error;
    if (!listener.Start(options, [&session](QvrPacket* p) { session.StoreMade(p, 0); }, &error)) {
        std::fprintf(err, "analyzer: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(err, "analyzer: listening on %s\n", source.c_str());
    std::fflush(err);
    {
        // Live until the time is up, then the dispatcher catches up with the store and ends.
        CRealTimePacketDispatcher dispatcher(&session, &pages, 0, 100, 0, true);
        QEventLoop loop;
        QObject::connect(&dispatcher, &QThread::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(seconds * 1000, &loop, [&] {
            listener.Stop();
            dispatcher.SetCountdown(kReplayCountdown);
        });
        dispatcher.Resume();
        loop.exec();
        dispatcher.WaitFor();
    }
    listener.Stop();
    pages.SetDeliveryEnded(true);
    const HepCounters counters = listener.Counters();
    std::fprintf(out,
                 "[Capture]\nsource\t%s\npackets\t%u\nmisses\t0\nHEP packets\t%llu\nHEP errors\t%llu\n"
                 "dropped at the store limit\t%llu\n",
                 source.c_str(), session.PacketCount(), static_cast<unsigned long long>(counters.received),
                 static_cast<unsigned long long>(counters.errors),
                 static_cast<unsigned long long>(session.DroppedAtLimit()));
    pages.WriteReport(out);
    return std::fflush(out) == 0 ? 0 : 1;
}

} // namespace AnalyzerProject
