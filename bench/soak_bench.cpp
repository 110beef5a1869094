// A live capture left running: the program's capture session on lo, with its dispatcher
// delivering to the standard pages, fed by a local UDP sender at a fixed rate (RTP-sized
// datagrams to one port, the session filtered on it). Reports what the kernel dropped
// (pcap_stats of the source), the packets stored and the store's size, the resident
// memory per stored packet (/proc/self/statm before the capture and at its end), and the
// longest stall of the UI thread's event loop: a 10 ms timer measures how late each of
// its ticks comes while the hand-over runs the pages on that thread.
//
// SOAK_SECONDS (default 60) and SOAK_RATE (packets a second, default 20000) change the run;
// both are bounded, and nothing leaves the loopback interface. Needs root (live capture).
// Last line: "soak: <resident bytes per stored packet>".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "controller/analysis_controller.h"
#include "pages/page_table.h"
#include "quarvel_module.h"
#include "tessomat_module.h"

using namespace AnalyzerProject;
using namespace benchsupport;
using Clock = std::chrono::steady_clock;

namespace {

long EnvNumber(const char* name, long fallback, long low, long high)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < low || value > high) {
        std::fprintf(stderr, "soak: %s must be a number from %ld to %ld\n", name, low, high);
        std::exit(2);
    }
    return value;
}

// A socket bound on 127.0.0.1 that the datagrams go to (so that no port-unreachable
// answers join the traffic); what it receives is read and thrown away.
struct Sink {
    int fd = -1;
    uint16_t port = 0;
    std::atomic<bool> running{true};
    std::thread drain;

    Sink()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("soak: sink");
            std::exit(1);
        }
        port = ntohs(address.sin_port);
        timeval wait{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        drain = std::thread([this] {
            char buffer[2048];
            while (running.load(std::memory_order_relaxed))
                (void)recv(fd, buffer, sizeof buffer, 0);
        });
    }
    ~Sink()
    {
        running = false;
        drain.join();
        close(fd);
    }
};

// Sends RTP-sized datagrams (12-byte header, 160 bytes of G.711 payload) to `port` at
// `rate` a second until `stop`, keeping to the rate over the whole run rather than per
// gap. Answers how many it sent.
uint64_t Send(uint16_t port, long rate, const std::atomic<bool>& stop)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    uint8_t datagram[172] = {0x80, 0x00};
    std::memset(datagram + 12, 0xFF, 160);
    const uint32_t ssrc = htonl(0x50AC0001);
    std::memcpy(datagram + 8, &ssrc, 4);
    uint64_t sent = 0;
    const Clock::time_point begin = Clock::now();
    while (!stop.load(std::memory_order_relaxed)) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        const uint64_t due = static_cast<uint64_t>(elapsed * rate);
        for (; sent < due; ++sent) {
            const uint16_t sequence = htons(static_cast<uint16_t>(sent));
            const uint32_t timestamp = htonl(static_cast<uint32_t>(sent * 160));
            std::memcpy(datagram + 2, &sequence, 2);
            std::memcpy(datagram + 4, &timestamp, 4);
            (void)sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    close(fd);
    return sent;
}

} // namespace

int main(int argc, char** argv)
{
    const long seconds = EnvNumber("SOAK_SECONDS", 60, 1, 3600);
    const long rate = EnvNumber("SOAK_RATE", 20000, 1, 200000);
    if (geteuid() != 0) {
        std::fprintf(stderr, "soak: live capture on lo needs root\n");
        return 1;
    }
    TuneChild(); // the allocator settings the analyzer runs with
    QCoreApplication app(argc, argv);

    Sink sink;
    AnalysisPages pages(StandardPageModules());
    AnalysisController controller(pages);
    CPacketCapture& session = controller.Capture();
    session.AddInterface("lo", nullptr);
    if (!controller.Open(nullptr) || !session.SetInterfaceFilter(0, "udp dst port " + std::to_string(sink.port))) {
        std::fprintf(stderr, "soak: cannot open lo\n");
        return 1;
    }
    const long residentBefore = ResidentBytes();
    if (!controller.StartCapture()) {
        std::fprintf(stderr, "soak: cannot start the capture on lo\n");
        return 1;
    }

    // The UI thread's tick: how late it comes is how long the loop was held.
    Clock::duration longestStall{};
    Clock::time_point lastTick = Clock::now();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longestStall = std::max(longestStall, now - lastTick - std::chrono::milliseconds(10));
        lastTick = now;
    });
    tick.start(10);

    std::atomic<bool> stopSending{false};
    uint64_t sent = 0;
    std::thread sender([&] { sent = Send(sink.port, rate, stopSending); });
    QTimer::singleShot(std::chrono::seconds(seconds), &app, [&] {
        stopSending = true;
        sender.join();
        // What is still in the kernel's buffer reaches the store; then the capture ends.
        QTimer::singleShot(1500, &app, &QCoreApplication::quit);
    });
    app.exec();
    tick.stop();
    const long residentAfter = ResidentBytes();
    controller.StopCapture(); // the capture thread has ended: its handle can be asked

    pcap_stat stats{};
    const Quarvel* module = session.SourceModule(0);
    const bool haveStats = module && module->driver && pcap_stats(module->driver->source, &stats) == 0;
    const uint32_t stored = session.PacketCount();
    const uint64_t delivered = pages.PageCount() > 0 ? pages.Page(0).Delivered() : 0;
    const double perPacket = stored ? static_cast<double>(residentAfter - residentBefore) / stored : 0.0;

    std::printf("soak: %ld packets/s for %ld s on lo, the standard pages fed by the dispatcher\n", rate, seconds);
    std::printf("sent: %llu datagrams\n", static_cast<unsigned long long>(sent));
    if (haveStats)
        // On lo the kernel counts every datagram twice (as sent and as received); libpcap
        // keeps the received one.
        std::printf("kernel: %u received (both directions of lo), %u dropped, %u dropped by the interface\n",
                    stats.ps_recv, stats.ps_drop, stats.ps_ifdrop);
    else
        std::printf("kernel: no statistics from the source\n");
    std::printf("stored: %u packets, %llu bytes in the store (%.1f per packet)\n", stored,
                static_cast<unsigned long long>(session.StoredBytes()),
                stored ? static_cast<double>(session.StoredBytes()) / stored : 0.0);
    std::printf("delivered to the pages: %llu packets; sent but not stored: %lld\n",
                static_cast<unsigned long long>(delivered), static_cast<long long>(sent) - static_cast<long long>(stored));
    std::printf("resident: %.1f MB before, %.1f MB at the end, %.1f bytes per stored packet\n",
                residentBefore / 1048576.0, residentAfter / 1048576.0, perPacket);
    std::printf("longest UI stall: %.1f ms\n", std::chrono::duration<double, std::milli>(longestStall).count());
    std::printf("soak: %.1f\n", perPacket);
    return 0;
}
