#include "packetviewer/page/packet_list_model.h"

#include <QFont>
#include <QFontDatabase>

#include <algorithm>

#include "platform/memory_tuning.h"

namespace AnalyzerProject {

namespace {
const char* const kHeaders[] = {"NO.", "Time", "Source", "Destination", "Encapsulation"};
constexpr int kCachedRows = 4096;
constexpr int kBatchMs = 50;
// The table's row header keeps an entry per row and walks them all after every batch (its
// row positions): past this many rows a batch waits longer in proportion, so that upkeep
// and the repaint that follows keep the same share of the thread as the list grows.
constexpr uint32_t kRowsPerBatchStep = 1000000;
constexpr int kLongestBatchMs = 500;

std::string ColumnText(const PacketRowTexts& t, int column)
{
    switch (column) {
    case PacketListModel::ColumnNumber: return t.number;
    case PacketListModel::ColumnTime: return t.time;
    case PacketListModel::ColumnSource: return t.source;
    case PacketListModel::ColumnDestination: return t.destination;
    default: return t.encapsulation;
    }
}
} // namespace

PacketListModel::PacketListModel(std::function<Fetch()> resolve, QObject* parent)
    : OrderedRowsModel(parent), resolve_(std::move(resolve)), cache_(kCachedRows)
{
    batch_.setInterval(kBatchMs);
    connect(&batch_, &QTimer::timeout, this, &PacketListModel::Flush);
    batch_.start();
}

PacketListModel::~PacketListModel() { CancelSort(); }

void PacketListModel::Clear()
{
    CancelSort(); // the sorter reads packets of the store that is about to be emptied
    beginResetModel();
    order_.clear();
    rowCounter_ = 0;
    cache_.clear();
    endResetModel();
    batch_.setInterval(kBatchMs);
}

void PacketListModel::Flush()
{
    const auto shown = static_cast<uint32_t>(order_.size());
    if (Sorting() || rowCounter_ <= shown)
        return; // rows added during a sort are shown once the sorted order is in place
    beginInsertRows({}, static_cast<int>(shown), static_cast<int>(rowCounter_ - 1));
    for (uint32_t n = shown; n < rowCounter_; ++n)
        order_.push_back(n);
    endInsertRows();
    const auto interval = static_cast<int>(
        std::min<uint64_t>(kLongestBatchMs, uint64_t{kBatchMs} * std::max(kRowsPerBatchStep, rowCounter_) / kRowsPerBatchStep));
    if (batch_.interval() != interval)
        batch_.setInterval(interval);
}

int PacketListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int PacketListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

const PacketRowTexts* PacketListModel::Texts(uint32_t number) const
{
    if (PacketRowTexts* cached = cache_.object(number))
        return cached;
    const QvrPacket* packet = resolve_()(number);
    if (!packet)
        return nullptr;
    uint32_t agent = 0;
    const bool hep = hepAgentOf && hepAgentOf(packet, agent);
    auto* texts = new PacketRowTexts(MakeRowTexts(number, *packet, hep ? &agent : nullptr));
    cache_.insert(number, texts);
    return texts;
}

QVariant PacketListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    const uint32_t number = order_[static_cast<size_t>(index.row())];
    if (role == RowNumberRole)
        return number;
    if (role == Qt::FontRole)
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const PacketRowTexts* texts = Texts(number);
    if (!texts)
        return {};
    QString text = QString::fromStdString(ColumnText(*texts, index.column()));
    if (index.column() == ColumnTime)
        text = text.trimmed(); // its blank and line feed belong to the text, not the cell
    return text;
}

QVariant PacketListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return QString(kHeaders[section]);
    return OrderedRowsModel::headerData(section, orientation, role);
}

void PacketListModel::ColumnClick(int column)
{
    if (column < 0 || column >= ColumnCount || Sorting())
        return;
    ToggleColumnDirection(directions_[column]);
    StartSort(column, directions_[column]);
}

void PacketListModel::SortNow(int column, uint32_t direction)
{
    directions_[column] = direction;
    StartSort(column, direction);
    FinishSort();
}

// Sorts a copy of the shown order by the column's texts on the worker.
void PacketListModel::StartSort(int column, uint32_t direction)
{
    Flush();
    Fetch fetch = resolve_();
    // The shown order stays as it is until the sorted one is applied: Flush waits for the
    // sort's end and Clear cancels it first.
    StartSortOfShownOrder(
        [fetch = std::move(fetch), column, direction](std::vector<uint32_t>& rows,
                                                       const std::atomic<bool>& cancelled) {
            const ListSortOrder order = *PacketListSortOrder(column, direction);
            ListSortRowsByText(
                rows,
                [&](uint32_t number) -> std::string {
                    if (cancelled)
                        return {}; // the result will be dropped anyway
                    if (column == ColumnNumber)
                        return RowNumberText(number);
                    const QvrPacket* p = fetch(number);
                    return p ? ColumnText(MakeRowTexts(number, *p), column) : std::string();
                },
                order.flags);
            ReleaseFreedMemory(); // the keys were a million small strings
        },
        [this] { Flush(); });
}

} // namespace AnalyzerProject
