#include "sip/page/sip_message_tree.h"

#include <QTreeWidgetItemIterator>

#include <algorithm>

namespace AnalyzerProject {

SipMessageTree::SipMessageTree(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setMouseTracking(true);
    setUniformRowHeights(true);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &SipMessageTree::SelectionChanged);
}

void SipMessageTree::SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    for (const QModelIndex& index : deselected.indexes()) {
        QTreeWidgetItem* item = itemFromIndex(index);
        selectionOrder_.erase(std::remove(selectionOrder_.begin(), selectionOrder_.end(), item), selectionOrder_.end());
    }
    for (const QModelIndex& index : selected.indexes()) {
        QTreeWidgetItem* item = itemFromIndex(index);
        if (item && std::find(selectionOrder_.begin(), selectionOrder_.end(), item) == selectionOrder_.end())
            selectionOrder_.push_back(item);
    }
}

void SipMessageTree::ClearNodes()
{
    selectionOrder_.clear();
    clear();
}

void SipMessageTree::AddNode(const SipTreeNode& node)
{
    auto* top = new QTreeWidgetItem(QStringList{QString::fromStdString(node.text)});
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(node.children.size()));
    for (const std::string& line : node.children)
        children << new QTreeWidgetItem(QStringList{QString::fromStdString(line)});
    top->addChildren(children);
    addTopLevelItem(top);
}

void SipMessageTree::ShowNodes(const std::vector<SipTreeNode>& nodes)
{
    setUpdatesEnabled(false);
    ClearNodes();
    for (const SipTreeNode& node : nodes)
        AddNode(node);
    setUpdatesEnabled(true);
}

void SipMessageTree::AppendNodes(const std::vector<SipTreeNode>& nodes)
{
    for (const SipTreeNode& node : nodes)
        AddNode(node);
}

std::vector<QTreeWidgetItem*> SipMessageTree::SelectedLastFirst() const
{
    std::vector<QTreeWidgetItem*> items;
    for (auto it = selectionOrder_.rbegin(); it != selectionOrder_.rend(); ++it)
        if ((*it)->isSelected())
            items.push_back(*it);
    return items;
}

int SipMessageTree::NodeIndex(const QTreeWidgetItem* item)
{
    if (QTreeWidgetItem* parent = item->parent())
        return parent->indexOfChild(const_cast<QTreeWidgetItem*>(item));
    QTreeWidget* tree = item->treeWidget();
    return tree ? tree->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)) : -1;
}

std::string SipMessageTree::MessageFileTextOf(QTreeWidgetItem* item) const
{
    const int count = currentItem() ? currentItem()->childCount() : 0;
    std::vector<std::string> following;
    following.reserve(static_cast<size_t>(count));
    QTreeWidgetItemIterator it(item);
    for (++it; *it && static_cast<int>(following.size()) < count; ++it)
        following.push_back((*it)->text(0).toStdString());
    return MessageFileText(item->text(0).toStdString(), following);
}

std::vector<ComparatorNode> SipMessageTree::ComparatorSelection() const
{
    const std::vector<QTreeWidgetItem*> items = SelectedLastFirst();
    std::vector<ComparatorNode> nodes;
    nodes.reserve(items.size());
    // More than two are refused as they are: their texts are not needed.
    for (QTreeWidgetItem* item : items)
        nodes.push_back({NodeIndex(item), items.size() > 2 ? std::string() : MessageFileTextOf(item)});
    return nodes;
}

} // namespace AnalyzerProject
