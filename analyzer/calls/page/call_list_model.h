// The call list as a virtual model over the Calls logic: a row is a call's row number in
// the logic (the order of their first INVITE), and its cells are the logic's texts, made
// when a row is shown. New rows and changed cells reach the views in batches at screen rate
// (Flush). The search text keeps only the calls whose From, To or Call-ID contain it.
// Sorting a column takes each shown row's key on the user-interface thread and sorts them on
// a worker thread; rows added meanwhile stay at the end, as new rows always do, and the
// selection follows its calls.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "calls/calls_logic.h"
#include "viewkit/ordered_rows_model.h"

namespace AnalyzerProject {

// What a call list cell sorts by: number columns by their value, an empty or "-" cell below
// every number; text columns by their text without regard to case.
struct CallSortKey {
    bool isNumber = false;
    bool empty = false;
    double number = 0;
    std::string text;
};
CallSortKey MakeCallSortKey(const std::string& cell, bool numberColumn);
// Negative when `a` goes first under `direction` (SORT_FORWARD: text ascending, numbers
// descending, as the other lists; 0: the reverse).
int CompareCallSortKeys(const CallSortKey& a, const CallSortKey& b, uint32_t direction);

class CallListModel : public OrderedRowsModel {
    Q_OBJECT
public:
    static constexpr int RowNumberRole = Qt::UserRole + 1;

    explicit CallListModel(const CallsLogic& logic, QObject* parent = nullptr);
    ~CallListModel() override;

    // Forgets every row; waits for a running sort first.
    void Clear();
    // Shows the matching rows added since the last batch and repaints the shown cells.
    void Flush();
    // Keeps only the calls whose From, To or Call-ID hold `text` (all for an empty text), in
    // the order of the last sort.
    void SetSearchText(const QString& text);
    const std::string& SearchText() const { return search_; }

    // The logic's row number of a shown row, and the reverse (-1 when not shown).
    int ShownRow(uint32_t rowNumber) const;

    // A click on a column header: toggles the column's direction and sorts by it.
    void ColumnClick(int column);
    // Sorts by `column` with `direction` as its direction value, and waits for the end.
    void SortNow(int column, uint32_t direction);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void StartSort(int column, uint32_t direction);
    bool Shows(uint32_t rowNumber) const;

    const CallsLogic& logic_;
    std::vector<uint32_t> directions_ = std::vector<uint32_t>(CallsLogic::kColumnCount, 0);
    size_t seen_ = 0;          // logic rows looked at by Flush
    std::string search_;       // lower case
    int sortColumn_ = -1;      // the last sort, applied again after a new search
    uint32_t sortDirection_ = 0;
};

} // namespace AnalyzerProject
