// What the SIP Viewer page keeps beside its logic, without widgets: which row's dialog the
// message tree shows, the list's first selected row as the page last reported it, the tree
// rebuilds asked for since the last screen refresh, and the open flowchart windows of each
// dialog. The page owns one; a reset of the logic empties it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace AnalyzerProject {

class TForm4; // a flowchart window; only pointers are kept here

class SipViewState {
public:
    // The row whose dialog the tree shows; -1 when none. Sorting leaves it alone.
    int32_t m_sv_ShownRow = -1;

    // The view keeps the state told of the list's first selected row (the lowest selected
    // row index; none when nothing is selected), after every selection change and after
    // every sort.
    void SetFirstSelectedRow(std::optional<int32_t> row) { firstSelected_ = row; }

    // The list's change handler for a notification about `row`: when a row is selected,
    // and unless the list itself reports the row already on show, m_sv_ShownRow becomes the
    // first selected row and the answer is true: the tree is to be rebuilt from the dialog
    // of `row`.
    bool ListChange(int32_t row, bool fromList)
    {
        if (!firstSelected_)
            return false;
        if (*firstSelected_ == m_sv_ShownRow && fromList)
            return false;
        m_sv_ShownRow = *firstSelected_;
        treeRefresh_ = row;
        return true;
    }

    // A message joined the dialog at `row`: when that is the row on show, the change
    // handler runs for it at once (as if sent by the page itself).
    void DialogGrew(int32_t row)
    {
        if (row == m_sv_ShownRow)
            (void)ListChange(row, false);
    }

    // The tree rebuilds asked for are kept here: the view takes the last one at screen rate
    // and shows the tree of that row, which is what the tree would show after each of them.
    std::optional<int32_t> TakeTreeRefresh() { return std::exchange(treeRefresh_, std::nullopt); }

    // --- open flowchart windows, by dialog (Call-ID) and key; not owned ---
    using Flowcharts = std::map<std::string, TForm4*>;
    // The windows of a dialog (none when it has none).
    const Flowcharts& FlowchartsOf(const std::string& callId) const
    {
        static const Flowcharts none;
        const auto found = flowcharts_.find(callId);
        return found == flowcharts_.end() ? none : found->second;
    }
    void AddFlowchart(const std::string& callId, const std::string& key, TForm4* window)
    {
        flowcharts_[callId][key] = window;
    }
    // Changes nothing when the window is not there.
    void ForgetFlowchart(const std::string& callId, TForm4* window)
    {
        const auto found = flowcharts_.find(callId);
        if (found == flowcharts_.end())
            return;
        auto& windows = found->second;
        for (auto it = windows.begin(); it != windows.end(); ++it) {
            if (it->second == window) {
                windows.erase(it);
                break;
            }
        }
        if (windows.empty())
            flowcharts_.erase(found);
    }
    // Every open window with its dialog's Call-ID.
    std::vector<std::pair<std::string, TForm4*>> AllFlowcharts() const
    {
        std::vector<std::pair<std::string, TForm4*>> all;
        for (const auto& [callId, windows] : flowcharts_)
            for (const auto& [key, window] : windows)
                all.emplace_back(callId, window);
        return all;
    }

    // After the logic's reset (the flowcharts were closed before it).
    void Clear()
    {
        m_sv_ShownRow = -1;
        firstSelected_.reset();
        treeRefresh_.reset();
        flowcharts_.clear();
    }

private:
    std::optional<int32_t> firstSelected_;
    std::optional<int32_t> treeRefresh_;
    std::map<std::string, Flowcharts> flowcharts_;
};

} // namespace AnalyzerProject
