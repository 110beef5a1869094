// What the real-time dispatcher hands stored packets to: the pages of one analysis (see
// pages/analysis_target.h), or a test's or tool's stand-in. Both calls run on the thread
// that owns the target (the user-interface thread).
#pragma once

#include "quarvel.h"

namespace AnalyzerProject {

class PacketTarget {
public:
    virtual ~PacketTarget() = default;
    // One stored packet, in store order; it stays valid until the store is cleared.
    virtual void DeliverPacket(const QvrPacket& packet) = 0;
    // Empties every page before a new replay or capture.
    virtual void ResetPages() = 0;
};

} // namespace AnalyzerProject
