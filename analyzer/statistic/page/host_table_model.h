// The host table as a virtual model over the page logic's rows: a model row is an index
// into the logic's rows, texts are made when a cell is shown. Rows keep the order in which
// their sources appeared until a column is clicked; a click sorts the shown rows once on a
// worker thread, by the column's rule (text columns ascending first, number columns largest
// first, each further click reversing), and rows that appear later join at the end. New rows and
// changed numbers reach the views when the page refreshes, at screen rate.
#pragma once


#include <cstdint>
#include <string>
#include <vector>

#include "viewkit/ordered_rows_model.h"
#include "viewkit/sort_search.h"
#include "statistic/statistic_logic.h"

namespace AnalyzerProject {

// The sort that a click on `column` of the host table runs, given the column's direction
// value after the click's toggle: Source by caption as text, Destination by its text (column
// index 0), Bytes and Packets as numbers (column indexes 1 and 2).
ListSortOrder HostTableSortOrder(int column, uint32_t direction);

class HostTableModel : public OrderedRowsModel {
    Q_OBJECT
public:
    explicit HostTableModel(const StatisticLogic& logic, QObject* parent = nullptr);
    ~HostTableModel() override;

    // Shows the rows added since the last refresh and announces changed numbers.
    void Refresh();
    // Drops every row; called before the logic empties its table.
    void Clear();

    // A click on a column header: toggles the column's direction and sorts by it on the
    // worker (a sort still running is put in place first).
    void ColumnClick(int column);
    uint32_t Direction(int column) const { return directions_[column]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const StatisticLogic& logic_;
    uint32_t directions_[STAT_COLUMN_COUNT] = {};
};

} // namespace AnalyzerProject
