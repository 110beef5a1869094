// The SIP viewer's message tree: one top-level node per message of the dialog on show, its
// lines as children. Nodes can be dragged (onto the comparator), several can be selected,
// and the tree remembers the order in which they were selected, since the comparator takes
// the last selected first.
#pragma once

#include <QTreeWidget>

#include <vector>

#include "sip/sip_comparator.h"
#include "sip/sip_viewer_logic.h"

namespace AnalyzerProject {

class SipMessageTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit SipMessageTree(QWidget* parent = nullptr);

    // Empties the tree, then shows `nodes` (collapsed).
    void ShowNodes(const std::vector<SipTreeNode>& nodes);
    // Adds `nodes` after the nodes already there.
    void AppendNodes(const std::vector<SipTreeNode>& nodes);
    void ClearNodes();

    // The selected nodes, the last selected first.
    std::vector<QTreeWidgetItem*> SelectedLastFirst() const;
    // A node's index among the nodes of its level.
    static int NodeIndex(const QTreeWidgetItem* item);
    // What a node gives the comparator: its text and the texts of the nodes that follow it
    // (depth first), as many as the tree's current node has children, each ended by LF.
    // For a message node that is the current node, its own lines.
    std::string MessageFileTextOf(QTreeWidgetItem* item) const;
    // The selection as the comparator takes it: the last selected first.
    std::vector<ComparatorNode> ComparatorSelection() const;

private:
    void SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void AddNode(const SipTreeNode& node);

    std::vector<QTreeWidgetItem*> selectionOrder_;
};

} // namespace AnalyzerProject
