// The H.263 player's temporary file read by the real video engine: a generated video call
// goes through a capture session and the RTP Spy logic as in the window, the player writes
// the stream's file, and corvane-video --check finds in it the same pictures as in the
// whole capture.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "capture_file.h"
#include "capture/packet_process.h"
#include "rtp/rtp_spy_logic.h"
#include "rtp/video/rtpplayer_h263.h"
#include "sdp_scan.h"

using namespace AnalyzerProject;

namespace {

std::string RunCommand(const std::string& command, int* status)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        *status = pclose(p);
    }
    return out;
}

std::string_view UdpPayload(const QvrPacket& p)
{
    for (const HeaderNode* n = p.head; n; n = n->next)
        if (n->kind == HN_UDP_DATA || n->kind == HN_TCP_DATA)
            return {reinterpret_cast<const char*>(p.data + n->offset), n->length};
    return {};
}

} // namespace

TEST(VideoPlayerWithEngine, EngineDecodesThePlayersFile)
{
    testsupport::TempPath capture;
    int status = -1;
    RunCommand(std::string(GENCAP_PATH) + " '" + capture.str() + "' --calls 3 --duration 2 --seed 11 --real-video", &status);
    ASSERT_EQ(status, 0);

    CPacketCapture session;
    ASSERT_TRUE(session.Open(capture.c_str(), nullptr));
    while (session.IsReading())
        std::this_thread::yield();
    SdpEndpoints endpoints;
    RtpSpyLogic logic(endpoints);
    for (uint32_t i = 0; i < session.PacketCount(); ++i) {
        const QvrPacket* p = session.GetPacket(i);
        for (const std::string& e : testsupport::SdpMediaEndpoints(UdpPayload(*p)))
            endpoints.Add(e);
        logic.Deliver(*p);
    }
    // The first H.263 stream, as the engine picks it from the whole capture.
    const RTP_SSRC_Instance* video = nullptr;
    for (size_t row = 0; row < logic.RowCount() && !video; ++row)
        if (logic.RowStream(row).payloadType == 34)
            video = &logic.RowStream(row);
    ASSERT_NE(video, nullptr);

    CRTPPlayer_H263::SetEnginePath(VIDEO_PATH);
    CRTPPlayer_H263 player;
    player.SetPackets(&video->packets, video->packets.Size());
    ASSERT_EQ(player.Initialize(session), PLAYER_DONE);
    const std::string name = player.TemporaryFileName();

    const std::string fromPlayer = RunCommand(std::string(VIDEO_PATH) + " --check '" + name + "'", &status);
    EXPECT_EQ(status, 0) << fromPlayer;
    const std::string fromCapture = RunCommand(std::string(VIDEO_PATH) + " --check '" + capture.str() + "'", &status);
    EXPECT_EQ(status, 0);
    ASSERT_NE(fromPlayer.find("pictures: "), std::string::npos) << fromPlayer;
    EXPECT_EQ(fromPlayer.find("pictures: 0\n"), std::string::npos) << fromPlayer;
    EXPECT_EQ(fromPlayer, fromCapture);

    player.Close();
    CRTPPlayer_H263::SetEnginePath(QString());
    FILE* gone = std::fopen(name.c_str(), "rb");
    EXPECT_EQ(gone, nullptr);
    if (gone)
        std::fclose(gone);
}
