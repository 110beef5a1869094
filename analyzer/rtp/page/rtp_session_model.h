// The session list as a virtual model over the RTP Spy logic: a row is a stream's row
// number in the logic (list order), and its cells are the logic's texts, made when a row is
// shown; cells that tell of trouble (CellMarked) are drawn in red. New rows and changed
// cells reach the views in batches at screen rate (Flush).
// Sorting a column takes each row's key on the user-interface thread and sorts them on a
// worker thread; rows added meanwhile stay at the end, as new rows always do, and the
// selection follows its streams.
#pragma once


#include <cstdint>
#include <vector>

#include "viewkit/ordered_rows_model.h"
#include "rtp/rtp_spy_logic.h"

namespace AnalyzerProject {

class RtpSessionModel : public OrderedRowsModel {
    Q_OBJECT
public:
    static constexpr int RowNumberRole = Qt::UserRole + 1;

    explicit RtpSessionModel(const RtpSpyLogic& logic, QObject* parent = nullptr);
    ~RtpSessionModel() override;

    // Forgets every row; waits for a running sort first.
    void Clear();
    // Shows the rows added since the last batch and repaints the changed cells.
    void Flush();

    // The logic's row number of a shown row, and the reverse (-1 when not shown).
    int ShownRow(uint32_t rowNumber) const;
    uint32_t Direction(int column) const { return directions_[column]; }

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

    const RtpSpyLogic& logic_;
    uint32_t directions_[RTP_COLUMN_COUNT] = {};
};

} // namespace AnalyzerProject
