#include "rtp/page/rtp_session_model.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

#include "viewkit/sort_search.h"

namespace AnalyzerProject {

RtpSessionModel::RtpSessionModel(const RtpSpyLogic& logic, QObject* parent)
    : OrderedRowsModel(parent), logic_(logic)
{
}

RtpSessionModel::~RtpSessionModel() { JoinSorter(); }

void RtpSessionModel::JoinSorter()
{
    cancelSort_ = true;
    if (sorter_.joinable())
        sorter_.join();
    cancelSort_ = false;
    sorting_ = false;
}

void RtpSessionModel::Clear()
{
    JoinSorter();
    ++generation_;
    beginResetModel();
    order_.clear();
    endResetModel();
}

void RtpSessionModel::Flush()
{
    if (sorting_)
        return; // rows added during a sort are shown once the sorted order is in place
    const size_t shown = order_.size();
    if (!order_.empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(shown) - 1, RTP_COLUMN_COUNT - 1),
                         {Qt::DisplayRole});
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
    if (column < 0 || column >= RTP_COLUMN_COUNT || sorting_)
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
    if (sorter_.joinable())
        sorter_.join();
    QCoreApplication::sendPostedEvents(this);
}

// The keys are read here, on the thread that owns the logic; the worker sees only them.
void RtpSessionModel::StartSort(int column, uint32_t direction)
{
    Flush();
    if (sorter_.joinable())
        sorter_.join();
    sorting_ = true;
    cancelSort_ = false;
    std::vector<std::pair<RtpSortKey, uint32_t>> keyed;
    keyed.reserve(order_.size());
    for (uint32_t number : order_)
        keyed.emplace_back(logic_.SortKey(number, column), number);
    const uint64_t generation = generation_;
    sorter_ = std::thread([this, keyed = std::move(keyed), direction, generation]() mutable {
        std::stable_sort(keyed.begin(), keyed.end(), [this, direction](const auto& a, const auto& b) {
            return !cancelSort_.load(std::memory_order_relaxed) &&
                   RtpSpyLogic::CompareSortKeys(a.first, b.first, direction) < 0;
        });
        std::vector<uint32_t> sorted;
        sorted.reserve(keyed.size());
        for (const auto& k : keyed)
            sorted.push_back(k.second);
        QMetaObject::invokeMethod(
            this, [this, sorted = std::move(sorted), generation]() mutable { ApplySort(std::move(sorted), generation); },
            Qt::QueuedConnection);
    });
}

void RtpSessionModel::ApplySort(std::vector<uint32_t> sorted, uint64_t generation)
{
    if (sorter_.joinable())
        sorter_.join();
    sorting_ = false;
    if (generation != generation_ || cancelSort_)
        return;
    // The selection and the current row follow their streams to the rows they sort to.
    ApplyRowOrder(std::move(sorted));
    Flush();
}

} // namespace AnalyzerProject
