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
