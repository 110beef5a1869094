// HEP collector throughput: the SIP and RTP frames of a capture (at most COUNT of them),
// made into HEP3 packets beforehand, are sent over UDP on loopback by a local sender to a
// collector that stores their frames into a session, as the program would. A first run
// sends as fast as it can; when the kernel dropped any, the next runs are paced a little
// below the rate that was stored, until one loses nothing. Prints the kernel's drop count
// per run, and ends with "hep: <HEP packets per second stored without loss>".
//   hep_bench CAPTURE [COUNT]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/hep/hep_codec.h"
#include "capture/hep/hep_frame.h"
#include "capture/hep/hep_listener.h"
#include "capture/packet_process.h"
#include "sip/sip_parse.h"
#include "stored_capture.h"

using namespace AnalyzerProject;
using Clock = std::chrono::steady_clock;

namespace {

// The HEP packet of a frame's UDP or TCP payload: SIP, or RTP by its version bits.
bool Encode(const QvrPacket& p, std::vector<uint8_t>& out)
{
    const HeaderNode *ip = nullptr, *transport = nullptr, *data = nullptr;
    for (const HeaderNode* n = p.head; n; n = n->next) {
        if (n->kind == HN_IPV4 || n->kind == HN_IPV6)
            ip = n, transport = data = nullptr;
        else if (n->kind == HN_UDP || n->kind == HN_TCP)
            transport = n;
        else if (n->kind == HN_UDP_DATA || n->kind == HN_TCP_DATA)
            data = n;
    }
    if (!ip || !transport || !data)
        return false;
    const uint8_t* payload = p.data + data->offset;
    HepRecord r;
    if (IsSipPayload(payload, data->length))
        r.protocolType = kHepTypeSip;
    else if (transport->kind == HN_UDP && data->length >= 12 && payload[0] >> 6 == 2)
        r.protocolType = kHepTypeRtp;
    else
        return false;
    const bool v6 = ip->kind == HN_IPV6;
    r.family = v6 ? kHepFamilyIpv6 : kHepFamilyIpv4;
    r.ipProtocol = transport->kind == HN_TCP ? 6 : 17;
    const uint8_t* h = p.data + ip->offset;
    std::copy_n(h + (v6 ? 8 : 12), v6 ? 16 : 4, r.source.begin());
    std::copy_n(h + (v6 ? 24 : 16), v6 ? 16 : 4, r.destination.begin());
    const uint8_t* t = p.data + transport->offset;
    r.sourcePort = static_cast<uint16_t>(t[0] << 8 | t[1]);
    r.destinationPort = static_cast<uint16_t>(t[2] << 8 | t[3]);
    r.hasTime = true;
    r.seconds = static_cast<uint32_t>(p.ts_sec);
    r.microseconds = static_cast<uint32_t>(p.ts_usec);
    r.hasAgent = true;
    r.agentId = 2002;
    r.payload = {payload, data->length};
    return WriteHep(r, out);
}

struct Outcome {
    double seconds = 0;
    uint64_t stored = 0;
    uint64_t drops = 0;
};

// One run: every packet sent (paced at `rate` per second, or as fast as it goes with 0),
// until the collector has taken all that the kernel passed on.
Outcome Run(const std::vector<std::vector<uint8_t>>& packets, double rate)
{
    std::mutex lock;
    CPacketCapture session;
    session.SetLock(&lock);
    HepListenerOptions options;
    options.port = 0;
    session.AddInterface(HepSourceName(options), nullptr);
    session.OpenMade(kHepLinkType);
    HepListener listener;
    std::atomic<uint64_t> lastAt{0};
    const auto start = Clock::now();
    std::string error;
    if (!listener.Start(options, [&](QvrPacket* p, const HepRecord& r) { session.StoreMade(p, 0, r.agentId); }, &error)) {
        std::fprintf(stderr, "hep_bench: %s\n", error.c_str());
        std::exit(1);
    }
    // Two senders, each its half in turns of a batch, since a loopback send carries the
    // kernel's delivery work too and one sender alone is slower than the collector.
    constexpr size_t kBatch = 64;
    constexpr unsigned kSenders = 2;
    const auto sendStart = Clock::now();
    auto send = [&](unsigned which) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(listener.Port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::vector<mmsghdr> messages(kBatch);
        std::vector<iovec> vectors(kBatch);
        for (size_t first = which * kBatch; first < packets.size(); first += kSenders * kBatch) {
            const size_t n = std::min(kBatch, packets.size() - first);
            if (rate > 0) {
                // Sleeping, not spinning: the collector needs the cores.
                const auto due = sendStart + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(static_cast<double>(first) / rate));
                std::this_thread::sleep_until(due);
            }
            for (size_t k = 0; k < n; ++k) {
                vectors[k] = {const_cast<uint8_t*>(packets[first + k].data()), packets[first + k].size()};
                messages[k] = {};
                messages[k].msg_hdr.msg_iov = &vectors[k];
                messages[k].msg_hdr.msg_iovlen = 1;
            }
            for (size_t done = 0; done < n;) {
                const int sent = ::sendmmsg(fd, messages.data() + done, static_cast<unsigned>(n - done), 0);
                if (sent > 0)
                    done += static_cast<size_t>(sent);
            }
        }
        ::close(fd);
    };
    std::vector<std::thread> senders;
    for (unsigned k = 0; k < kSenders; ++k)
        senders.emplace_back(send, k);
    for (std::thread& t : senders)
        t.join();
    // Done when what was stored and what the kernel dropped account for everything sent,
    // or when nothing more has come for a second.
    uint64_t seen = 0;
    auto lastChange = Clock::now();
    auto lastStore = Clock::now();
    for (;;) {
        const uint64_t stored = listener.Counters().stored;
        if (stored != seen) {
            seen = stored;
            lastChange = lastStore = Clock::now();
        }
        if (stored + listener.KernelDrops() >= packets.size() || Clock::now() - lastChange > std::chrono::seconds(1))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    listener.Stop();
    Outcome o;
    o.stored = session.PacketCount();
    o.drops = packets.size() - o.stored;
    o.seconds = std::chrono::duration<double>(lastStore - sendStart).count();
    (void)start;
    (void)lastAt;
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: hep_bench CAPTURE [COUNT]\n");
        return 2;
    }
    const size_t limit = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    SipParserStartup();
    std::vector<std::vector<uint8_t>> packets;
    {
        std::vector<PacketCopy> frames;
        if (!benchsupport::ReadStoredPackets(argv[1], frames)) {
            std::fprintf(stderr, "hep_bench: cannot read %s\n", argv[1]);
            return 1;
        }
        for (const PacketCopy& f : frames) {
            if (packets.size() >= limit)
                break;
            std::vector<uint8_t> bytes;
            if (Encode(*f, bytes))
                packets.push_back(std::move(bytes));
        }
    }
    std::printf("HEP packets to send: %zu (SIP and RTP of %s)\n", packets.size(), argv[1]);
    {
        // What the collector does per packet once it has it, without the sockets.
        std::mutex lock;
        CPacketCapture session;
        session.SetLock(&lock);
        session.AddInterface("hep://127.0.0.1:9", nullptr);
        session.OpenMade(kHepLinkType);
        HepFrameMaker maker;
        const auto begin = Clock::now();
        for (const auto& bytes : packets) {
            HepRecord r;
            if (ReadHep(bytes, r) == HepError::None && maker.Make(r, 0, 0))
                session.StoreMade(maker.Packet(), 0);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        std::printf("read, frame and store alone: %.0f packets/s\n", static_cast<double>(packets.size()) / seconds);
    }
    // Unpaced first; after a loss, paced runs search between the fastest rate that lost
    // nothing and the slowest that lost some, while the runs last.
    double rate = 0, best = 0, lo = 0, hi = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const Outcome o = Run(packets, rate);
        const double stored = o.seconds > 0 ? static_cast<double>(o.stored) / o.seconds : 0;
        std::printf("run %d: %s, %llu stored in %.3f s (%.0f/s), kernel drops %llu\n", attempt + 1,
                    rate > 0 ? ("paced at " + std::to_string(static_cast<long>(rate)) + "/s").c_str() : "unpaced",
                    static_cast<unsigned long long>(o.stored), o.seconds, stored,
                    static_cast<unsigned long long>(o.drops));
        std::fflush(stdout);
        if (rate == 0) {
            if (o.drops == 0) {
                best = stored; // as fast as it goes, without loss
                break;
            }
            rate = stored * 0.9;
            continue;
        }
        if (o.drops == 0) {
            best = std::max(best, stored);
            lo = rate;
        } else {
            hi = rate;
        }
        if (lo > 0 && hi > 0 && (hi - lo) < hi * 0.03)
            break;
        rate = lo > 0 && hi > 0 ? (lo + hi) / 2 : lo > 0 ? lo * 1.2 : rate * 0.85;
    }
    std::printf("hep: %.0f\n", best);
    return 0;
}
