// Capture times of stored packets. The capture file's seconds field is unsigned 32-bit
// (times run to the year 2106, and captures after January 2038 exist); the record keeps
// its signed layout, so every time is formed through these.
#pragma once

#include <cstdint>

#include "quarvel.h"

namespace AnalyzerProject {

inline uint32_t CaptureSeconds(const QvrPacket& packet) { return static_cast<uint32_t>(packet.ts_sec); }

// Microseconds since 1970 of the capture time.
inline int64_t CaptureMicroseconds(const QvrPacket& packet)
{
    return static_cast<int64_t>(CaptureSeconds(packet)) * 1000000 + packet.ts_usec;
}

} // namespace AnalyzerProject
