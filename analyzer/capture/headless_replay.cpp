#include "capture/headless_replay.h"

#include <QEventLoop>

#include "capture/rtpktdispatcher.h"

namespace AnalyzerProject {

ReplayOutcome HeadlessReplay::Run(const std::string& fileName, PacketTarget& target, int intervalMs,
                                  const char* filter)
{
    ReplayOutcome outcome;
    if (!session_.Open(fileName.c_str(), filter))
        return outcome;
    outcome.opened = true;

    target.ResetPages();
    CRealTimePacketDispatcher dispatcher(&session_, &target, 0, intervalMs, kReplayCountdown, true);
    QEventLoop loop;
    QObject::connect(&dispatcher, &QThread::finished, &loop, &QEventLoop::quit);
    dispatcher.Resume();
    loop.exec();
    dispatcher.WaitFor();
    outcome.delivered = dispatcher.NextIndex();
    outcome.stored = session_.PacketCount();
    outcome.missCount = session_.MissCount();
    outcome.damaged = !session_.IsReading() && session_.FileDamaged();
    return outcome;
}

std::string DamagedFileText(const std::string& fileName, uint32_t packets)
{
    if (packets == 0)
        return fileName + " is damaged at its first packet; no packets are shown";
    return fileName + " is damaged after " + std::to_string(packets) + (packets == 1 ? " packet; it is shown"
                                                                                       : " packets; those are shown");
}

std::string ChangedFileText(const std::string& fileName)
{
    return fileName + " was cut short or changed on disk while it was open; the packets read from it are kept, and "
                      "the bytes of those no longer in it read as zeros";
}

} // namespace AnalyzerProject
