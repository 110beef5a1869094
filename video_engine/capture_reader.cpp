#include "capture_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>

namespace videoengine {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

struct ModuleDeleter {
    void operator()(Quarvel* m) const { QvrDeleteQuarvel(m); }
};
using Module = std::unique_ptr<Quarvel, ModuleDeleter>;

// One reading: the caller's visitor and the first exception it threw. No exception may
// travel back through the decoder, so it waits here until the reading has returned.
struct Reading {
    const PacketVisitor* visit;
    Quarvel* module;
    std::exception_ptr failure;
};

int32_t onPacket(QvrPacket* packet, void* user)
{
    auto* r = static_cast<Reading*>(user);
    if (r->failure)
        return 1;
    try {
        (*r->visit)(*packet);
    } catch (...) {
        r->failure = std::current_exception();
        QvrStopDispatch(r->module); // the rest of the file is of no use
    }
    return 0;
}

} // namespace

bool udpDatagramOfPacket(const QvrPacket& packet, UdpDatagram& out)
{
    const uint8_t* const bytes = packet.data;
    const uint32_t length = packet.length;
    if (!bytes)
        return false;
    // The innermost IP header decides where its datagram ends and whether it is whole;
    // the UDP header before the payload gives the port and the datagram's length.
    uint32_t ipEnd = length;
    bool whole = true;
    const HeaderNode* udp = nullptr;
    for (const HeaderNode* n = packet.head; n; n = n->next) {
        if (n->offset > length)
            return false;
        const uint8_t* at = bytes + n->offset;
        const uint32_t present = length - n->offset;
        switch (n->kind) {
        case HN_IPV4: {
            if (present < 20)
                return false;
            const uint32_t headerLength = 4u * (at[0] & 0x0F);
            const uint32_t total = be16(at + 2);
            // Cut short by the snapshot length, or a total that does not even cover the
            // header; more fragments to come: the datagram is not all here.
            whole = total >= headerLength && total <= present && !(be16(at + 6) & 0x2000);
            ipEnd = n->offset + total;
            udp = nullptr;
            break;
        }
        case HN_IPV6:
            // The decoder takes only IPv6 headers whose payload length reaches the end of
            // the frame.
            whole = true;
            ipEnd = length;
            udp = nullptr;
            break;
        case HN_IPV6_FRAGMENT:
            if (present < 8 || (at[3] & 0x01)) // more fragments to come
                whole = false;
            break;
        case HN_UDP: udp = n; break;
        case HN_TCP: udp = nullptr; break;
        case HN_UDP_DATA: {
            if (!udp || !whole || udp->offset + 8 > ipEnd || n->offset > ipEnd || length - udp->offset < 8)
                return false;
            const size_t available = ipEnd - n->offset;
            const size_t udpLength = be16(bytes + udp->offset + 4);
            out.payload = bytes + n->offset;
            // A length field of less than the header or of more than the IP datagram holds
            // (a checksum offload artefact, a jumbogram) leaves the datagram to its IP end.
            out.size = udpLength >= 8 && udpLength - 8 <= available ? udpLength - 8 : available;
            out.destinationPort = be16(bytes + udp->offset + 2);
            return true;
        }
        default: break;
        }
    }
    return false;
}

bool readCapture(const std::string& path, int& linkType, const PacketVisitor& visit)
{
    Quarvel* opened = nullptr;
    if (QvrCreateQuarvel(("file://" + path).c_str(), 0, nullptr, &opened) != QVR_OK)
        return false;
    Module module(opened);
    int32_t link = 0;
    QvrGetLinkType(opened, &link);
    linkType = link;
    Reading reading{&visit, opened, nullptr};
    if (QvrRegisterHandler(opened, onPacket, &reading) != QVR_OK)
        return false;
    // A file damaged part way is read as far as it goes (the dispatch then answers
    // QVR_REFUSED after the last whole record): what came before the damage plays.
    const int32_t dispatched = QvrStartDispatchOfflinePacket(opened);
    if (dispatched != QVR_OK && dispatched != QVR_REFUSED)
        return false;
    module.reset();
    if (reading.failure)
        std::rethrow_exception(reading.failure);
    return true;
}

bool readCaptureDatagrams(const std::string& path, const DatagramVisitor& visit)
{
    int linkType = 0;
    return readCapture(path, linkType, [&visit](const QvrPacket& packet) {
        UdpDatagram datagram;
        if (udpDatagramOfPacket(packet, datagram))
            visit(datagram);
    });
}

MemoryCaptureFile::MemoryCaptureFile(const std::string& bytes)
{
    fd_ = memfd_create("corvane-video-input", MFD_CLOEXEC);
    if (fd_ < 0)
        return;
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        written += size_t(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryCaptureFile::~MemoryCaptureFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace videoengine
