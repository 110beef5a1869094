#include "rtp/page/rtp_session_model.h"

#include <QColor>

#include <algorithm>
#include <utility>

#include "viewkit/sort_search.h"

namespace AnalyzerProject {

RtpSessionModel::RtpSessionModel(const RtpSpyLogic& logic, QObject* parent)
    : OrderedRowsModel(parent), logic_(logic)
{
}

RtpSessionModel::~RtpSessionModel() { CancelSort(); }

void RtpSessionModel::Clear()
{
    CancelSort();
    beginResetModel();
    order_.clear();
    endResetModel();
}

void RtpSessionModel::Flush()
{
    if (Sorting())
        return; // rows added during a sort are shown once the sorted order is in place
    const size_t shown = order_.size();
    if (!order_.empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(shown) - 1, RTP_COLUMN_COUNT - 1),
                         {Qt::DisplayRole, Qt::ForegroundRole});
    const size_t rows = logic_.RowCount();
    if (rows <= shown)
        return;
    beginInsertRows({}, static_cast<int>(shown), static_cast<int>(rows - 1));
    for (size_t n = shown; n < rows; ++n)
        order_.push_back(static_cast<uint32_t>(n));
    endInsertRows();
}

int RtpSessionModel::ShownRow(uint32_t rowNumber) const
{
    const auto it = std::find(order_.begin(), order_.end(), rowNumber);
    return it == order_.end() ? -1 : static_cast<int>(it - order_.begin());
}

int RtpSessionModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int RtpSessionModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RTP_COLUMN_COUNT; }

QVariant RtpSessionModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= RTP_COLUMN_COUNT)
        return {};
    const uint32_t number = order_[static_cast<size_t>(index.row())];
    if (number >= logic_.RowCount())
        return {};
    switch (role) {
    case RowNumberRole:
        return number;
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return QString::fromStdString(logic_.CellText(number, index.column()));
    case Qt::ForegroundRole:
        return logic_.CellMarked(number, index.column()) ? QVariant(QColor(Qt::red)) : QVariant();
    case Qt::TextAlignmentRole:
        return RtpSpyLogic::IsNumberColumn(index.column()) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                          : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant RtpSessionModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < RTP_COLUMN_COUNT)
        return QString(RtpSpyLogic::ColumnTitle(section));
    return OrderedRowsModel::headerData(section, orientation, role);
}

void RtpSessionModel::ColumnClick(int column)
{
    if (column < 0 || column >= RTP_COLUMN_COUNT || Sorting())
        return;
    ToggleColumnDirection(directions_[column]);
    StartSort(column, directions_[column]);
}

void RtpSessionModel::SortNow(int column, uint32_t direction)
{
    if (column < 0 || column >= RTP_COLUMN_COUNT)
        return;
    directions_[column] = direction;
    StartSort(column, direction);
    FinishSort();
}

// The keys are read here, on the thread that owns the logic; the worker sees only them.
void RtpSessionModel::StartSort(int column, uint32_t direction)
{
    Flush();
    std::vector<RtpSortKey> keys(logic_.RowCount());
    for (uint32_t number : order_)
        keys[number] = logic_.SortKey(number, column);
    OrderedRowsModel::StartSort(
        [keys = std::move(keys), direction](std::vector<uint32_t>& rows, const std::atomic<bool>& cancelled) {
            std::stable_sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
                return !cancelled.load(std::memory_order_relaxed) &&
                       RtpSpyLogic::CompareSortKeys(keys[a], keys[b], direction) < 0;
            });
        },
        [this] { Flush(); });
}

} // namespace AnalyzerProject
