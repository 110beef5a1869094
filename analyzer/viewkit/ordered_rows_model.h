// A table model whose rows show items of a page's logic in an order of their own: row r
// shows item `order_[r]`. Sorting gives a new order; applying it moves the rows as a layout
// change, not a reset, so the selection and the current row follow their items.
//
// Sorting runs on a worker thread (RowSortWorker), so a long list never freezes the window.
// The contract with the worker: the job gets only what it was handed when it started (keys
// or row numbers taken on the user-interface thread) and a cancel flag; its result comes
// back to the user-interface thread as a queued call and is applied there, unless the list
// was reset in between. A reset or the model's end cancels the job and joins the thread
// first, so nothing the job could read goes away under it.
#pragma once

#include <QAbstractTableModel>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace AnalyzerProject {

// One sort at a time on a worker thread, its result delivered on the thread of `context`.
// Start, Cancel, Finish and the delivery all run on that thread; only the job runs on the
// worker, and the only thing it shares with the rest is the atomic cancel flag.
class RowSortWorker {
public:
    // Sorts the rows it was given; may stop early (with any result) once `cancelled` is set.
    using Job = std::function<std::vector<uint32_t>(const std::atomic<bool>& cancelled)>;
    // Puts a finished order in place (the context's thread).
    using Apply = std::function<void(std::vector<uint32_t> sorted)>;

    explicit RowSortWorker(QObject* context) : context_(context) {}
    ~RowSortWorker() { Cancel(); }
    RowSortWorker(const RowSortWorker&) = delete;
    RowSortWorker& operator=(const RowSortWorker&) = delete;

    // From Start until its result is applied or dropped.
    bool Running() const { return running_; }
    // Starts `job` on a new thread (after the previous one ended); `apply` gets its result.
    void Start(Job job, Apply apply);
    // Stops a running job and waits for its thread; its result is dropped.
    void Cancel();
    // Waits for a running job and applies its result now.
    void Finish();

private:
    void Deliver(std::vector<uint32_t> sorted, const Apply& apply, uint64_t generation);

    QObject* context_;
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    bool running_ = false;
    uint64_t generation_ = 0; // a cancel makes a posted result stale
};

class OrderedRowsModel : public QAbstractTableModel {
public:
    explicit OrderedRowsModel(QObject* parent = nullptr) : QAbstractTableModel(parent), sorter_(this) {}

    // The item shown in a row.
    uint32_t RowNumber(int row) const { return order_[static_cast<size_t>(row)]; }
    // A sort runs: rows added meanwhile wait for its order to be in place.
    bool Sorting() const { return sorter_.Running(); }
    // Waits for a running sort and puts its order in place.
    void FinishSort() { sorter_.Finish(); }

protected:
    // Sorts on the worker: `job` gets a copy of the shown order and answers the new one,
    // which is applied as ApplyRowOrder does; then `after` runs (the user-interface thread).
    void StartSort(std::function<void(std::vector<uint32_t>& rows, const std::atomic<bool>& cancelled)> job,
                   std::function<void()> after = {});
    // As StartSort, for a model that leaves order_ alone while Sorting() (and cancels the
    // sort before a reset): the worker copies the shown order itself, which with millions
    // of rows spares this thread a copy as long as a stall.
    void StartSortOfShownOrder(std::function<void(std::vector<uint32_t>& rows, const std::atomic<bool>& cancelled)> job,
                               std::function<void()> after = {});
    // Ends a running sort without applying it; before a reset of the rows.
    void CancelSort() { sorter_.Cancel(); }

    // Shows the items in `sorted` (a new order of the items shown now). A persistent index
    // of an item that `sorted` lacks becomes invalid.
    void ApplyRowOrder(std::vector<uint32_t> sorted);

    std::vector<uint32_t> order_; // shown rows, in display order

private:
    RowSortWorker sorter_;
};

} // namespace AnalyzerProject
