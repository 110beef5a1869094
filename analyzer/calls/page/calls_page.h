// The Calls page: every INVITE dialog of the analysis as a call, in a virtual list with a
// search box; below it the selected call's streams with their quality and far-end figures,
// its jitter and delta over capture time, and its DTMF digits. Buttons act on the selected
// call: show its dialog on the SIP Viewer, draw its flowchart, play both directions, save
// its audio as a stereo WAV and its packets as a capture file.
//
// The page observes its logic object, which the dispatcher feeds one packet at a time; the
// list, the counts and the details follow at screen rate. The player runs on a thread of its
// own and never touches a widget: its status texts are posted to the page.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calls/calls_logic.h"
#include "calls/page/call_list_model.h"

namespace AnalyzerProject {

class CallPlotView;
class CallPlayer;

class CallsPage : public QWidget, public PageObserver {
    Q_OBJECT
public:
    explicit CallsPage(CallsLogic& logic, QWidget* parent = nullptr);
    ~CallsPage() override;

    // What the page asks of whoever composes it; each may be empty (the action then does
    // nothing, or a plain dialog is used).
    std::function<void(const std::string& callId)> showDialog;    // on the SIP Viewer
    std::function<void(const std::string& callId)> drawFlowchart; // of the call's dialog
    // The call flow window of these calls, with the calls related to them when asked.
    std::function<void(const std::vector<std::string>& callIds, bool related)> showCallFlow;
    // Saves these stored frames as a capture file through the analysis's checked save.
    std::function<void(const std::vector<const QvrPacket*>& frames)> saveFrames;
    // The file to write (empty: cancelled), given a default name and a file-type filter.
    std::function<QString(const QString& defaultName, const QString& filter)> chooseFile;
    std::function<void(const QString& text)> showError;

    const CallsLogic& Logic() const { return logic_; }
    CallListModel* Model() const { return model_; }
    // Shows now what the logic holds (what the next screen-rate refresh would show).
    void Refresh();
    // The logic's row of the selected call; -1 when none.
    int SelectedCall() const;
    // Selects the call at the logic's row (shown rows only); false when it is not shown.
    bool SelectCall(uint32_t rowNumber);

    // The actions, as the buttons run them.
    void ShowSelectedDialog();
    void DrawSelectedFlowchart();
    // The call flow of every selected call (the list takes several with Ctrl and Shift).
    void ShowSelectedCallFlow(bool related);
    std::vector<std::string> SelectedCallIds() const;
    void PlaySelectedCall();
    void StopPlaying();
    // Writes the selected call's stereo audio to `path` (asks for a file when empty).
    bool SaveSelectedAudio(QString path = {});
    void SaveSelectedPackets();

    QLineEdit* m_ca_Search;
    QTableView* m_ca_CallList;
    QTabWidget* m_ca_Details;
    QTableWidget* m_ca_Streams;
    QTableWidget* m_ca_Dtmf;
    CallPlotView* m_ca_Plot;
    QPushButton* m_ca_ShowDialog;
    QPushButton* m_ca_DrawFlowchart;
    QPushButton* m_ca_CallFlow;
    QPushButton* m_ca_CallFlowRelated;
    QPushButton* m_ca_Play;
    QPushButton* m_ca_Stop;
    QPushButton* m_ca_SaveAudio;
    QPushButton* m_ca_SavePackets;
    QLabel* m_ca_Status;       // "Calls : N"
    QLabel* m_ca_PlayerStatus; // the player's last status text

protected:
    // PageObserver
    void PageChanged() override;
    void PageAboutToClear() override;
    void PageCleared() override;

private:
    void ShowDetails();
    void UpdateButtons();
    void PostPlayerStatus(const std::string& text);

    CallsLogic& logic_;
    std::unique_ptr<CallPlayer> player_;
    CallListModel* model_;
    QTimer refresh_; // screen rate; runs once after packets arrived
    int detailsRow_ = -1;
    size_t detailsPackets_ = 0; // packets of the call when its details were shown
};

} // namespace AnalyzerProject
