// The analyzer as a HEP agent: frames offered by the capture threads whose payload is SIP
// (as the SIP page would take it) and, with the media switch, RTP and RTCP to the
// endpoints that SIP's SDP announced, are sent to a collector as HEP version 3 with their
// addresses, ports, protocol, capture time, the agent ID and the password.
//
// Offer never waits for the network: it makes the HEP packet and puts it into a bounded
// queue, or counts it as dropped when the queue is full. One thread of the sender sends
// the queue over UDP, or over TCP (connecting again after a failure, what it could not
// send counted as failed). Stop sends what is queued, then ends the thread; a TCP
// collector that cannot be reached then is not waited for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <quarvel.h>

namespace AnalyzerProject {

struct HepSenderOptions {
    std::string address = "127.0.0.1"; // the collector, an IPv4 or IPv6 literal
    uint16_t port = 9060;
    bool tcp = false;
    uint32_t agentId = 2002;
    std::string password; // sent in every packet when set
    bool media = false;   // RTP and RTCP of announced streams too
    size_t queueLimit = 16384; // packets waiting to be sent
};

struct HepSenderCounters {
    uint64_t queued = 0;  // frames taken for sending
    uint64_t sent = 0;    // HEP packets the network took
    uint64_t dropped = 0; // not queued: the queue was full
    uint64_t failed = 0;  // queued but not sent (no connection, a send error)
};

class HepSender {
public:
    // True when the payload is SIP as the SIP page would take it.
    using SipTest = std::function<bool(const uint8_t* payload, size_t length)>;

    HepSender() = default;
    HepSender(const HepSender&) = delete;
    HepSender& operator=(const HepSender&) = delete;
    ~HepSender();

    // Opens the socket (a TCP connection is made by the sending thread, so Start never
    // waits for a collector) and starts the thread. False with the reason in `error` when
    // the address does not parse or no socket can be had.
    bool Start(const HepSenderOptions& options, SipTest isSip, std::string* error = nullptr);
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // Any capture thread, any number at once: takes the frame when it is to be sent.
    void Offer(const QvrPacket& packet);
    // For a reader that may wait (a capture file, not a capture): returns once the queue
    // has room for another packet, or the sender stops.
    void WaitForRoom();
    HepSenderCounters Counters() const;

    static constexpr size_t kMaxAnnounced = 4096; // endpoints remembered from SDP

private:
    void Run();
    bool Connect();
    void Remember(const uint8_t* payload, size_t length);

    HepSenderOptions options_;
    SipTest isSip_;
    int socket_ = -1;
    bool connected_ = false; // the sending thread's
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable room_; // the queue was emptied
    std::deque<std::vector<uint8_t>> queue_; // under lock_
    bool stopping_ = false;                  // under lock_
    std::atomic<bool> abort_{false};         // connecting is given up
    // Announced media endpoints: address bytes and port (RTCP is the port above).
    std::set<std::string> announced_; // under lock_
    std::atomic<uint64_t> queued_{0}, sent_{0}, dropped_{0}, failed_{0};
};

} // namespace AnalyzerProject
