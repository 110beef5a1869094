#include "pages/page_table.h"

#include "calls/page/calls_module.h"
#include "packetviewer/page/packet_viewer_module.h"
#include "rtp/page/rtp_spy_module.h"
#include "sip/page/sip_viewer_module.h"
#include "statistic/page/statistic_module.h"

namespace AnalyzerProject {

namespace {
// The four pages every analysis has keep this order: each packet reaches them in it.
constexpr PageModule kPages[] = {
    kPacketViewerModule,
    kSipViewerModule,
    kRtpSpyModule,
    kStatisticModule,
    // Reads what the SIP and RTP pages published for the packet: it comes after them.
    kCallsModule,
};
} // namespace

std::span<const PageModule> StandardPageModules() { return kPages; }

} // namespace AnalyzerProject
