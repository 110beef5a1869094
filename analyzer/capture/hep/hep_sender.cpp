#include "capture/hep/hep_sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "capture/hep/hep_codec.h"

namespace AnalyzerProject {

namespace {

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

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

std::string Endpoint(const uint8_t* address, size_t size, uint16_t port)
{
    std::string key(reinterpret_cast<const char*>(address), size);
    key.push_back(static_cast<char>(port >> 8));
    key.push_back(static_cast<char>(port));
    return key;
}

} // namespace

HepSender::~HepSender() { Stop(); }

bool HepSender::Start(const HepSenderOptions& options, SipTest isSip, std::string* error)
{
    Stop();
    sockaddr_storage address{};
    socklen_t size = 0;
    if (!ParseAddress(options.address, options.port, address, size)) {
        if (error)
            *error = "not an IP address: " + options.address;
        return false;
    }
    options_ = options;
    isSip_ = std::move(isSip);
    connected_ = false;
    if (!options.tcp) {
        socket_ = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0) {
            if (error)
                *error = std::strerror(errno);
            if (socket_ >= 0)
                ::close(socket_);
            socket_ = -1;
            return false;
        }
        connected_ = true;
    }
    {
        std::lock_guard guard(lock_);
        stopping_ = false;
        abort_.store(false, std::memory_order_relaxed);
        queue_.clear();
        announced_.clear();
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        if (error)
            *error = e.what();
        if (socket_ >= 0)
            ::close(socket_);
        socket_ = -1;
        return false;
    }
    return true;
}

void HepSender::Stop()
{
    if (thread_.joinable()) {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        abort_.store(true, std::memory_order_release);
        room_.notify_all();
        wake_.notify_all();
        thread_.join();
    }
    if (socket_ >= 0)
        ::close(socket_);
    socket_ = -1;
    connected_ = false;
}

HepSenderCounters HepSender::Counters() const
{
    HepSenderCounters c;
    c.queued = queued_.load(std::memory_order_relaxed);
    c.sent = sent_.load(std::memory_order_relaxed);
    c.dropped = dropped_.load(std::memory_order_relaxed);
    c.failed = failed_.load(std::memory_order_relaxed);
    return c;
}

// Media endpoints of an SDP body: every "m=" line's port at the connection address that
// applies to it (its own "c=" line, else the session's).
void HepSender::Remember(const uint8_t* payload, size_t length)
{
    const std::string_view text(reinterpret_cast<const char*>(payload), length);
    const size_t body = text.find("\r\n\r\n");
    if (body == std::string_view::npos)
        return;
    std::string sessionAddress;
    struct Media {
        std::string address;
        uint16_t port;
    };
    std::vector<Media> media;
    for (size_t at = body + 4; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with("c=IN IP4 ") || line.starts_with("c=IN IP6 ")) {
            std::string host(line.substr(9));
            if (const size_t slash = host.find('/'); slash != std::string::npos)
                host.resize(slash);
            uint8_t bytes[16];
            const bool v6 = line[7] == '6';
            if (inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(), bytes) != 1)
                continue;
            std::string address(reinterpret_cast<const char*>(bytes), v6 ? 16 : 4);
            if (media.empty())
                sessionAddress = address;
            else
                media.back().address = address;
        } else if (line.starts_with("m=")) {
            const size_t space = line.find(' ');
            if (space == std::string_view::npos)
                continue;
            unsigned port = 0;
            size_t k = space + 1;
            for (; k < line.size() && line[k] >= '0' && line[k] <= '9' && port <= 0xFFFF; ++k)
                port = port * 10 + static_cast<unsigned>(line[k] - '0');
            if (k > space + 1 && port > 0 && port < 0xFFFF)
                media.push_back({sessionAddress, static_cast<uint16_t>(port)});
        }
    }
    std::lock_guard guard(lock_);
    for (const Media& m : media) {
        if (m.address.empty())
            continue;
        if (announced_.size() >= kMaxAnnounced)
            announced_.clear(); // start again rather than grow
        announced_.insert(Endpoint(reinterpret_cast<const uint8_t*>(m.address.data()), m.address.size(), m.port));
    }
}

