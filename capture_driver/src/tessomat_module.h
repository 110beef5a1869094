// The Tessomat module record, shared by the files of the driver.
#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <string>
#include <thread>

#include "handler_list.h"
#include "tessomat.h"

struct Tessomat {
    pcap_t* source = nullptr;
    char* sourceName = nullptr;
    int32_t linkType = 0;
    bool offline = false;                 // a "file://" source
    std::atomic<bool> dispatching{false}; // read by the capture thread before every read
    std::atomic<bool> readingOffline{false}; // an offline read runs (on some caller's thread)
    bool filterCompiled = false;
    TsmTime frameTime{0, 0};
    // Lengths of the frame being delivered: the captured length, which handlers receive,
    // and right behind it the length on the wire (see tessomat::kWireLengthWord).
    uint32_t frameLengths[2]{0, 0};
    std::thread* thread = nullptr;
    bpf_program filterProgram{};
    corvane::HandlerList<TsmHandler> handlers;
    pcap_dumper_t* dumpFile = nullptr;
    TsmEndHandler endHandler = nullptr; // changed only while idle
    void* endUser = nullptr;
    bool sourceClosed = false;          // `source` is a dead handle of the same link type
};

namespace tessomat {

constexpr int kSnapLength = 65535;

// Handlers receive a pointer to the captured length, the number of bytes at the frame. It
// points into a pair of words whose second one (this index) holds the frame's length on
// the wire: the dispatch library, whose decoder is the one handler we install, judges the
// length fields of a frame cut short by the snapshot length against that length, and
// never reads beyond the captured bytes.
constexpr int kWireLengthWord = 1;
constexpr int kReadTimeoutMs = 1000;

// Frame entry given to the capture library: records the timestamp and walks the handlers.
void frameEntry(u_char* user, const pcap_pkthdr* header, const u_char* bytes);

// The calling thread's last failure text (TsmGetLastError); "" clears it.
void setLastError(const char* text);
const std::string& lastError();

} // namespace tessomat
