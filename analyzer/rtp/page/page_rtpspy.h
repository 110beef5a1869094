// The RTP Spy page: the session list of every stream the logic found, the media instances
// (one player each) made by double-clicking a stream, the Play, Stop and Pause buttons that
// follow the selected player, and the status bar with the parsed count, the jitter buffer
// length and the late packets of the selected media instance. The page observes its logic
// object, which the dispatcher feeds; lists and texts follow it at screen rate.
//
// Players run on threads of their own and never touch a widget: a status text goes into
// the media instance's mailbox, and at most one delivery per instance is queued to the
// user-interface thread, which shows the latest text. The page ends every player before its
// logic is emptied (PageAboutToClear) and before it goes itself.
#pragma once

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtp/rtp_player.h"
#include "rtp/page/rtp_session_model.h"
#include "rtp/rtp_spy_logic.h"

namespace AnalyzerProject {

class RtpSpyPage : public QWidget, public PageObserver {
    Q_OBJECT
public:
    explicit RtpSpyPage(RtpSpyLogic& logic, QWidget* parent = nullptr);
    ~RtpSpyPage() override;

    // How a failure is told (text; the caption is "ERROR").
    std::function<void(const QString&)> showError;
    // "Configure Jitter Buffer Length" of the status bar's popup (the window's dialog).
    std::function<void()> configureJitterBuffer;
    // "Show RTP not announced by SDP" was switched: the window analyses the stored packets
    // again with the new setting.
    std::function<void(bool)> showUnannouncedChanged;
    // True while a live capture runs (the popup's switch waits for its end).
    std::function<bool()> capturing;
    // The player for a payload type (null: not supported): the factory of the program's
    // players, given by whoever composes the page (or a test's own).
    std::function<std::unique_ptr<CRTPPlayer>(int32_t)> createPlayer;
    // The video player's own initialisation (with the window's capture session), called in
    // place of Open for payload type 34; Open when not set.
    std::function<int32_t(CRTPPlayer&)> initializeVideoPlayer;
    // The file chosen for "Save as WAV..." (empty when cancelled), given the default name;
    // a save dialog unless a test answers it.
    std::function<QString(const QString&)> chooseWavFile;

    const RtpSpyLogic& Logic() const { return logic_; }
    RtpSessionModel* Model() const { return model_; }
    // Shows the rows, cells and status texts of what the logic holds now.
    void Refresh();

    // Media instances (tests).
    int MediaInstanceCount() const { return static_cast<int>(instances_.size()); }
    CRTPPlayer* MediaInstancePlayer(int row) const { return instances_[static_cast<size_t>(row)].player.get(); }

    QTableView* m_rs_TListView_RTPSession;
    QTableWidget* m_rs_TListView_MediaInstance;
    QToolButton* m_rs_TSpeedBtn_Play;
    QToolButton* m_rs_TSpeedBtn_Stop;
    QToolButton* m_rs_TSpeedBtn_Pause;
    QLabel* m_rs_TStatusBar_Status[3]; // "Parsed : ", "Jitter Buffer : N ms", "Dropped : "
    QWidget* m_rs_TStatusBar;
    QMenu* jitterBufPopup;
    QMenu* m_rs_MediaInstancePopup; // "Save as WAV..."
    QAction* m_rs_ConfigureJitterBuffer;
    QAction* m_rs_ShowUnannounced;    // in the status bar's popup
    QCheckBox* m_rs_ShowUnannouncedBox; // the same switch on the page; both show the setting
    QTimer m_rs_Timer; // 500 ms; the window enables it while packets may arrive

public slots:
    void m_rs_TListView_RTPSessionColumnClick(int column);
    void m_rs_TListView_RTPSessionDblClick();
    void m_rs_TListView_MediaInstanceClick();
    void m_rs_TListView_MediaInstanceKeyDown(int key);
    void m_rs_TSpeedBtn_PlayClick();
    void m_rs_TSpeedBtn_StopClick();
    void m_rs_TSpeedBtn_PauseClick();
    void m_rs_Timer1Timer();
    // The selected media instance's stream as a WAV file (audio streams only).
    void SaveMediaInstanceAsWav();
    // "Show RTP not announced by SDP" from either of its two controls: sets both, and the
    // window analyses the stored packets again. Refused (both snap back) during a capture.
    void SwitchUnannounced(bool on);

protected:
    // PageObserver
    void PageChanged() override;
    void PageAboutToClear() override;
    void PageCleared() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The latest status text of one media instance, handed from its player's thread.
    struct StatusMailbox {
        std::mutex lock;
        std::string text;
        bool queued = false;
    };
    class Button;
    struct MediaInstance {
        uint64_t id;
        std::shared_ptr<StatusMailbox> mailbox;
        std::unique_ptr<CRTPPlayer> player;
        std::string wavName; // the default file name of "Save as WAV..."
    };

    int SelectedMediaRow() const;
    void DisableButtons();
    void DeliverStatus(uint64_t id);
    void EndPlayer(MediaInstance& instance);
    // Fits the session list's columns to their titles and the rows' texts; a column the
    // operator sized is only widened.
    void FitColumns();

    RtpSpyLogic& logic_;
    RtpSessionModel* model_;
    QTimer refresh_; // coalesces the per-packet changes to screen rate
    std::unique_ptr<Button> playButton_, pauseButton_, stopButton_;
    std::vector<MediaInstance> instances_; // one per media instance row, in row order
    uint64_t nextInstance_ = 0;
    uint64_t parsedShown_ = UINT64_MAX;
    int32_t jitterShown_ = INT32_MIN;
    int fittedRows_ = -1;      // rows when the columns were last fitted
    QElapsedTimer fittedAt_;   // and when
    bool fitPending_ = false;  // a fit waits for its turn (at most one a kFitColumnsMs)
    int ssrcMinimumWidth_ = 0; // the widest SSRC text: the column is never narrower
    bool fitting_ = false;     // the page itself sizes columns now
    bool sizedByOperator_[RTP_COLUMN_COUNT] = {};
};

} // namespace AnalyzerProject