void HepSender::Offer(const QvrPacket& p)
{
    // The innermost network header, its transport header and that one's payload.
    const HeaderNode *ip = nullptr, *transport = nullptr, *data = nullptr;
    for (const HeaderNode* n = p.head; n; n = n->next) {
        switch (n->kind) {
        case HN_IPV4:
        case HN_IPV6:
            ip = n;
            transport = data = nullptr;
            break;
        case HN_UDP:
        case HN_TCP:
            transport = n;
            break;
        case HN_UDP_DATA:
        case HN_TCP_DATA:
            data = n;
            break;
        default:
            break;
        }
    }
    if (!ip || !transport || !data || transport->length < 4 || data->length == 0)
        return;
    const bool v6 = ip->kind == HN_IPV6;
    if (ip->length < (v6 ? 40u : 20u))
        return;
    HepRecord r;
    r.family = v6 ? kHepFamilyIpv6 : kHepFamilyIpv4;
    r.ipProtocol = transport->kind == HN_TCP ? 6 : 17;
    const size_t addressSize = v6 ? 16 : 4;
    const uint8_t* header = p.data + ip->offset;
    std::memcpy(r.source.data(), header + (v6 ? 8 : 12), addressSize);
    std::memcpy(r.destination.data(), header + (v6 ? 24 : 16), addressSize);
    r.sourcePort = Be16(p.data + transport->offset);
    r.destinationPort = Be16(p.data + transport->offset + 2);
    r.payload = {p.data + data->offset, data->length};
    if (isSip_ && isSip_(r.payload.data(), r.payload.size())) {
        r.protocolType = kHepTypeSip;
        if (options_.media)
            Remember(r.payload.data(), r.payload.size());
    } else if (options_.media && r.ipProtocol == 17) {
        std::lock_guard guard(lock_);
        if (announced_.count(Endpoint(r.destination.data(), addressSize, r.destinationPort)))
            r.protocolType = kHepTypeRtp;
        else if (r.destinationPort > 0 &&
                 announced_.count(Endpoint(r.destination.data(), addressSize, r.destinationPort - 1)))
            r.protocolType = kHepTypeRtcp;
        else
            return;
    } else {
        return;
    }
    r.hasTime = true;
    r.seconds = static_cast<uint32_t>(p.ts_sec);
    r.microseconds = static_cast<uint32_t>(p.ts_usec);
    r.hasAgent = true;
    r.agentId = options_.agentId;
    if (!options_.password.empty()) {
        r.hasPassword = true;
        r.password = options_.password;
    }
    std::vector<uint8_t> bytes;
    if (!WriteHep(r, bytes)) {
        failed_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    {
        std::lock_guard guard(lock_);
        if (queue_.size() >= options_.queueLimit) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        queue_.push_back(std::move(bytes));
    }
    queued_.fetch_add(1, std::memory_order_relaxed);
    wake_.notify_one();
}

// A connection that does not come about within a few seconds, or while the sender is
// asked to stop, is given up: the packet in hand counts as failed.
void HepSender::WaitForRoom()
{
    std::unique_lock guard(lock_);
    room_.wait(guard, [this] { return stopping_ || !thread_.joinable() || queue_.size() < options_.queueLimit; });
}

bool HepSender::Connect()
{
    if (connected_)
        return true;
    sockaddr_storage address{};
    socklen_t size = 0;
    ParseAddress(options_.address, options_.port, address, size);
    if (socket_ < 0)
        socket_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0)
        return false;
    bool ok = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0;
    for (int slice = 0; !ok && errno == EINPROGRESS && slice < 30 && !abort_.load(std::memory_order_acquire); ++slice) {
        pollfd fd{socket_, POLLOUT, 0};
        if (::poll(&fd, 1, 100) == 1) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length);
            ok = error == 0;
            errno = error;
            break;
        }
        errno = EINPROGRESS;
    }
    if (ok) {
        // Sends wait for the collector from here on (the queue takes the waiting).
        ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) & ~O_NONBLOCK);
        connected_ = true;
        return true;
    }
    ::close(socket_);
    socket_ = -1;
    return false;
}

void HepSender::Run()
{
    std::deque<std::vector<uint8_t>> batch;
    for (;;) {
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return; // stopping, and everything was sent
            batch.swap(queue_);
        }
        room_.notify_all();
        for (const std::vector<uint8_t>& packet : batch) {
            bool ok = options_.tcp ? Connect() : socket_ >= 0;
            for (size_t at = 0; ok && at < packet.size();) {
                const ssize_t n = ::send(socket_, packet.data() + at, packet.size() - at, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                ok = n > 0 && (options_.tcp || static_cast<size_t>(n) == packet.size());
                at += ok ? static_cast<size_t>(n) : 0;
            }
            if (ok) {
                sent_.fetch_add(1, std::memory_order_relaxed);
            } else {
                failed_.fetch_add(1, std::memory_order_relaxed);
                if (options_.tcp && socket_ >= 0) { // connect again for the next one
                    ::close(socket_);
                    socket_ = -1;
                    connected_ = false;
                }
            }
        }
        batch.clear();
    }
}

} // namespace AnalyzerProject
