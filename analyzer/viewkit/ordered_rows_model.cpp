#include "viewkit/ordered_rows_model.h"

#include <algorithm>

namespace AnalyzerProject {

void OrderedRowsModel::ApplyRowOrder(std::vector<uint32_t> sorted)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    uint32_t items = 0;
    for (uint32_t number : sorted)
        items = std::max(items, number + 1);
    std::vector<int> newRow(items, -1);
    for (size_t row = 0; row < sorted.size(); ++row)
        newRow[sorted[row]] = static_cast<int>(row);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        const uint32_t number = order_[static_cast<size_t>(index.row())];
        const int row = number < newRow.size() ? newRow[number] : -1;
        after << (row >= 0 ? createIndex(row, index.column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    order_ = std::move(sorted);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace AnalyzerProject
