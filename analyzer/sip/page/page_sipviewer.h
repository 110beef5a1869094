// The SIP Viewer page: the dialog list (a virtual model over the page's logic), the message
// tree of the dialog on show, and the status panel "Parsed : N". The page observes its
// logic object, which the dispatcher feeds one packet at a time; the list, the counts, the
// status text and the tree follow at screen rate, and show after each batch what
// per-packet refreshes would have left on screen. Messages go to the program's comparator
// by dragging tree nodes onto it or through the tree's popup. The dialog list's popup draws
// flowcharts of the selected dialog and brings back those still open; a reset closes them.
// Ctrl+C on the dialog list copies its selected rows with the header line; on the tree, the
// whole text of each message that a selected node belongs to.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "sip/page/sip_dialog_model.h"
#include "sip/page/sip_message_tree.h"
#include "sip/page/sip_view_state.h"
#include "sip/sip_viewer_logic.h"

class QMdiArea;

namespace AnalyzerProject {

class TForm4;

class SipViewerPage : public QWidget, public PageObserver {
    Q_OBJECT
public:
    explicit SipViewerPage(SipViewerLogic& logic, QWidget* parent = nullptr);
    ~SipViewerPage() override;

    const SipViewerLogic& Logic() const { return logic_; }
    // The row on show, the selection as last reported, the open flowcharts.
    const SipViewState& State() const { return state_; }
    SipDialogListModel* Model() const { return model_; }
    // Shows now what the logic holds (what the next screen-rate refresh would show).
    void Refresh();
    // Rows of the list that are selected, ascending.
    std::vector<int> SelectedRows() const;
    // The Call-ID of the dialog whose messages the tree shows; empty when none.
    const std::string& TreeCallId() const { return treeCallId_; }
    // What Ctrl+C on the tree copies: the display text of every message with a selected
    // node (the message's own node or one of its lines), in tree order, an empty line
    // between two messages. Empty when nothing is selected.
    QString SelectedMessagesText() const;

    QTableView* m_sv_TListView_SIPList;
    SipMessageTree* m_sv_TTreeView_SIPPackets;
    std::array<QLabel*, 2> m_sv_TStatusBar_Status; // panel 0: "Parsed : N"
    QMenu* m_svpl_TPopupMenu_pmenu;
    QAction* Addtocomparsion1;
    // The dialog list's popup: the two fixed entries, then one entry per open flowchart of
    // the selected dialog.
    QMenu* m_sv_TPopupMenu_pmenu;
    QAction* m_sv_TMenuItem_drawflow;
    QAction* m_sv_TMenuItem_drawspecflow;

    // Where flowchart windows open: the main window's document area, which the analysis
    // window tells. Without one (a page shown on its own) a flowchart is a window of its own.
    std::function<QMdiArea*()> documentArea;
    // Shows a message box with an OK button (text, caption; an empty caption stands for the
    // program's name). Without it, a plain message box.
    std::function<void(const QString& text, const QString& caption)> showMessage;
    // The call flow window of a dialog (with its related calls when asked). When set, the
    // dialog list's popup ends in "Call Flow" and "Call Flow with related calls".
    std::function<void(const std::string& callId, bool related)> showCallFlow;

    // Selects the dialog of `callId` in the list and shows its tree; false without one.
    bool SelectDialog(const std::string& callId);
    // Selects that dialog and draws its flowchart (or brings back the one open).
    bool DrawDialogFlowchart(const std::string& callId);

    // Closes every open flowchart of every dialog; each window unregisters itself.
    void CloseFlowcharts();
    // Restores a flowchart window if minimised and brings it to the front.
    static void BringFlowchartBack(TForm4* window);

public slots:
    void m_sv_TListView_SIPListChange();
    void m_sv_TListView_SIPListColumnClick(int column);
    void m_svpl_TMenuItem_menuClick();
    // Before the dialog list's popup opens: its entries for the selected dialog.
    void m_sv_TPopupMenu_pmenuPopup();
    // "Draw Flowchart" or "Draw flowchart from headers" (`sender`) for the selected dialog.
    void m_sv_TMenuItem_menuClick(QAction* sender);
    // Ctrl+C on the tree: SelectedMessagesText to the clipboard (nothing when empty).
    void CopySelectedMessages();

protected:
    // PageObserver
    void PageChanged() override;
    void PageAboutToClear() override;
    void PageCleared() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tells the state the first selected row (none when nothing is selected).
    void TellFirstSelectedRow();
    // Shows the tree rebuild asked for last, if any. `sameDialogGrows`: a
    // dialog already on show only gains the nodes of its new messages.
    void ShowTreeRefresh(bool sameDialogGrows);
    void ShowTree(int32_t row, bool sameDialogGrows);
    void SizeColumns(int firstNewRow);
    void BringWindowToFront();
    // The analysis window the page belongs to (the page itself when it stands alone).
    QWidget* AnalysisWindow();
    void Message(const QString& text, const QString& caption);

    SipViewerLogic& logic_;
    SipViewState state_;
    SipDialogListModel* model_;
    QTimer refresh_;          // screen rate; runs once after packets arrived
    bool packetsArrived_ = false;
    std::string treeCallId_;  // the dialog the tree shows
    size_t treeMessages_ = 0; // its messages in the tree
    std::array<int, SIP_COLUMN_COUNT> contentWidths_{};
};

} // namespace AnalyzerProject
