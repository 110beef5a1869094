#include "packetviewer/packet_viewer_logic.h"

#include <algorithm>
#include <vector>

#include "packetviewer/packet_row_text.h"

namespace AnalyzerProject {

void PacketViewerLogic::WriteReport(std::FILE* out) const
{
    std::fputs("NO.\tTime\tSource\tDestination\tEncapsulation\n", out);
    if (!session_)
        return;
    // Packets are fetched a group at a time: one hold of the store lock per group.
    constexpr uint32_t kGroup = 1024;
    std::vector<const QvrPacket*> group(kGroup);
    for (uint32_t first = 0; first < rows_; first += kGroup) {
        const uint32_t fetched = session_->GetPackets(first, std::min(kGroup, rows_ - first), group.data());
        for (uint32_t k = 0; k < fetched; ++k) {
            PacketRowTexts t = MakeRowTexts(first + k, *group[k]);
            while (!t.time.empty() && (t.time.back() == '\n' || t.time.back() == ' '))
                t.time.pop_back();
            std::fprintf(out, "%s\t%s\t%s\t%s\t%s\n", t.number.c_str(), t.time.c_str(), t.source.c_str(),
                         t.destination.c_str(), t.encapsulation.c_str());
        }
        if (fetched == 0)
            break;
    }
}

} // namespace AnalyzerProject
