// The video player of the RTP Spy page: H.263 streams (payload type 34).
//
// The player does not decode anything itself. Its initialisation writes the records of the
// stream's packets (fillers of late packets included, in list order) to a temporary capture
// file through the capture session's save, and each first Play starts a new video engine,
// the program corvane-video beside the analyzer, as a child process on that file:
//
//     corvane-video  argv = "xxx" "-f" "h263" <temporary file>
//
// The engine depacketizes, decodes and shows the pictures in a window of its own at the
// stream's pace; a crash or a broken stream ends only the engine. Ending the engine does
// not touch the player, and closing the player does not end the engine.
//
// What the player runs itself is a progress count in its media instance row, one step at
// a time on its thread:
//   - a step whose count is 0 starts the engine;
//   - a step counts packets up to the first 100 (or the whole stream when it is shorter),
//     beyond that one packet per step;
//   - a count that reaches the stream's packet count N shows "Complete" (after sleeping
//     10 ms per counted packet when N is below 100) and returns to ready;
//   - otherwise the step shows "Playing(%d)" and the next step follows at once, unless the
//     player was stopped meanwhile: then "Ready".
// So 50 packets give "Complete" after half a second, 1000 give "Playing(100)" and then,
// as fast as the texts go out, "Playing(101)" ... "Playing(999)" and "Complete". Pause and
// Resume change only the player's state (the engine pauses with its own keys); the count
// goes on meanwhile.
//
// The engine's end is watched: one that exits with a non-zero code or is ended by a
// signal shows "Error in Playing" in the row. While the count runs, the next step shows
// it instead of its own text and the player returns to ready (so a broken stream never
// shows "Complete"); once the count is through, the idle player shows it within its idle
// period. Only the engine of the latest Play counts, and nothing is shown after Close.
//
// The temporary file lives in a private folder (mode 0700) made in the system temp folder,
// and is removed once the player is closed or destroyed and every engine started on it has
// ended (an engine reads it again when it seeks). The folder is named after the program
// (corvane-video-<pid>-XXXXXX) and listed program-wide (platform/temp_folders.h): when the
// program quits, its engines are ended and the folders removed, even those of players or
// engines still running; a program that did not get that far leaves folders that the next
// start removes (RemoveStaleVideoFolders).
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "rtp/rtp_player.h"

namespace AnalyzerProject {

class CPacketCapture;

// A file name in a folder of its own in the system temp folder, which only this user can
// enter; the file and the folder are removed when the last owner lets go of them.
class TemporaryCaptureFile {
public:
    // The start of each folder's name, followed by the owner's process id.
    static constexpr const char* kFolderPrefix = "corvane-video-";

    // Null when no such file could be made.
    static std::shared_ptr<TemporaryCaptureFile> Create();
    ~TemporaryCaptureFile();
    TemporaryCaptureFile(const TemporaryCaptureFile&) = delete;
    TemporaryCaptureFile& operator=(const TemporaryCaptureFile&) = delete;

    const std::string& Name() const { return name_; }

private:
    TemporaryCaptureFile(std::string folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}
    std::string folder_;
    std::string name_;
};

class CRTPPlayer_H263 : public CRTPPlayer {
public:
    static constexpr uint32_t kFirstStepPackets = 100;
    static constexpr int kShortStreamMsPerPacket = 10;
    static constexpr int kIdleMs = 500;
    // The engine program's name beside the analyzer, and the name it gives itself.
    static constexpr const char* kEngineProgram = "corvane-video";
    static constexpr const char* kEngineName = "xxx";
    // The row's status when the engine could not be started or ended with an error.
    static constexpr const char* kErrorInPlayingText = "Error in Playing";

    CRTPPlayer_H263() = default;
    ~CRTPPlayer_H263() override;

    // The player's initialisation, called in place of Open once the stream's packets are
    // set: writes them to the temporary capture file through `session`'s save with an
    // explicit list. 0 done; 1 refused (already initialised); 3 when the engine program
    // cannot be run or the file cannot be made or written (the page then shows
    // kPlayerInitErrorText).
    int32_t Initialize(CPacketCapture& session);

    // Marks the player open without writing a file (the page initialises this player with
    // Initialize instead).
    int32_t Open() override;
    // From ready: count from 0 (the first step starts an engine); from paused: Resume.
    int32_t Play() override;
    int32_t Stop() override;
    // Playing or paused: paused. Refused when ready (a pause there would start a count).
    int32_t Pause() override;
    int32_t Resume() override;
    // Stops, ends the thread, lets go of the temporary file. Engines keep running.
    int32_t Close() override;

    bool IsOpen() const { return open_.load(std::memory_order_acquire) != 0; }
    // The temporary capture file's full path; empty before Initialize and after Close.
    std::string TemporaryFileName() const;
    // Engines started so far.
    uint32_t EnginesStarted() const { return enginesStarted_.load(std::memory_order_acquire); }

    // The engine program: the one set with SetEnginePath, else kEngineProgram in the
    // analyzer program's folder. A player takes it when it is initialised (or opened).
    static QString EnginePath();
    // An empty path restores the default.
    static void SetEnginePath(const QString& path);

protected:
    void Execute() override;

private:
    // How the engines of a player ended, shared with the threads that wait for them, which
    // may outlive the player: the highest run number whose engine ended with an error.
    struct EngineOutcomes {
        std::atomic<uint32_t> failedRun{0};
        void Failed(uint32_t run);
    };

    bool StartEngine();
    // The engine of the latest run ended with an error (player thread).
    bool EngineFailed() const;
    // Shows "Error in Playing" once for the latest run (player thread).
    void ShowEngineFailure();
    // Sleeps `ms` in short pieces; false when the thread was asked to end meanwhile.
    bool Sleep(int ms);

    std::atomic<uint32_t> progress_{0};
    std::atomic<uint16_t> open_{0};
    CPacketCapture* session_ = nullptr;
    QString enginePath_; // taken when opened
    std::shared_ptr<TemporaryCaptureFile> file_;
    std::atomic<uint32_t> enginesStarted_{0};
    std::shared_ptr<EngineOutcomes> outcomes_ = std::make_shared<EngineOutcomes>();
    uint32_t engineRun_ = 0;   // the run number of the latest engine (player thread)
    uint32_t reportedRun_ = 0; // the latest run whose failure was shown (player thread)
};

// Removes the video folders left behind by analyzers that no longer run (at the program's
// start). Answers how many were removed.
int RemoveStaleVideoFolders();

// The page's video initialisation: Initialize on a CRTPPlayer_H263, PLAYER_REFUSED for any
// other player.
int32_t InitializeVideoPlayer(CRTPPlayer& player, CPacketCapture& session);

} // namespace AnalyzerProject
