#include "packetviewer/packet_viewer_logic.h"

#include <algorithm>
#include <vector>

#include "packetviewer/packet_row_text.h"

namespace AnalyzerProject {

namespace {

// Whether a frame whose outermost header node is of `kind` is what a source of
// `dataLinkType` delivers.
bool FitsLinkType(int32_t dataLinkType, int32_t kind)
{
    switch (dataLinkType) {
    case 1: return kind == HN_ETHERNET;
    case 0:
    case 108: return kind == HN_LOOPBACK;
    case 113: return kind == HN_LINUX_SLL;
    case 276: return kind == HN_LINUX_SLL2;
    case 12:
    case 101: return kind == HN_IPV4 || kind == HN_IPV6;
    case 228: return kind == HN_IPV4;
    case 229: return kind == HN_IPV6;
    case 9: return kind == HN_PPP;
    case 51: return kind == HN_PPPOE;
    case 11: return kind == HN_ATM;
    case 10: return kind == HN_FDDI;
    case 4: return kind == HN_TOKENRING;
    case 105: return kind == HN_IEEE80211;
    default: return false;
    }
}

} // namespace

int32_t SourceLinkTypeOf(const QvrPacket& packet, const std::vector<int32_t>& sourceLinkTypes)
{
    if (sourceLinkTypes.empty())
        return 1;
    if (packet.head)
        for (int32_t type : sourceLinkTypes)
            if (FitsLinkType(type, packet.head->kind))
                return type;
    return sourceLinkTypes.front();
}

int32_t PacketViewerLogic::SourceLinkType(const QvrPacket& packet) const
{
    return SourceLinkTypeOf(packet, session_ ? session_->LinkTypes() : std::vector<int32_t>{});
}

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
            uint32_t agent = 0;
            const bool hep = session_->HepAgentOf(group[k], agent);
            PacketRowTexts t = MakeRowTexts(first + k, *group[k], hep ? &agent : nullptr);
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
