// Fixtures of the SIP viewer tests: SIP texts, and frames decoded by the real decoder and
// kept as stored copies, as the capture session keeps them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_builder.h"
#include "quarvel.h"
#include "capture/quarvel_handles.h"

namespace siptest {

using testsupport::Bytes;

struct TimedFrame {
    Bytes bytes;
    uint32_t sec = 0;
    uint32_t usec = 0;
};

// Every frame written to a capture file, read back through a dispatch module, and copied
// with QvrPacketDuplicate. The copies live as long as the object.
class StoredPackets {
public:
    explicit StoredPackets(const std::vector<TimedFrame>& frames, uint32_t linkType = 1);
    size_t size() const { return copies_.size(); }
    const QvrPacket& operator[](size_t i) const { return *copies_[i]; }

private:
    std::vector<AnalyzerProject::PacketCopy> copies_;
};

// A SIP message: start line, header lines, then "Content-Length: <body size>" (unless
// `contentLength` is false), a blank line and the body; lines end in CR LF.
std::string SipText(const std::string& startLine, const std::vector<std::string>& headers,
                    const std::string& body = "", bool contentLength = true);

// Headers of a request or response in the dialog `callId` between two users.
std::vector<std::string> DialogHeaders(const std::string& callId, const std::string& from, const std::string& to,
                                       const std::string& cseq = "1 INVITE");

std::string Invite(const std::string& callId, const std::string& from = "alice@192.0.2.1",
                   const std::string& to = "bob@192.0.2.2", const std::string& body = "");
std::string Response(const std::string& status, const std::string& callId,
                     const std::string& from = "alice@192.0.2.1", const std::string& to = "bob@192.0.2.2");

// An SDP body with the given connection address ("" for no c= line) and media ports.
std::string Sdp(const std::string& address, const std::vector<std::string>& mediaLines);

// Frames carrying a text.
Bytes SipUdp(const std::string& text, testsupport::Ipv4 src = {192, 0, 2, 1}, uint16_t srcPort = 5060,
             testsupport::Ipv4 dst = {192, 0, 2, 2}, uint16_t dstPort = 5060);
Bytes SipTcp(const std::string& text, testsupport::Ipv4 src = {192, 0, 2, 1}, uint16_t srcPort = 5060,
             testsupport::Ipv4 dst = {192, 0, 2, 2}, uint16_t dstPort = 5060);

// An RTP packet (PCMU, 160 payload bytes) on UDP.
Bytes RtpUdp(uint16_t sequence, uint32_t timestamp, uint32_t ssrc);

} // namespace siptest
