// The packet viewer page: the frame list of every delivered packet, and for the row shown,
// its bytes in the hex view and its protocol tree from the external dissector. The page
// observes its logic object, which the dispatcher feeds. Each tree is built on a worker
// thread of its own from a copy of the packet (the dissector takes a moment): a newer
// choice never waits for an older dissector, and only the latest tree is put in place.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <memory>
#include <list>
#include <thread>

#include "packetviewer/page/hex_view.h"
#include "packetviewer/page/packet_list_model.h"
#include "capture/packet_process.h"
#include "packetviewer/packet_viewer_logic.h"
#include "packetviewer/protocol_tree.h"

namespace AnalyzerProject {

class PacketViewerPage : public QWidget, public PageObserver {
    Q_OBJECT
public:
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
    // Dissector runs still going (tests).
    size_t TreeWorkers() const { return treeWorkers_.size(); }
    int32_t LastShownRow() const { return lastShownRow_; }
    // Row numbers (store indexes) of the selected rows, ascending.
    std::vector<uint32_t> SelectedRowNumbers() const;

    PacketListModel* Model() const { return model_; }
    QTableView* m_pv_TListView_ListPkt;
    QTreeWidget* m_pv_TTreeView_EtherealTreeParse;
    HexView* m_pv_MPHexEditorEx_RawPkt;
    QLabel* m_pv_TStatusBar_Status;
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
    void JoinTreeWorker(uint64_t request);
    void RefreshStatus();

    PacketViewerLogic& logic_;
    PacketListModel* model_;
    int32_t lastShownRow_ = -1;
    bool firstRowShown_ = false;
    uint32_t statusShown_ = UINT32_MAX;

    // Dissector runs by request number; each is joined when its answer arrives.
    std::list<std::pair<uint64_t, std::thread>> treeWorkers_;
    uint64_t treeRequest_ = 0;
};

} // namespace AnalyzerProject
