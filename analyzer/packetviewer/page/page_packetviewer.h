// The packet viewer page: the frame list of every delivered packet, and for the row shown,
// its bytes in the hex view and its protocol tree from the external dissector. The page
// observes its logic object, which the dispatcher feeds.
//
// Protocol trees: the converter and the dissector take a moment and a good deal of memory
// per packet, so at most one run goes at a time, on a worker thread, from a copy of the
// packet. A newer choice ends the running child at once (ChildStopper) and its own run
// starts once the choice has held still for kTreeQuietMs and the ended run is gone: holding
// an arrow key down starts one run, for the row it stops on. Only the latest choice's tree
// is put in place. Closing the page ends the running child and forgets what was waiting.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "packetviewer/page/hex_view.h"
#include "packetviewer/page/packet_list_model.h"
#include "capture/packet_process.h"
#include "packetviewer/external_dissector.h"
#include "packetviewer/packet_viewer_logic.h"
#include "packetviewer/protocol_tree.h"
#include "platform/child_process.h"

namespace AnalyzerProject {

class PacketViewerPage : public QWidget, public PageObserver {
    Q_OBJECT
public:
    // How long the choice of a packet must hold still before its tree run starts.
    static constexpr int kTreeQuietMs = 150;

    explicit PacketViewerPage(PacketViewerLogic& logic, QWidget* parent = nullptr);
    ~PacketViewerPage() override;

    // How a failure is told (text, caption).
    std::function<void(const QString&, const QString&)> showError;
    // The popup's "Save All Packets" and "Save Selected Packets".
    std::function<void()> saveAll;
    std::function<void()> saveSelected;
    // The UDP port the dissector is to read a packet's datagram as RTP by, or 0 (the RTP
    // page's answer through the analysis context). Asked on this thread when a packet's
    // tree is started; may be empty.
    std::function<uint16_t(const QvrPacket&)> rtpStreamPort;

    void m_pv_ShowRawPacket(const QvrPacket& packet);

    const PacketViewerLogic& Logic() const { return logic_; }
    uint32_t RowCount() const { return logic_.RowCount(); }
    // Dissector runs still going: 0 or 1 (tests).
    size_t TreeWorkers() const { return treeWorker_.joinable() ? 1 : 0; }
    // A tree run waits for its quiet time or for the run before it to end (tests).
    bool TreeRunWaiting() const { return pendingTree_.has_value(); }
    int32_t LastShownRow() const { return lastShownRow_; }
    // Row numbers (store indexes) of the selected rows, ascending.
    std::vector<uint32_t> SelectedRowNumbers() const;
    // Selects the row of this row number alone and shows it; false when it is not listed.
    bool SelectRowNumber(uint32_t number);

    // While a live capture runs, the list follows its new rows as long as it is scrolled to
    // its end: scrolling up stops that, scrolling back to the end takes it up again.
    void SetFollowCapture(bool follow);
    bool Following() const { return followCapture_ && atEnd_; }

    // While a display filter is on (a non-empty expression), the status tells so: the rows
    // listed of the `stored` packets of the window, and the filter's expression.
    void ShowDisplayFilter(const QString& expression, uint32_t stored);

    PacketListModel* Model() const { return model_; }
    QTableView* m_pv_TListView_ListPkt;
    QTreeWidget* m_pv_TTreeView_EtherealTreeParse;
    HexView* m_pv_MPHexEditorEx_RawPkt;
    QLabel* m_pv_TStatusBar_Status;
    QLabel* m_pv_TStatusBar_Filter; // "Display Filter : ..." while one is on
    QMenu* m_pv_TPopupmenu;

public slots:
    void m_pv_TListView_ListPktColumnClick(int column);
    void m_pv_TTreeView_EtherealTreeParseClick();

protected:
    // PageObserver
    void PageChanged() override;
    void PageAboutToClear() override;
    void PageCleared() override;

private:
    void ListChange();
    void ShowPacket(uint32_t rowNumber);
    void ShowTree(const ProtocolTree& tree, uint64_t request);
    // Starts the waiting tree run when its quiet time is over and no run goes.
    void StartWaitingTree();
    void TreeRunEnded(uint64_t request, const ProtocolTree& tree, bool launchFailed);
    void RefreshStatus();

    PacketViewerLogic& logic_;
    PacketListModel* model_;
    int32_t lastShownRow_ = -1;
    bool firstRowShown_ = false;
    uint32_t statusShown_ = UINT32_MAX;
    bool followCapture_ = false; // a live capture runs
    bool atEnd_ = true;          // the list was last seen scrolled to its end
    QString filterShown_;   // the display filter that is on, empty when off
    uint32_t storedShown_ = 0; // the window's stored packets while it is on

    // A tree run: a copy of the packet and what the dissector needs to know about it.
    struct TreeJob {
        uint64_t request = 0;
        std::vector<uint8_t> bytes;
        int32_t seconds = 0, micros = 0;
        DissectorRun run;
    };
    // The one run going (joined when its answer arrives or when the page goes) and the
    // stopper that ends its child; the latest choice's run, waiting.
    std::thread treeWorker_;
    std::shared_ptr<ChildStopper> treeStopper_;
    std::optional<TreeJob> pendingTree_;
    QTimer treeQuiet_;
    uint64_t treeRequest_ = 0;
};

} // namespace AnalyzerProject
