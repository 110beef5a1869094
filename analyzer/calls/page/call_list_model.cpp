#include "calls/page/call_list_model.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "viewkit/sort_search.h"

namespace AnalyzerProject {

CallSortKey MakeCallSortKey(const std::string& cell, bool numberColumn)
{
    CallSortKey key;
    key.isNumber = numberColumn;
    if (!numberColumn) {
        key.text = cell;
        return key;
    }
    // Number cells may carry a mark after the figure ("12.500*"); strtod stops there.
    const char* begin = cell.c_str();
    char* end = nullptr;
    key.number = std::strtod(begin, &end);
    key.empty = end == begin;
    return key;
}

int CompareCallSortKeys(const CallSortKey& a, const CallSortKey& b, uint32_t direction)
{
    int raw = 0;
    if (!a.isNumber)
        raw = CompareTextIgnoringCase(a.text, b.text);
    else if (a.empty || b.empty)
        raw = a.empty == b.empty ? 0 : (a.empty ? 1 : -1);
    else if (a.number != b.number)
        raw = a.number > b.number ? -1 : 1;
    return (direction & SORT_FORWARD) ? raw : -raw;
}

CallListModel::CallListModel(const CallsLogic& logic, QObject* parent) : OrderedRowsModel(parent), logic_(logic) {}

CallListModel::~CallListModel() { CancelSort(); }

void CallListModel::Clear()
{
    CancelSort();
    beginResetModel();
    order_.clear();
    seen_ = 0;
    endResetModel();
}

bool CallListModel::Shows(uint32_t rowNumber) const
{
    return search_.empty() || logic_.Matches(rowNumber, search_);
}

void CallListModel::Flush()
{
    if (Sorting())
        return; // rows added during a sort are shown once the sorted order is in place
    if (!order_.empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(order_.size()) - 1, CallsLogic::kColumnCount - 1),
                         {Qt::DisplayRole});
    const size_t rows = logic_.RowCount();
    std::vector<uint32_t> added;
    for (; seen_ < rows; ++seen_)
        if (Shows(static_cast<uint32_t>(seen_)))
            added.push_back(static_cast<uint32_t>(seen_));
    if (added.empty())
        return;
    const int first = static_cast<int>(order_.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    order_.insert(order_.end(), added.begin(), added.end());
    endInsertRows();
}

void CallListModel::SetSearchText(const QString& text)
{
    std::string lowered = text.trimmed().toStdString();
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered == search_)
        return;
    CancelSort();
    beginResetModel();
    search_ = std::move(lowered);
    order_.clear();
    seen_ = 0;
    endResetModel();
    Flush();
    if (sortColumn_ >= 0)
        StartSort(sortColumn_, sortDirection_);
}

int CallListModel::ShownRow(uint32_t rowNumber) const
{
    const auto it = std::find(order_.begin(), order_.end(), rowNumber);
    return it == order_.end() ? -1 : static_cast<int>(it - order_.begin());
}

int CallListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int CallListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : CallsLogic::kColumnCount;
}

QVariant CallListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= CallsLogic::kColumnCount)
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
        return CallsLogic::IsNumberColumn(index.column()) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                         : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant CallListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < CallsLogic::kColumnCount)
        return QString(CallsLogic::ColumnTitle(section));
    return OrderedRowsModel::headerData(section, orientation, role);
}

void CallListModel::ColumnClick(int column)
{
    if (column < 0 || column >= CallsLogic::kColumnCount || Sorting())
        return;
    ToggleColumnDirection(directions_[static_cast<size_t>(column)]);
    StartSort(column, directions_[static_cast<size_t>(column)]);
}

void CallListModel::SortNow(int column, uint32_t direction)
{
    if (column < 0 || column >= CallsLogic::kColumnCount)
        return;
    directions_[static_cast<size_t>(column)] = direction;
    StartSort(column, direction);
    FinishSort();
}

// The keys are read here, on the thread that owns the logic; the worker sees only them.
void CallListModel::StartSort(int column, uint32_t direction)
{
    Flush();
    sortColumn_ = column;
    sortDirection_ = direction;
    const bool numbers = CallsLogic::IsNumberColumn(column);
    std::vector<CallSortKey> keys(logic_.RowCount());
    for (uint32_t number : order_)
        keys[number] = MakeCallSortKey(logic_.CellText(number, column), numbers);
    OrderedRowsModel::StartSort(
        [keys = std::move(keys), direction](std::vector<uint32_t>& rows, const std::atomic<bool>& cancelled) {
            std::stable_sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
                return !cancelled.load(std::memory_order_relaxed) &&
                       CompareCallSortKeys(keys[a], keys[b], direction) < 0;
            });
        },
        [this] { Flush(); });
}

} // namespace AnalyzerProject
