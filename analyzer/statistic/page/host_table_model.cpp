/*
 * Presents the logic's hosts as table rows through `order_`, a list of host indexes in display
 * order, and reads each cell from the logic through it when a view asks. Refresh appends indexes
 * for hosts that arrived since the last call and marks the shown count columns changed.
 * ColumnClick copies the clicked column's texts and hands a sort of the rows to the worker, whose
 * finish calls Refresh again. Clear cancels a running sort before resetting.
 */
#include "statistic/page/host_table_model.h"

#include <QFontDatabase>

namespace AnalyzerProject {

ListSortOrder HostTableSortOrder(int column, uint32_t direction)
{
    switch (column) {
    case STAT_COLUMN_SOURCE: return {ListSortKind::ByCaption, direction | SORT_TEXT};
    case STAT_COLUMN_DESTINATION: return {ListSortKind::BySubItem, direction | SORT_TEXT | 0};
    case STAT_COLUMN_BYTES: return {ListSortKind::BySubItem, direction | SORT_NUMBER | 1};
    // Every column not named above, Packets among them, sorts as sub-item 2 by number.
    default: return {ListSortKind::BySubItem, direction | SORT_NUMBER | 2};
    }
}

HostTableModel::HostTableModel(const StatisticLogic& logic, QObject* parent)
    : OrderedRowsModel(parent), logic_(logic)
{
}

HostTableModel::~HostTableModel() { CancelSort(); }

void HostTableModel::Refresh()
{
    const auto shown = static_cast<uint32_t>(order_.size());
    const auto hosts = static_cast<uint32_t>(logic_.HostCount());
    // Only rows already shown are announced, from the Destination column to the last; the Source
    // column is left out.
    if (shown > 0)
        emit dataChanged(index(0, STAT_COLUMN_DESTINATION), index(static_cast<int>(shown) - 1, STAT_COLUMN_COUNT - 1),
                         {Qt::DisplayRole});
    if (hosts > shown && !Sorting()) { // rows added during a sort join once its order is in place
        // New hosts join in arrival order after the current order: with 10 rows shown and 13
        // hosts, rows 10 to 12 get host indexes 10, 11 and 12.
        beginInsertRows({}, static_cast<int>(shown), static_cast<int>(hosts - 1));
        for (uint32_t n = shown; n < hosts; ++n)
            order_.push_back(n);
        endInsertRows();
    }
}

void HostTableModel::Clear()
{
    CancelSort();
    beginResetModel();
    order_.clear();
    // Also releases the list's capacity, not only its contents.
    order_.shrink_to_fit();
    endResetModel();
}

int HostTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int HostTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : STAT_COLUMN_COUNT; }

QVariant HostTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= STAT_COLUMN_COUNT)
        return {};
    const uint32_t host = order_[static_cast<size_t>(index.row())];
    // A row whose host the logic no longer holds shows an empty cell rather than reading past the
    // logic's rows.
    if (host >= logic_.HostCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return QString::fromStdString(logic_.CellText(host, index.column()));
    case Qt::FontRole: return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    case Qt::TextAlignmentRole:
        // Columns from Bytes onwards are right-aligned; the others keep the view's default.
        return index.column() >= STAT_COLUMN_BYTES ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default: return {};
    }
}

QVariant HostTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < STAT_COLUMN_COUNT)
        return QString(kStatHostColumnTitles[section]);
    return OrderedRowsModel::headerData(section, orientation, role);
}

void HostTableModel::ColumnClick(int column)
{
    if (column < 0 || column >= STAT_COLUMN_COUNT)
        return;
    FinishSort(); // a click is never lost: the previous sort is put in place first
    Refresh();    // every row the logic holds takes part
    ToggleColumnDirection(directions_[column]);
    const ListSortOrder order = HostTableSortOrder(column, directions_[column]);
    // The texts are taken here, on the thread that owns the logic; the worker sees only them.
    std::vector<std::string> texts(logic_.HostCount());
    for (uint32_t host : order_)
        texts[host] = logic_.CellText(host, column);
    StartSort(
        [texts = std::move(texts), flags = order.flags](std::vector<uint32_t>& rows, const std::atomic<bool>&) {
            ListSortRowsByText(rows, [&texts](uint32_t host) { return texts[host]; }, flags);
        },
        [this] { Refresh(); });
}

} // namespace AnalyzerProject
