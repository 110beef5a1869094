// A capture file in the pcapng format for packets that came from sources of different link
// types: one interface description per source, and every packet on its own source's
// interface, so that each frame is decoded with its own link layer when it is read back.
// Every write is checked; the first failure stays and its system error number is kept.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "quarvel.h"

namespace AnalyzerProject {

class PcapngWriter {
public:
    PcapngWriter() = default;
    ~PcapngWriter(); // closes the file if Close() did not
    PcapngWriter(const PcapngWriter&) = delete;
    PcapngWriter& operator=(const PcapngWriter&) = delete;

    // Creates the file and writes its section header; false with Error() set on failure.
    bool Open(const char* path);
    // Describes the next interface (numbered from 0 in the order added): its link type
    // (libpcap's DLT value) and its name.
    bool AddInterface(int32_t linkType, const std::string& name);
    // One packet on interface `interface`, with its capture time in microseconds.
    bool Write(uint32_t interface, const QvrPacket& packet);
    // Flushes, syncs and closes: false when any step (or an earlier write) failed.
    bool Close();
    int Error() const { return error_; }

private:
    bool Put(const void* bytes, size_t size);
    bool Fail();

    std::FILE* file_ = nullptr;
    uint32_t interfaces_ = 0;
    int error_ = 0;
};

} // namespace AnalyzerProject
