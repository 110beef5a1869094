// The Statistic page on any frame: the first byte picks a link type, the rest is the frame,
// decoded by the real decoder; each delivered packet reaches the page as a stored copy of
// exactly its size, with the real SIP and RTP tests. The HTTP test also runs on the raw
// bytes. The page's texts and report are read, and the page is reset every 64 inputs.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/iputil.h"
#include "quarvel_module.h"
#include "rtp/rtp_header.h"
#include "sip/sip_parse.h"
#include "statistic/statistic_logic.h"

using namespace AnalyzerProject;

namespace {

bool IsSip(const uint8_t* bytes, uint32_t length) { return IsSipPayload(bytes, length); }
// One announced endpoint per family, so that both ways to RTP are taken.
const SdpEndpoints& Announced()
{
    static const SdpEndpoints set = [] {
        SdpEndpoints s;
        s.Add("10.0.0.2:4000");
        s.Add("2001:db8::2:4000");
        return s;
    }();
    return set;
}
bool IsRtp(const UdpDatagramEnds& ends, const uint8_t* bytes, int32_t length)
{
    return IsRtpDatagram(Announced(), ends, bytes, length);
}

StatisticLogic& Page()
{
    static StatisticLogic page(StatApplicationTests{&IsSip, &IsRtp});
    return page;
}

int32_t Deliver(QvrPacket* packet, void*)
{
    QvrPacket* copy = nullptr;
    if (QvrPacketDuplicate(&copy, packet) != QVR_OK)
        return 0;
    Page().Deliver(*copy);
    QvrDeletePacket(copy); // the page keeps nothing of a packet
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int32_t linkTypes[] = {1, 1, 1, 1, 1, 1, 9, 0, 108, 12, 101, 228, 229, 113, 276};
    static Quarvel* module = [] {
        auto* m = new Quarvel;
        QvrRegisterHandler(m, Deliver, nullptr);
        return m;
    }();
    static unsigned inputs = 0;
    if (size < 1)
        return 0;
    const size_t length = size - 1;
    std::unique_ptr<uint8_t[]> frame(new uint8_t[length ? length : 1]);
    if (length)
        std::memcpy(frame.get(), data + 1, length);
    StatIsHttp(frame.get(), static_cast<uint32_t>(length));

    module->linkType = linkTypes[data[0] % (sizeof linkTypes / sizeof linkTypes[0])];
    const TsmTime time{1, 2};
    const uint32_t frameLength = static_cast<uint32_t>(length);
    quarvel::onFrame(&time, &frameLength, frame.get(), module);

    StatisticLogic& page = Page();
    for (size_t row = 0; row < page.HostCount(); ++row)
        for (int column = 0; column < STAT_COLUMN_COUNT; ++column)
            page.CellText(row, column);
    if (++inputs % 64 == 0) {
        if (std::FILE* null = std::fopen("/dev/null", "w")) {
            page.WriteReport(null);
            std::fclose(null);
        }
        page.Reset();
        page.TakeThroughput();
    }
    return 0;
}
