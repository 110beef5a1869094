#include "sip/page/sip_dialog_model.h"

#include <QBrush>
#include <QCoreApplication>

#include <utility>

namespace AnalyzerProject {

SipDialogListModel::SipDialogListModel(SipViewerLogic& logic, QObject* parent)
    : QAbstractTableModel(parent), logic_(logic), sorter_(this)
{
}

SipDialogListModel::~SipDialogListModel() { sorter_.Cancel(); }

void SipDialogListModel::BeginClear()
{
    sorter_.Cancel();
    beginResetModel();
}

void SipDialogListModel::EndClear()
{
    shown_ = 0;
    hotRow_ = -1;
    endResetModel();
}

void SipDialogListModel::Flush()
{
    const int rows = logic_.RowCount();
    if (shown_ > 0)
        emit dataChanged(index(0, SIP_COLUMN_PACKET_COUNT), index(shown_ - 1, SIP_COLUMN_PACKET_COUNT),
                         {Qt::DisplayRole});
    if (rows <= shown_)
        return;
    const int first = shown_;
    beginInsertRows({}, first, rows - 1);
    shown_ = rows;
    endInsertRows();
    emit rowsAppended(first);
}

int SipDialogListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int SipDialogListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : SIP_COLUMN_COUNT;
}

void SipDialogListModel::SetFont(const QFont& font)
{
    font_ = font;
    hotFont_ = font;
    hotFont_.setUnderline(true);
}

void SipDialogListModel::SetHotRow(int row)
{
    if (row == hotRow_)
        return;
    const int old = hotRow_;
    hotRow_ = row;
    for (int r : {old, row})
        if (r >= 0 && r < shown_)
            emit dataChanged(index(r, 0), index(r, SIP_COLUMN_COUNT - 1), {Qt::FontRole});
}

QVariant SipDialogListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= shown_ || index.row() >= logic_.RowCount() ||
        index.column() >= SIP_COLUMN_COUNT)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return QString::fromStdString(logic_.Cell(index.row(), index.column()));
    case Qt::FontRole:
        return index.row() == hotRow_ ? hotFont_ : font_;
    case Qt::TextAlignmentRole:
        return index.column() == SIP_COLUMN_PACKET_COUNT ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                         : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant SipDialogListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < SIP_COLUMN_COUNT)
        return QString(kSipColumnTitles[static_cast<size_t>(section)]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void SipDialogListModel::ColumnClick(int column)
{
    if (sorter_.Running() || column < 0 || column >= SIP_COLUMN_COUNT)
        return;
    const std::optional<ListSortOrder> order = logic_.ColumnClick(column);
    if (!order)
        return;
    // The keys are taken here, with every row the logic holds shown: the worker sees only
    // its copy of them.
    Flush();
    sorter_.Start(
        [keys = logic_.SortKeys(*order), flags = order->flags](const std::atomic<bool>&) {
            return SipViewerLogic::SortedRowOrder(keys, flags);
        },
        [this](std::vector<uint32_t> sorted) { ApplySort(sorted); });
}

void SipDialogListModel::FinishSort() { sorter_.Finish(); }

void SipDialogListModel::ApplySort(const std::vector<uint32_t>& order)
{
    if (aboutToReorder)
        aboutToReorder();
    // A layout change rather than a reset: the selection and the current row follow their
    // dialogs to the rows they sort to. Rows beyond the sorted ones stay where they are.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRow(order.size());
    for (size_t row = 0; row < order.size(); ++row)
        if (order[row] < newRow.size())
            newRow[order[row]] = static_cast<int>(row);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        const auto old = static_cast<size_t>(index.row());
        after << createIndex(old < newRow.size() ? newRow[old] : index.row(), index.column());
    }
    changePersistentIndexList(before, after);
    logic_.ApplyRowOrder(order);
    hotRow_ = -1;
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    if (reordered)
        reordered();
}

} // namespace AnalyzerProject
