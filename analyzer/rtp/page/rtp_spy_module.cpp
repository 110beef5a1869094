#include "rtp/page/rtp_spy_module.h"

#include "rtp/page/page_rtpspy.h"
#include "rtp/players/rtp_player_factory.h"
#include "rtp/rtp_header.h"
#include "rtp/video/rtpplayer_h263.h"
#include "viewkit/message_box.h"
#include "viewkit/page_host.h"

namespace AnalyzerProject {

void ShareRtpSpy(AnalysisContext& context)
{
    // The statistics ask on the analysis's thread; the context outlives every page.
    context.applicationTests.isRtp = [&announced = context.sdpEndpoints](const UdpDatagramEnds& ends,
                                                                         const uint8_t* bytes, int32_t length) {
        return IsRtpDatagram(announced, ends, bytes, length);
    };
}

std::unique_ptr<PageLogic> MakeRtpSpyLogic(AnalysisContext& context)
{
    auto logic = std::make_unique<RtpSpyLogic>(context.sdpEndpoints, &context.jitterBufferUs, &context.callFacts);
    // The context outlives the page's logic (both belong to the analysis), and is asked on
    // the analysis's thread only.
    context.rtpStreamPort = [spy = logic.get()](const QvrPacket& packet) { return spy->ListedStreamPort(packet); };
    // A stream published in the call facts stays in place until the page's reset.
    context.rtpStreamFacts = &RtpSpyLogic::StreamFacts;
    return logic;
}

QWidget* MakeRtpSpyView(PageLogic& logic, AnalysisContext&, PageHost& host, QWidget* parent)
{
    auto* view = new RtpSpyPage(static_cast<RtpSpyLogic&>(logic), parent);
    view->showError = [&host](const QString& text) { ShowError(host.HostWindow(), text); };
    view->configureJitterBuffer = [&host] { host.ConfigureJitterBuffer(); };
    view->showUnannouncedChanged = [&host](bool) { host.ReanalyseStoredPackets(); };
    view->capturing = [&host] { return host.Capturing(); };
    view->createPlayer = &CreateRtpPlayer;
    // The video player writes its stream through the window's session.
    view->initializeVideoPlayer = [&host](CRTPPlayer& player) { return InitializeVideoPlayer(player, host.Session()); };
    return view;
}

QTimer* RtpSpyRefreshTimer(QWidget* view) { return &static_cast<RtpSpyPage*>(view)->m_rs_Timer; }

} // namespace AnalyzerProject
