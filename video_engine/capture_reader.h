// Capture files read through the frame decoder (libQuarvel): every frame is decoded into
// its header chain, so whatever link layer, tags and tunnels the decoder knows (Ethernet
// with 802.1Q/802.1ad tags, Linux cooked v1 and v2, BSD loopback, raw IP, GRE, ERSPAN,
// VXLAN, IPv6 extension headers) lead to the same UDP datagram inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "quarvel.h"

namespace videoengine {

// The payload of the innermost UDP header of a frame, and that header's destination port.
// `payload` points into the frame.
struct UdpDatagram {
    const uint8_t* payload = nullptr;
    size_t size = 0;
    uint16_t destinationPort = 0;
};

// The datagram of a decoded packet: false when its innermost transport payload is not
// UDP, or when the datagram is not whole (an IP fragment, or cut short by the capture's
// snapshot length). The payload ends where the UDP length field says, so link padding
// after a short datagram is left out.
bool udpDatagramOfPacket(const QvrPacket& packet, UdpDatagram& out);

// Decodes the capture file at `path` (libpcap or pcapng format) and hands every decoded
// packet to `visit`, in file order; frames the decoder cannot decode are skipped. The
// packet and its bytes are valid during the call only. False when the file cannot be
// opened as a capture file (a damaged record ends the reading, but is no failure).
// `linkType` is the file's link type. An exception thrown by `visit` ends the reading
// and is thrown on from here.
using PacketVisitor = std::function<void(const QvrPacket&)>;
bool readCapture(const std::string& path, int& linkType, const PacketVisitor& visit);

// The same, for the UDP datagrams only.
using DatagramVisitor = std::function<void(const UdpDatagram&)>;
bool readCaptureDatagrams(const std::string& path, const DatagramVisitor& visit);

// A capture held in memory (read from standard input) as a file the decoder can open by
// name: an anonymous memory file, gone with this object.
class MemoryCaptureFile {
public:
    explicit MemoryCaptureFile(const std::string& bytes);
    ~MemoryCaptureFile();
    MemoryCaptureFile(const MemoryCaptureFile&) = delete;
    MemoryCaptureFile& operator=(const MemoryCaptureFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    // The name to open it by ("/proc/self/fd/N").
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

} // namespace videoengine
