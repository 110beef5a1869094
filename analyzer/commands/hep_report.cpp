#include "commands/hep_report.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <mutex>
#include <thread>

#include "capture/headless_replay.h"
#include "capture/hep/hep_frame.h"
#include "capture/hep/hep_listener.h"
#include "capture/hep/hep_sender.h"
#include "capture/packet_process.h"
#include "capture/quarvel_handles.h"
#include "capture/rtpktdispatcher.h"
#include "sip/sip_parse.h"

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
    if (!listener.Start(options, [&session](QvrPacket* p, const HepRecord& r) {
            if (r.hasAgent)
                session.StoreMade(p, 0, r.agentId);
            else
                session.StoreMade(p, 0);
        }, &error)) {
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

namespace AnalyzerProject {

int SendAsHep(const std::string& source, const std::string& collector, uint32_t agentId, const std::string& password,
              bool media, int seconds, std::FILE* out, std::FILE* err)
{
    HepListenerOptions where;
    if (!ParseHepSourceName(collector, where)) {
        std::fprintf(err, "analyzer: not a HEP collector (hep://ADDRESS:PORT or hep+tcp://ADDRESS:PORT): %s\n",
                     collector.c_str());
        return 1;
    }
    HepSenderOptions options;
    options.address = where.address;
    options.port = where.port;
    options.tcp = where.tcp;
    options.agentId = agentId;
    options.password = password;
    options.media = media;
    HepSender sender;
    std::string error;
    if (!sender.Start(options, IsSipPayload, &error)) {
        std::fprintf(err, "analyzer: %s\n", error.c_str());
        return 1;
    }
    if (seconds <= 0) { // a capture file: every packet, the reader waiting for the sender
        const QuarvelModule module = OpenModule(("file://" + source).c_str(), 0, nullptr);
        auto offer = [](QvrPacket* packet, void* user) -> int32_t {
            auto* s = static_cast<HepSender*>(user);
            s->WaitForRoom();
            s->Offer(*packet);
            return 0;
        };
        if (!module || QvrRegisterHandler(module.get(), offer, &sender) != QVR_OK) {
            std::fprintf(err, "analyzer: not a capture file this program can read: %s\n", source.c_str());
            return 1;
        }
        QvrStartDispatchOfflinePacket(module.get());
    } else { // an interface: captured for `seconds`, the store kept small
        std::mutex storeLock;
        CPacketCapture session;
        session.SetLock(&storeLock);
        session.AddInterface(source, nullptr);
        session.SetStoreLimit(16 * 1024 * 1024);
        session.liveTap = [&sender](const QvrPacket& p) { sender.Offer(p); };
        if (!session.Open(nullptr, nullptr) || !session.StartCapture(false)) {
            std::fprintf(err, "analyzer: cannot capture on %s\n", source.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        session.StopCapture();
    }
    sender.Stop();
    const HepSenderCounters c = sender.Counters();
    std::fprintf(out, "HEP sent\t%llu\nHEP dropped\t%llu\nHEP failed\t%llu\n", static_cast<unsigned long long>(c.sent),
                 static_cast<unsigned long long>(c.dropped), static_cast<unsigned long long>(c.failed));
    if (c.failed != 0)
        std::fprintf(err, "analyzer: %llu HEP packets could not be sent to %s\n",
                     static_cast<unsigned long long>(c.failed), collector.c_str());
    return std::fflush(out) == 0 && c.failed == 0 ? 0 : 1;
}

} // namespace AnalyzerProject
