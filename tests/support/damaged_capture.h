// Capture files that end in a damaged record: a number of whole UDP packets, then a record
// that cannot be read, and after it a whole record that is never reached.
#pragma once

#include <cstdint>
#include <string>

#include "capture_file.h"
#include "frame_builder.h"

namespace testsupport {

enum class Damage {
    CutInFrame,        // the file ends inside a record's frame bytes
    CutInRecordHeader, // the file ends inside a record header
    InsaneLength,      // a record whose captured length is beyond any sane size
};

inline Bytes damagedGoodFrame(int i)
{
    return udpFrame({10, 0, 0, 1}, 4000, {10, 0, 0, 2}, 5060, textBytes("packet " + std::to_string(i)));
}

inline Bytes recordHeaderBytes(uint32_t sec, uint32_t usec, uint32_t captured, uint32_t wire)
{
    const uint32_t header[4] = {sec, usec, captured, wire};
    const auto* b = reinterpret_cast<const uint8_t*>(header);
    return Bytes(b, b + sizeof header);
}

// `good` whole packets (packet i at second 1000 + i), then the damage.
inline void writeDamagedCapture(const std::string& path, int good, Damage damage)
{
    CaptureFileWriter writer(path);
    for (int i = 0; i < good; ++i)
        writer.add(damagedGoodFrame(i), static_cast<uint32_t>(1000 + i), 0);
    switch (damage) {
    case Damage::CutInFrame:
        writer.raw(recordHeaderBytes(2000, 0, 100, 100));
        writer.raw(filler(30));
        break;
    case Damage::CutInRecordHeader: {
        const Bytes header = recordHeaderBytes(2000, 0, 100, 100);
        writer.raw(Bytes(header.begin(), header.begin() + 7));
        break;
    }
    case Damage::InsaneLength:
        writer.raw(recordHeaderBytes(2000, 0, 0x7ffffff0u, 0x7ffffff0u));
        writer.raw(filler(64));
        writer.add(damagedGoodFrame(good), 2001, 0);
        break;
    }
}

} // namespace testsupport
