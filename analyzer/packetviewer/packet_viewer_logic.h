// The packet viewer's logic: the frame list holds one row per delivered packet, and a
// row's number is the packet's index in the store that feeds the page (the window's
// session, or the filtered one during a display-filter replay). Its texts are made from
// the packet when asked for, so nothing per row is kept here.
#pragma once

#include <cstdint>

#include "capture/packet_process.h"
#include "pages/page_logic.h"

namespace AnalyzerProject {

class PacketViewerLogic : public PageLogic {
public:
    const char* Title() const override { return "Packet Viewer"; }
    // One line per row in row-number order: NO., time, source, destination, encapsulation.
    void WriteReport(std::FILE* out) const override;

    // The session whose store the rows index. Set on the owning thread before a replay of
    // that session starts, and only while nothing else reads it (the page has just been
    // reset, or is about to be).
    void SetSession(const CPacketCapture* session) override { session_ = session; }
    const CPacketCapture* Session() const { return session_; }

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
