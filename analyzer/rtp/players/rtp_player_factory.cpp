#include "rtp/players/rtp_player_factory.h"

#include "rtp/audio/rtpplayer_pcma_pcmu_gsm_g729.h"
#include "rtp/video/rtpplayer_h263.h"

namespace AnalyzerProject {

std::unique_ptr<CRTPPlayer> CreateRtpPlayer(int32_t payloadType)
{
    std::unique_ptr<CRTPPlayer> player;
    switch (payloadType) {
    case 0:  // PCMU
    case 3:  // GSM
    case 8:  // PCMA
    case 18: // G.729
        player = std::make_unique<CRTPPlayer_PCMA_PCMU_GSM_G729>();
        break;
    case 34: // H.263
        player = std::make_unique<CRTPPlayer_H263>();
        break;
    default:
        return nullptr;
    }
    player->SetPayloadType(payloadType);
    return player;
}

} // namespace AnalyzerProject
