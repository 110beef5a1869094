// Fuzz target for the SIP viewer's page logic on any payload: libosip2, the grouping, the
// endpoint search, the display text and the tree texts. The input is the payload of a UDP
// datagram behind an IPv4 header, in a frame of its exact size; the first byte chooses
// whether a second copy of the payload follows as another packet (a second message of the
// same dialog). Checks that the pre-filter changes nothing and that texts keep their shape.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sip/sip_parse.h"
#include "sip/sip_viewer_logic.h"

using namespace AnalyzerProject;

namespace {

struct Frame {
    std::unique_ptr<uint8_t[]> bytes;
    HeaderNode ip{};
    HeaderNode payload{};
    QvrPacket packet{};
};

void Build(Frame& f, const uint8_t* data, size_t size, int32_t sec)
{
    const size_t length = 20 + size;
    f.bytes.reset(new uint8_t[length]);
    std::memset(f.bytes.get(), 0, 20);
    f.bytes[0] = 0x45;
    const uint8_t addresses[8] = {192, 0, 2, 1, 192, 0, 2, 2};
    std::memcpy(f.bytes.get() + 12, addresses, 8);
    if (size)
        std::memcpy(f.bytes.get() + 20, data, size);
    f.ip = {HN_IPV4, static_cast<uint32_t>(length), 0, &f.payload};
    f.payload = {HN_UDP_DATA, static_cast<uint32_t>(size), 20, nullptr};
    f.packet = {sec, 123456, f.bytes.get(), static_cast<uint32_t>(length), &f.ip, &f.payload};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool twice = data[0] & 1;
    ++data;
    --size;

    // The pre-filter only spares the parser work.
    SdpEndpoints withEndpoints, withoutEndpoints;
    SipMessageFacts with, without;
    const bool sip = ParseSipPayload(data, size, withEndpoints, with, true);
    const bool sipWithout = ParseSipPayload(data, size, withoutEndpoints, without, false);
    if (sip != sipWithout || withEndpoints.All() != withoutEndpoints.All())
        std::abort();
    if (sip && (with.grouped != without.grouped || with.callId != without.callId || with.statusCode != without.statusCode))
        std::abort();

    Frame first, second;
    Build(first, data, size, -1);
    Build(second, data, size, 0x7fffffff);
    SdpEndpoints endpoints;
    SipViewerLogic page(endpoints);
    page.Deliver(first.packet);
    if (twice)
        page.Deliver(second.packet);
    const int32_t delivered = twice ? 2 : 1;
    if (page.m_sv_ParsedCount != delivered)
        std::abort();
    if (page.RowCount() != ((sip && with.grouped) ? 1 : 0) || endpoints.All() != withEndpoints.All())
        std::abort();

    for (int32_t row = 0; row < page.RowCount(); ++row) {
        if (page.Cell(row, SIP_COLUMN_PACKET_COUNT) != (twice ? "2" : "1"))
            std::abort();
        for (const SipTreeNode& node : page.MessageTree(row)) {
            if (node.text.compare(0, 3, "No.") != 0)
                std::abort();
            for (const std::string& line : node.children)
                if (line.empty() || line.find_first_of("\r\n") != std::string::npos)
                    std::abort();
        }
        const std::string display = SipDisplayText(page.Dialog(row).packets[0]);
        // Empty, or ending in CR LF after a printable character.
        if (!display.empty()
            && (display.size() < 3 || display.compare(display.size() - 2, 2, "\r\n") != 0
                || display[display.size() - 3] < 0x20 || display[display.size() - 3] > 0x7E))
            std::abort();
    }
    static std::FILE* sink = std::fopen("/dev/null", "w");
    page.WriteReport(sink);
    if (auto order = page.ColumnClick(SIP_COLUMN_PACKET_COUNT))
        page.SortRows(*order);
    page.Reset();
    if (page.RowCount() != 0 || page.m_sv_ParsedCount != 0)
        std::abort();
    return 0;
}
