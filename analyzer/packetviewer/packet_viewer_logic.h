// The packet viewer's logic: the frame list holds one row per delivered packet, and a
// row's number is the packet's index in the store that feeds the page (the window's
// session, or the filtered one during a display-filter replay). Its texts are made from
// the packet when asked for, so nothing per row is kept here.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/packet_process.h"
#include "pages/page_logic.h"

namespace AnalyzerProject {

// The data link type (libpcap's DLT value) of the source a stored packet came from, given
// the link types of its session's sources (CPacketCapture::LinkTypes). A session of one
// source (a capture file always) has its link type. The store does not record a packet's
// source, so in a live capture over sources of different link types the packet's outermost
// decoded header tells which of them it fits; a frame that fits none of them (the decoder
// read no link header from it) gets the first source's. Ethernet (1) without any source.
int32_t SourceLinkTypeOf(const QvrPacket& packet, const std::vector<int32_t>& sourceLinkTypes);

class PacketViewerLogic : public PageLogic {
public:
    const char* Title() const override { return "Packet Viewer"; }
    // One line per row in row-number order: NO., time, source, destination, encapsulation.
    void WriteReport(std::FILE* out) const override { WriteReportOf(out, rows_); }
    // The same section as it reads once the first `rows` stored packets are listed, for a
    // report that knows the final count before the last packet has reached this page (the
    // session's store must hold them). Reads nothing the page's delivery changes.
    void WriteReportOf(std::FILE* out, uint32_t rows) const;

    // The session whose store the rows index. Set on the owning thread before a replay of
    // that session starts, and only while nothing else reads it (the page has just been
    // reset, or is about to be).
    void SetSession(const CPacketCapture* session) override { session_ = session; }
    const CPacketCapture* Session() const { return session_; }
    // The data link type of the source of a packet of that session (SourceLinkTypeOf).
    int32_t SourceLinkType(const QvrPacket& packet) const;

    uint32_t RowCount() const { return rows_; }
    // The packet of a row number, or null.
    const QvrPacket* Packet(uint32_t row) const { return session_ ? session_->GetPacket(row) : nullptr; }

protected:
    void AddPacket(const QvrPacket&) override { ++rows_; }
    void Clear() override { rows_ = 0; }

private:
    const CPacketCapture* session_ = nullptr;
    uint32_t rows_ = 0;
};

} // namespace AnalyzerProject
