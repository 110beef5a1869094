#include "viewkit/ordered_rows_model.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace AnalyzerProject {

void RowSortWorker::Start(Job job, Apply apply)
{
    if (thread_.joinable())
        thread_.join();
    running_ = true;
    cancel_ = false;
    const uint64_t generation = generation_;
    thread_ = std::thread([this, job = std::move(job), apply = std::move(apply), generation]() mutable {
        std::vector<uint32_t> sorted = job(cancel_);
        job = nullptr; // what the job captured goes with the worker, not with the queued call
        QMetaObject::invokeMethod(
            context_,
            [this, sorted = std::move(sorted), apply = std::move(apply), generation]() mutable {
                Deliver(std::move(sorted), apply, generation);
            },
            Qt::QueuedConnection);
    });
}

void RowSortWorker::Deliver(std::vector<uint32_t> sorted, const Apply& apply, uint64_t generation)
{
    if (generation != generation_)
        return; // cancelled: its thread was joined then, and a later sort may run now
    if (thread_.joinable())
        thread_.join();
    running_ = false;
    apply(std::move(sorted));
}

void RowSortWorker::Cancel()
{
    cancel_ = true;
    if (thread_.joinable())
        thread_.join();
    cancel_ = false;
    running_ = false;
    ++generation_;
}

void RowSortWorker::Finish()
{
    if (thread_.joinable())
        thread_.join();
    QCoreApplication::sendPostedEvents(context_, QEvent::MetaCall);
}

void OrderedRowsModel::StartSort(
    std::function<void(std::vector<uint32_t>& rows, const std::atomic<bool>& cancelled)> job,
    std::function<void()> after)
{
    sorter_.Start(
        [rows = order_, job = std::move(job)](const std::atomic<bool>& cancelled) mutable {
            job(rows, cancelled);
            return std::move(rows);
        },
        [this, after = std::move(after)](std::vector<uint32_t> sorted) {
            // The selection and the current row follow their items to the rows they sort to.
            ApplyRowOrder(std::move(sorted));
            if (after)
                after();
        });
}

void OrderedRowsModel::StartSortOfShownOrder(
    std::function<void(std::vector<uint32_t>& rows, const std::atomic<bool>& cancelled)> job,
    std::function<void()> after)
{
    sorter_.Start(
        [this, job = std::move(job)](const std::atomic<bool>& cancelled) {
            std::vector<uint32_t> rows = order_; // read only on both threads until the result is in
            job(rows, cancelled);
            return rows;
        },
        [this, after = std::move(after)](std::vector<uint32_t> sorted) {
            ApplyRowOrder(std::move(sorted));
            if (after)
                after();
        });
}

void OrderedRowsModel::ApplyRowOrder(std::vector<uint32_t> sorted)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    if (!before.isEmpty()) {
        // The items of the persistent indexes (the selection, the current row: a few) are
        // looked up in one pass over the new order; a map of every item's new row would
        // cost the user-interface thread more than the sort's wait saved with a long list.
        std::vector<uint32_t> wanted;
        wanted.reserve(static_cast<size_t>(before.size()));
        for (const QModelIndex& index : before)
            wanted.push_back(order_[static_cast<size_t>(index.row())]);
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        std::vector<int> newRow(wanted.size(), -1);
        const auto rowOf = [&](uint32_t number) -> int& {
            return newRow[static_cast<size_t>(std::lower_bound(wanted.begin(), wanted.end(), number) - wanted.begin())];
        };
        const uint32_t lowest = wanted.front(), highest = wanted.back();
        size_t found = 0;
        for (size_t row = 0; row < sorted.size() && found < wanted.size(); ++row) {
            const uint32_t number = sorted[row];
            if (number < lowest || number > highest || !std::binary_search(wanted.begin(), wanted.end(), number))
                continue;
            int& at = rowOf(number);
            if (at < 0) {
                at = static_cast<int>(row);
                ++found;
            }
        }
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            const int row = rowOf(order_[static_cast<size_t>(index.row())]);
            after << (row >= 0 ? createIndex(row, index.column()) : QModelIndex());
        }
        changePersistentIndexList(before, after);
    }
    order_ = std::move(sorted);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace AnalyzerProject
