#include "packetviewer/packet_viewer_logic.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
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

namespace {

// Appends report rows to a text, making a row's date part once per second of capture time.
class RowWriter {
public:
    RowWriter(const CPacketCapture& session, bool hep) : session_(session), hep_(hep) {}

    // The rows [first, end) of the store.
    void Append(std::string& text, uint32_t first, uint32_t end)
    {
        const QvrPacket* group[kGroup];
        while (first < end) {
            const uint32_t fetched = session_.GetPackets(first, std::min(kGroup, end - first), group);
            if (fetched == 0)
                return;
            for (uint32_t k = 0; k < fetched; ++k)
                AppendRow(text, first + k, *group[k]);
            first += fetched;
        }
    }

private:
    // Packets are fetched a group at a time: one hold of the store lock per group.
    static constexpr uint32_t kGroup = 256;

    void AppendRow(std::string& text, uint32_t row, const QvrPacket& packet)
    {
        text += RowNumberText(row);
        text += '\t';
        const uint32_t seconds = CaptureSeconds(packet);
        if (packet.ts_usec >= 0 && packet.ts_usec <= 999999) {
            if (!haveSecond_ || seconds != second_) {
                secondText_ = PacketTimeText(seconds, 0);
                secondText_.resize(secondText_.size() - 8); // "000000 \n"
                second_ = seconds;
                haveSecond_ = true;
            }
            text += secondText_;
            char digits[16];
            std::snprintf(digits, sizeof digits, "%.6d", packet.ts_usec);
            text += digits;
        } else {
            std::string t = PacketTimeText(seconds, packet.ts_usec);
            while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
                t.pop_back();
            text += t;
        }
        text += '\t';
        const PacketAddresses addresses = PacketAddressTexts(packet);
        text += addresses.source;
        text += '\t';
        text += addresses.destination;
        text += '\t';
        const std::string encapsulation = EncapsulationText(packet);
        uint32_t agent = 0;
        if (hep_ && session_.HepAgentOf(&packet, agent)) {
            text += HepAgentText(agent);
            if (!encapsulation.empty())
                text += ';';
        }
        text += encapsulation;
        text += '\n';
    }

    const CPacketCapture& session_;
    const bool hep_;
    bool haveSecond_ = false;
    uint32_t second_ = 0;
    std::string secondText_; // "YYYY/MM/DD hh:mm:ss." of `second_`
};

} // namespace

void PacketViewerLogic::WriteReportOf(std::FILE* out, uint32_t rows) const
{
    std::fputs("NO.\tTime\tSource\tDestination\tEncapsulation\n", out);
    if (!session_)
        return;
    // Only packets of HEP sources carry an agent.
    const bool hep = session_->HasHepSources();
    // A long list is mostly its rows: they are made in blocks, the odd blocks by a helper
    // thread while this one makes the even ones, and go out in order, one write per block.
    // One block waits per thread, so the text in memory stays a few blocks whatever the
    // list's length.
    constexpr uint32_t kBlockRows = 8192;
    const uint32_t blocks = (rows + kBlockRows - 1) / kBlockRows;
    const auto blockEnd = [rows](uint32_t b) { return std::min<uint64_t>(uint64_t(b + 1) * kBlockRows, rows); };
    std::string own;
    if (blocks <= 2) {
        RowWriter writer(*session_, hep);
        writer.Append(own, 0, rows);
        std::fwrite(own.data(), 1, own.size(), out);
        return;
    }
    std::mutex lock;
    std::condition_variable changed;
    std::string helped;          // the helper's block, once made
    uint32_t helpedBlock = 0;    // which block `helped` holds; 0 while none is ready
    bool abandon = false;
    std::thread helper([&] {
        RowWriter writer(*session_, hep);
        std::string text;
        for (uint32_t b = 1; b < blocks; b += 2) {
            text.clear();
            writer.Append(text, b * kBlockRows, static_cast<uint32_t>(blockEnd(b)));
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return helpedBlock == 0 || abandon; });
            if (abandon)
                return;
            helped.swap(text);
            helpedBlock = b;
            changed.notify_all();
        }
    });
    RowWriter writer(*session_, hep);
    for (uint32_t b = 0; b < blocks; ++b) {
        if (b % 2 == 0) {
            own.clear();
            writer.Append(own, b * kBlockRows, static_cast<uint32_t>(blockEnd(b)));
            std::fwrite(own.data(), 1, own.size(), out);
            continue;
        }
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return helpedBlock == b; });
        own.swap(helped);
        helpedBlock = 0;
        changed.notify_all();
        guard.unlock();
        std::fwrite(own.data(), 1, own.size(), out);
    }
    {
        std::lock_guard guard(lock);
        abandon = true;
        changed.notify_all();
    }
    helper.join();
}

} // namespace AnalyzerProject
