#include "packetviewer/packet_viewer_logic.h"

#include <algorithm>
#include <vector>

#include "capture/capture_time.h"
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
    // Rows go out through one large buffer, and a row's date part is made once per second
    // of capture time: a long list is mostly its rows.
    constexpr size_t kFlushAt = size_t(1) << 20;
    std::string buffer;
    buffer.reserve(kFlushAt + 1024);
    bool haveSecond = false;
    uint32_t second = 0;
    std::string secondText; // "YYYY/MM/DD hh:mm:ss." of `second`
    char digits[16];
    // Packets are fetched a group at a time: one hold of the store lock per group.
    constexpr uint32_t kGroup = 1024;
    std::vector<const QvrPacket*> group(kGroup);
    for (uint32_t first = 0; first < rows_; first += kGroup) {
        const uint32_t fetched = session_->GetPackets(first, std::min(kGroup, rows_ - first), group.data());
        for (uint32_t k = 0; k < fetched; ++k) {
            const QvrPacket& packet = *group[k];
            buffer += RowNumberText(first + k);
            buffer += '\t';
            const uint32_t seconds = CaptureSeconds(packet);
            if (packet.ts_usec >= 0 && packet.ts_usec <= 999999) {
                if (!haveSecond || seconds != second) {
                    secondText = PacketTimeText(seconds, 0);
                    secondText.resize(secondText.size() - 8); // "000000 \n"
                    second = seconds;
                    haveSecond = true;
                }
                buffer += secondText;
                std::snprintf(digits, sizeof digits, "%.6d", packet.ts_usec);
                buffer += digits;
            } else {
                std::string t = PacketTimeText(seconds, packet.ts_usec);
                while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
                    t.pop_back();
                buffer += t;
            }
            buffer += '\t';
            const PacketAddresses addresses = PacketAddressTexts(packet);
            buffer += addresses.source;
            buffer += '\t';
            buffer += addresses.destination;
            buffer += '\t';
            uint32_t agent = 0;
            const std::string encapsulation = EncapsulationText(packet);
            if (session_->HepAgentOf(group[k], agent)) {
                buffer += HepAgentText(agent);
                if (!encapsulation.empty())
                    buffer += ';';
            }
            buffer += encapsulation;
            buffer += '\n';
            if (buffer.size() >= kFlushAt) {
                std::fwrite(buffer.data(), 1, buffer.size(), out);
                buffer.clear();
            }
        }
        if (fetched == 0)
            break;
    }
    std::fwrite(buffer.data(), 1, buffer.size(), out);
}

} // namespace AnalyzerProject
