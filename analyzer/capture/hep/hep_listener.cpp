#include "capture/hep/hep_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>
#include <vector>

#include "capture/hep/hep_codec.h"
#include "capture/hep/hep_frame.h"

namespace AnalyzerProject {

namespace {

constexpr size_t kMaxHep = 0xFFFF;   // HEP's total length is 16 bits
constexpr unsigned kUdpBatch = 32;   // datagrams read per system call
constexpr int kReceiveBuffer = 64 << 20; // about half a second of a fast agent

bool ParseAddress(const std::string& text, uint16_t port, sockaddr_storage& out, socklen_t& size)
{
    std::memset(&out, 0, sizeof out);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        size = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        size = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

void Now(int32_t& sec, int32_t& usec)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    sec = static_cast<int32_t>(now.tv_sec);
    usec = static_cast<int32_t>(now.tv_nsec / 1000);
}

void Close(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

HepListener::~HepListener() { Stop(); }

bool HepListener::Start(const HepListenerOptions& options, Sink sink, std::string* error)
{
    Stop();
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        Close(socket_);
        Close(wake_[0]);
        Close(wake_[1]);
        return false;
    };
    sockaddr_storage address{};
    socklen_t size = 0;
    if (!ParseAddress(options.address, options.port, address, size))
        return fail("not an IP address: " + options.address);
    options_ = options;
    sink_ = std::move(sink);
    socket_ = ::socket(address.ss_family, (options.tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        return fail(std::strerror(errno));
    const int one = 1;
    // TCP: bind again at once after a restart. Not for UDP, where it would let a second
    // collector share the port and split the traffic between them.
    if (options.tcp)
        setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!options.tcp) {
        // A burst waits in the kernel rather than being lost; beyond the system's maximum
        // only with the privilege to force it.
        if (setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0)
            setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
        setsockopt(socket_, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
    }
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0)
        return fail("cannot bind " + options.address + ":" + std::to_string(options.port) + ": " + std::strerror(errno));
    if (options.tcp && ::listen(socket_, 16) != 0)
        return fail(std::strerror(errno));
    sockaddr_storage bound{};
    socklen_t boundSize = sizeof bound;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &boundSize);
    boundPort_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                  : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(std::strerror(errno));
    stop_ = false;
    try {
        thread_ = std::thread([this] { options_.tcp ? RunTcp() : RunUdp(); });
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return true;
}

void HepListener::Stop()
{
    if (thread_.joinable()) {
        stop_.store(true, std::memory_order_release);
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
    Close(socket_);
    Close(wake_[0]);
    Close(wake_[1]);
}

HepCounters HepListener::Counters() const
{
    HepCounters c;
    c.received = received_.load(std::memory_order_relaxed);
    c.stored = stored_.load(std::memory_order_relaxed);
    c.errors = errors_.load(std::memory_order_relaxed);
    c.passwords = passwords_.load(std::memory_order_relaxed);
    c.peersRefused = peersRefused_.load(std::memory_order_relaxed);
    return c;
}

void HepListener::Take(const uint8_t* bytes, size_t size, int32_t sec, int32_t usec, HepFrameMaker& maker)
{
    received_.fetch_add(1, std::memory_order_relaxed);
    HepRecord record;
    const HepError error = ReadHepChecked({bytes, size}, options_.password, record);
    if (error != HepError::None || !maker.Make(record, sec, usec)) {
        errors_.fetch_add(1, std::memory_order_relaxed);
        if (error == HepError::Password)
            passwords_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (sink_)
        sink_(maker.Packet(), record);
    stored_.fetch_add(1, std::memory_order_relaxed);
}

void HepListener::RunUdp()
{
    // One buffer per datagram of a batch, each as large as a HEP packet may be.
    std::vector<uint8_t> buffers(kUdpBatch * kMaxHep);
    mmsghdr messages[kUdpBatch];
    iovec vectors[kUdpBatch];
    alignas(cmsghdr) char control[kUdpBatch][CMSG_SPACE(sizeof(uint32_t))];
    HepFrameMaker maker;
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stop_.load(std::memory_order_acquire)) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        // Everything waiting, a batch at a time, before going back to poll.
        for (;;) {
            for (unsigned k = 0; k < kUdpBatch; ++k) {
                vectors[k] = {buffers.data() + k * kMaxHep, kMaxHep};
                messages[k].msg_hdr = {};
                messages[k].msg_hdr.msg_iov = &vectors[k];
                messages[k].msg_hdr.msg_iovlen = 1;
                messages[k].msg_hdr.msg_control = control[k];
                messages[k].msg_hdr.msg_controllen = sizeof control[k];
                messages[k].msg_len = 0;
            }
            const int n = ::recvmmsg(socket_, messages, kUdpBatch, MSG_DONTWAIT, nullptr);
            if (n <= 0)
                break;
            int32_t sec = 0, usec = 0;
            Now(sec, usec);
            for (int k = 0; k < n; ++k) {
                for (cmsghdr* c = CMSG_FIRSTHDR(&messages[k].msg_hdr); c; c = CMSG_NXTHDR(&messages[k].msg_hdr, c))
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                        uint32_t drops = 0;
                        std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
                        kernelDrops_.store(drops, std::memory_order_relaxed);
                    }
                const size_t size = (messages[k].msg_hdr.msg_flags & MSG_TRUNC) ? kMaxHep + 1 : messages[k].msg_len;
                if (size > kMaxHep) { // larger than any HEP packet: not one
                    received_.fetch_add(1, std::memory_order_relaxed);
                    errors_.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                Take(buffers.data() + k * kMaxHep, size, sec, usec, maker);
            }
            if (stop_.load(std::memory_order_acquire))
                return;
        }
    }
}

void HepListener::RunTcp()
{
    struct Peer {
        int fd = -1;
        std::unique_ptr<uint8_t[]> buffer; // at most one packet: kMaxHep bytes
        size_t filled = 0;
        HepFrameMaker maker;
    };
    std::vector<std::unique_ptr<Peer>> peers;
    auto drop = [&](size_t i) {
        Close(peers[i]->fd);
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        peers_.store(static_cast<int>(peers.size()), std::memory_order_relaxed);
    };
    std::vector<pollfd> fds;
    while (!stop_.load(std::memory_order_acquire)) {
        fds.assign({{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}});
        for (const auto& p : peers)
            fds.push_back({p->fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        // Peers first (their indexes match `fds` from 2 on), from the last so that a drop
        // does not move the ones still to be read.
        for (size_t i = peers.size(); i-- > 0;) {
            if (!fds[i + 2].revents)
                continue;
            Peer& p = *peers[i];
            const ssize_t n = ::recv(p.fd, p.buffer.get() + p.filled, kMaxHep - p.filled, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                drop(i); // a packet left unfinished goes with its peer
                continue;
            }
            if (n < 0)
                continue;
            p.filled += static_cast<size_t>(n);
            int32_t sec = 0, usec = 0;
            Now(sec, usec);
            size_t at = 0;
            bool lost = false;
            while (p.filled - at >= kHepHeaderSize) {
                const size_t announced = HepAnnouncedLength({p.buffer.get() + at, p.filled - at});
                if (announced < kHepHeaderSize) { // the stream is no longer HEP
                    received_.fetch_add(1, std::memory_order_relaxed);
                    errors_.fetch_add(1, std::memory_order_relaxed);
                    lost = true;
                    break;
                }
                if (p.filled - at < announced)
                    break; // the rest of the packet is still to come
                Take(p.buffer.get() + at, announced, sec, usec, p.maker);
                at += announced;
            }
            if (lost) {
                drop(i);
                continue;
            }
            std::memmove(p.buffer.get(), p.buffer.get() + at, p.filled - at);
            p.filled -= at;
        }
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                if (static_cast<int>(peers.size()) >= options_.maxPeers) {
                    ::close(fd);
                    peersRefused_.fetch_add(1, std::memory_order_relaxed);
                } else {
                    auto p = std::make_unique<Peer>();
                    p->fd = fd;
                    p->buffer = std::make_unique<uint8_t[]>(kMaxHep);
                    peers.push_back(std::move(p));
                    peers_.store(static_cast<int>(peers.size()), std::memory_order_relaxed);
                }
            }
        }
    }
    while (!peers.empty())
        drop(peers.size() - 1);
}

bool IsHepSourceName(const std::string& name)
{
    return name.rfind("hep://", 0) == 0 || name.rfind("hep+tcp://", 0) == 0;
}

bool ParseHepSourceName(const std::string& name, HepListenerOptions& out)
{
    HepListenerOptions o = out;
    std::string rest;
    if (name.rfind("hep://", 0) == 0) {
        o.tcp = false;
        rest = name.substr(6);
    } else if (name.rfind("hep+tcp://", 0) == 0) {
        o.tcp = true;
        rest = name.substr(10);
    } else {
        return false;
    }
    std::string host, port;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos || rest.find(':') != colon)
            return false;
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(port);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (value > 0xFFFF || !ParseAddress(host, static_cast<uint16_t>(value), address, size))
        return false;
    o.address = host;
    o.port = static_cast<uint16_t>(value);
    out = o;
    return true;
}

std::string HepSourceName(const HepListenerOptions& options)
{
    const bool v6 = options.address.find(':') != std::string::npos;
    return std::string(options.tcp ? "hep+tcp://" : "hep://") + (v6 ? "[" : "") + options.address + (v6 ? "]" : "") +
           ":" + std::to_string(options.port);
}

} // namespace AnalyzerProject
