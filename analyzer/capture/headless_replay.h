// Replays a capture file without any window: a session reads the file, and a dispatcher
// (countdown 5, as a file window replays) delivers every stored packet to a target on the
// calling thread, which runs an event loop until the dispatcher ends. The session stays
// open afterwards, since what the pages hold refers to its packets. The calling thread
// needs a QCoreApplication.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "capture/packet_target.h"
#include "capture/packet_process.h"

namespace AnalyzerProject {

struct ReplayOutcome {
    bool opened = false;
    uint32_t stored = 0;    // packets in the session's store at the end
    uint32_t delivered = 0; // packets the dispatcher handed to the target
    int32_t missCount = 0;  // frames the decoder dropped for lack of memory
    bool damaged = false;   // the file ends in a damaged record; `stored` were read before it
};

// The warning for a capture file that ends in a damaged record, after `packets` packets
// that were read and are shown.
std::string DamagedFileText(const std::string& fileName, uint32_t packets);

// The warning for a mapped capture file that lost bytes on disk while it was open: the
// packets stay, and those whose bytes were gone read as zeros.
std::string ChangedFileText(const std::string& fileName);

constexpr int kReplayCountdown = 5;

class HeadlessReplay {
public:
    HeadlessReplay() { session_.SetLock(&storeLock_); }

    ReplayOutcome Run(const std::string& fileName, PacketTarget& target, int intervalMs,
                      const char* filter = nullptr);
    const CPacketCapture& Session() const { return session_; }

private:
    std::mutex storeLock_;
    CPacketCapture session_;
};

} // namespace AnalyzerProject
