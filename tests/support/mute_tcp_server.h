// A TCP server on 127.0.0.1 that takes every connection and never says a word: a capture
// server that hangs after the handshake. Connections complete in the kernel's accept queue
// (nothing is ever read or written), so a client's connect succeeds at once and its first
// read waits. The server hangs up on every client (accepts and closes what is queued, then
// closes the listener) when it is destroyed, or earlier after `hangUpAfter`, so that a client
// without a time limit of its own gets its answer in the end instead of waiting forever.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class MuteTcpServer {
public:
    explicit MuteTcpServer(std::chrono::milliseconds hangUpAfter = std::chrono::minutes(10))
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listener_ < 0)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 64) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close(listener_);
            listener_ = -1;
            return;
        }
        port_ = ntohs(address.sin_port);
        hangUp_ = std::thread([this, hangUpAfter] {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait_for(hold, hangUpAfter, [this] { return ending_; });
            hangUpAll();
        });
    }

    ~MuteTcpServer()
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ending_ = true;
        }
        wake_.notify_all();
        if (hangUp_.joinable())
            hangUp_.join();
    }

    MuteTcpServer(const MuteTcpServer&) = delete;
    MuteTcpServer& operator=(const MuteTcpServer&) = delete;

    bool listening() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }

private:
    // With lock_ held. Every queued client gets a reset (its request was never read).
    void hangUpAll()
    {
        if (listener_ < 0)
            return;
        for (int client; (client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            shutdown(client, SHUT_RDWR);
            close(client);
        }
        close(listener_);
        listener_ = -1;
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::mutex lock_;
    std::condition_variable wake_;
    bool ending_ = false;
    std::thread hangUp_;
};

} // namespace testsupport
