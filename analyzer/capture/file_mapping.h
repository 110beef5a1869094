// A classic libpcap capture file mapped read-only, so that a session stores its frames
// where they lie instead of copying them. The capture library still reads the file (it
// decodes, filters and counts as always); for each frame it delivers, Locate finds the
// same record in the mapping by walking the record headers, and answers the frame's
// place there only when the record agrees with the delivered frame in every respect
// (time, length, bytes). Anything else (pcapng, a record the library changed on the way,
// a damaged header) answers null and the frame is copied.
//
// A file truncated while mapped would make a read of the vanished pages raise SIGBUS.
// Mapping privately does not prevent that, copying every frame is what mapping avoids,
// and a lease needs the file's owner and only delays a writer: instead one process-wide
// handler, installed with the first mapping, maps zero-filled pages over the rest of a
// mapping from the faulting page on and marks that mapping changed. The analysis then
// goes on over what it stored: frames that lay in the vanished range read as zeros, and
// Changed() tells the session. A fault outside every mapping is left to the handler that
// was there before (or the default action).
#pragma once

#include <quarvel.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace AnalyzerProject {

class FileMapping {
public:
    FileMapping() = default;
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    // Maps `path` when it is a classic libpcap file (either byte order, microsecond or
    // nanosecond times); false (nothing mapped) otherwise.
    bool Open(const std::string& path);
    bool IsOpen() const { return base_ != nullptr; }

    // The place in the mapping of the frame that the capture library delivered as
    // `packet`, which comes after the frames located before it (a filter may skip
    // records between them). Null when no record at or after the last one located agrees.
    // Called by the one thread that reads the file.
    const uint8_t* Locate(const QvrPacket& packet);

    // Frames located in the mapping so far, and their bytes.
    uint64_t LocatedFrames() const { return located_; }
    uint64_t LocatedBytes() const { return locatedBytes_; }
    size_t Size() const { return size_; }
    // True once part of the file vanished under the mapping (see above).
    bool Changed() const;

private:
    bool RecordAt(size_t at, uint32_t& sec, uint32_t& subsec, uint32_t& caplen) const;
    uint32_t Word(const uint8_t* p) const;

    const uint8_t* base_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0; // bytes mapped (size rounded up to pages)
    int slot_ = -1;     // in the fault handler's table
    bool swapped_ = false;
    bool nanoseconds_ = false;
    size_t next_ = 0; // offset of the first record not yet located
    uint32_t misses_ = 0;
    uint64_t located_ = 0;
    uint64_t locatedBytes_ = 0;
};

} // namespace AnalyzerProject
