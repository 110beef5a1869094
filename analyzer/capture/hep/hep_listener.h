// A HEP collector: a socket bound to the address it is given (UDP, or TCP with a bounded
// number of peers) and one thread that reads HEP packets from it, makes each one's frame
// and hands it to a sink. A packet that does not read (or lacks the password) is counted
// and no part of it reaches the sink.
//
// Memory is bounded whatever the peers send: UDP datagrams are read into a fixed set of
// buffers; a TCP peer holds one buffer of at most one HEP packet (64 KiB) however long it
// stalls mid-packet, and peers beyond the limit are closed as soon as they are accepted.
// A TCP peer whose stream stops being HEP (a wrong magic, a length below the header) is
// counted and closed, since the stream's framing is lost with it.
//
// Stop wakes the thread through a pipe and waits for its end, so once it returns the sink
// is not called any more.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <quarvel.h>

#include "capture/hep/hep_codec.h"

namespace AnalyzerProject {

struct HepListenerOptions {
    std::string address = "127.0.0.1"; // an IPv4 or IPv6 literal
    uint16_t port = 9060;               // 0: a free port (see Port)
    bool tcp = false;
    std::string password;               // when set, packets must carry it
    int maxPeers = 16;                  // TCP peers served at once
};

struct HepCounters {
    uint64_t received = 0;  // HEP packets read whole (datagrams, or records of a stream)
    uint64_t stored = 0;    // frames handed to the sink
    uint64_t errors = 0;    // packets refused, wrong passwords included
    uint64_t passwords = 0; // of those, for a missing or wrong password
    uint64_t peersRefused = 0; // TCP peers closed at once for the limit
};

class HepListener {
public:
    // Called on the listener's thread with each frame and the HEP packet it was made of
    // (agent ID, protocol type, ...); both are valid for the call.
    using Sink = std::function<void(QvrPacket*, const HepRecord&)>;

    HepListener() = default;
    HepListener(const HepListener&) = delete;
    HepListener& operator=(const HepListener&) = delete;
    ~HepListener();

    // Binds and starts reading. False, with the reason in `error`, when the address does
    // not parse or the socket cannot be bound; nothing is left running then.
    bool Start(const HepListenerOptions& options, Sink sink, std::string* error = nullptr);
    void Stop();
    bool Running() const { return thread_.joinable(); }
    // The port bound (the one chosen when the options asked for 0).
    uint16_t Port() const { return boundPort_; }
    HepCounters Counters() const;
    // TCP peers being served now.
    int Peers() const { return peers_.load(std::memory_order_relaxed); }
    // What the kernel dropped on the UDP socket for a full receive buffer (when it says).
    uint64_t KernelDrops() const { return kernelDrops_.load(std::memory_order_relaxed); }

private:
    void RunUdp();
    void RunTcp();
    // Reads, checks and hands over one packet that `bytes` starts with and fully holds.
    void Take(const uint8_t* bytes, size_t size, int32_t sec, int32_t usec, class HepFrameMaker& maker);

    HepListenerOptions options_;
    Sink sink_;
    int socket_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t boundPort_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> received_{0}, stored_{0}, errors_{0}, passwords_{0}, peersRefused_{0};
    std::atomic<uint64_t> kernelDrops_{0};
    std::atomic<int> peers_{0};
};

// "hep://ADDRESS:PORT" (UDP) or "hep+tcp://ADDRESS:PORT", an IPv6 address in brackets.
// False when `name` is not such a source.
bool ParseHepSourceName(const std::string& name, HepListenerOptions& out);
bool IsHepSourceName(const std::string& name);
std::string HepSourceName(const HepListenerOptions& options);

} // namespace AnalyzerProject
