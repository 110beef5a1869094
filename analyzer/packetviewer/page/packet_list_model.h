// The frame list as a virtual model: a row is a packet's number, which is also its index in
// the store that feeds the list, and its texts are made from the packet when the row is
// shown (a bounded cache keeps the visible ones). Added rows reach the views in batches at
// screen rate, less often with millions of rows. Sorting a column runs on a worker thread,
// so a million rows never freeze the window; rows added meanwhile stay at the end, as new
// rows always do.
#pragma once

#include <QCache>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "viewkit/ordered_rows_model.h"
#include "packetviewer/packet_row_text.h"
#include "viewkit/sort_search.h"

namespace AnalyzerProject {

class PacketListModel : public OrderedRowsModel {
    Q_OBJECT
public:
    enum Column {
        ColumnNumber = PACKET_COLUMN_NUMBER,
        ColumnTime = PACKET_COLUMN_TIME,
        ColumnSource = PACKET_COLUMN_SOURCE,
        ColumnDestination = PACKET_COLUMN_DESTINATION,
        ColumnEncapsulation = PACKET_COLUMN_ENCAPSULATION,
        ColumnCount = PACKET_COLUMN_COUNT
    };
    static constexpr int RowNumberRole = Qt::UserRole + 1;

    // Gives the packet of a row number (a store index), or null.
    using Fetch = std::function<const QvrPacket*(uint32_t)>;
    // `resolve` gives the fetch of the store that feeds the list now. It is called on the
    // user-interface thread only; a sort resolves its fetch there before its worker starts,
    // and a clear waits for the worker, so the worker never looks at what feeds the list.
    explicit PacketListModel(std::function<Fetch()> resolve, QObject* parent = nullptr);
    ~PacketListModel() override;
    // The capture agent ID of a packet that came from a HEP agent (its encapsulation text
    // starts with it); unset or false for the others.
    std::function<bool(const QvrPacket*, uint32_t&)> hepAgentOf;

    // A new row for the next row number; shown at the next batch.
    void AddRow() { ++rowCounter_; }
    void Clear();
    // Announces the rows added since the last batch to the views.
    void Flush();

    uint32_t RowCounter() const { return rowCounter_; }

    // A click on a column header: toggles the column's direction and sorts by it.
    void ColumnClick(int column);
    // Sorts by `column` with `flags` as the column's direction (waits for the end).
    void SortNow(int column, uint32_t direction);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const PacketRowTexts* Texts(uint32_t number) const;
    void StartSort(int column, uint32_t direction);

    std::function<Fetch()> resolve_;
    uint32_t rowCounter_ = 0;     // rows added, shown or not
    uint32_t directions_[ColumnCount] = {};
    mutable QCache<uint32_t, PacketRowTexts> cache_;
    QTimer batch_;
};

} // namespace AnalyzerProject
