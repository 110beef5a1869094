// An RTP packet built in code, for the tests that feed streams to the pages and players.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture_file.h"

namespace testsupport {

// Version 2, no padding, extension or CSRC unless the caller edits it; the payload is
// `payload` bytes of `fill`.
inline Bytes Rtp(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, size_t payload, bool marker = false,
                 uint8_t fill = 0x55)
{
    Bytes b(12 + payload, fill);
    b[0] = 0x80;
    b[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | pt);
    b[2] = static_cast<uint8_t>(seq >> 8);
    b[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
        b[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    return b;
}

} // namespace testsupport
