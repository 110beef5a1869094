// The dialog list as a virtual model over the SIP viewer's logic: a row is the logic's row
// of the same index, and its cells are made by the logic when the row is shown. Rows added
// and the "Packet count" column reach the views in batches (Flush, at screen rate).
// Sorting a column takes the key texts on the user-interface thread, orders them on the
// lists' shared sort worker, and puts the order in place in the logic on the user-interface
// thread again (the logic keeps the list order: the report writes the dialogs in it); the
// selection follows its dialogs. Rows added meanwhile stay at the end.
#pragma once

#include <QAbstractTableModel>
#include <QFont>

#include <cstdint>
#include <functional>
#include <vector>

#include "sip/sip_viewer_logic.h"
#include "viewkit/ordered_rows_model.h"

namespace AnalyzerProject {

class SipDialogListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SipDialogListModel(SipViewerLogic& logic, QObject* parent = nullptr);
    ~SipDialogListModel() override;

    // Announces the rows added since the last batch, and the counts that changed.
    void Flush();
    // Around the logic's reset: ends a sort and empties the list.
    void BeginClear();
    void EndClear();

    // A click on a column header: toggles the column's direction and sorts by it on a
    // worker. Ignored while a sort runs.
    void ColumnClick(int column);
    bool Sorting() const { return sorter_.Running(); }
    // Waits for a running sort and puts its order in place (tests).
    void FinishSort();

    // Runs right before a sorted order replaces the rows (the page shows what the old row
    // numbers ask for), and right after it (the page tells the logic its new selection).
    std::function<void()> aboutToReorder;
    std::function<void()> reordered;

    // The row under the mouse, drawn underlined; -1 for none.
    void SetHotRow(int row);
    int HotRow() const { return hotRow_; }
    void SetFont(const QFont& font);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // Rows were added: `first` is the first new row.
    void rowsAppended(int first);

private:
    void ApplySort(const std::vector<uint32_t>& order);

    SipViewerLogic& logic_;
    int shown_ = 0; // rows the views know of
    int hotRow_ = -1;
    QFont font_;
    QFont hotFont_;
    RowSortWorker sorter_; // the worker sort every list model shares
};

} // namespace AnalyzerProject
