// The player's temporary capture file: made safely in the system temp folder and written
// through the capture session's save. Apart from the rest of the player, so that what only
// makes or plays players does not need the capture session and its dispatch library.
#include "rtp/video/rtpplayer_h263.h"

#include <QDir>

#include <unistd.h>

#include <vector>

#include "capture/packet_process.h"
#include "platform/temp_folders.h"

namespace AnalyzerProject {

std::shared_ptr<TemporaryCaptureFile> TemporaryCaptureFile::Create()
{
    // A folder of our own (mkdtemp: a new name, mode 0700), so that neither the file nor
    // the save's temporary file beside it can be foreseen, replaced or read by anyone else.
    std::string folder = MakeTemporaryFolder(kFolderPrefix);
    if (folder.empty())
        return nullptr;
    return std::shared_ptr<TemporaryCaptureFile>(new TemporaryCaptureFile(folder, folder + "/stream.pcap"));
}

TemporaryCaptureFile::~TemporaryCaptureFile()
{
    unlink(name_.c_str());
    RemoveTemporaryFolder(folder_);
}

int RemoveStaleVideoFolders() { return RemoveStaleFolders(TemporaryCaptureFile::kFolderPrefix); }

int32_t CRTPPlayer_H263::Initialize(CPacketCapture& session)
{
    if (IsOpen())
        return PLAYER_REFUSED;
    session_ = &session;
    // Without an engine nothing could ever be shown.
    enginePath_ = EnginePath();
    if (access(enginePath_.toLocal8Bit().constData(), X_OK) != 0)
        return PLAYER_NO_DEVICE;
    std::shared_ptr<TemporaryCaptureFile> file = TemporaryCaptureFile::Create();
    if (!file)
        return PLAYER_NO_DEVICE;
    // The records the stream's entries refer to, fillers included, in list order.
    std::vector<const QvrPacket*> selection;
    if (const RtpPacketList* packets = Packets()) {
        selection.reserve(PacketCount());
        RtpPacketList::Cursor cursor(*packets);
        while (const RTP_Packet* entry = cursor.Next(PacketCount())) {
            const QvrPacket* record = entry->packet;
            selection.push_back(record);
        }
    }
    if (!session_->SavePackets(file->Name().c_str(), &selection))
        return PLAYER_NO_DEVICE; // the file goes with `file`
    file_ = std::move(file);
    open_.store(1, std::memory_order_release);
    return PLAYER_DONE;
}

int32_t InitializeVideoPlayer(CRTPPlayer& player, CPacketCapture& session)
{
    auto* video = dynamic_cast<CRTPPlayer_H263*>(&player);
    return video ? video->Initialize(session) : PLAYER_REFUSED;
}

} // namespace AnalyzerProject
