#include "sip/sip_comparator.h"

#include <algorithm>

namespace AnalyzerProject {

namespace {

struct Cell {
    uint32_t cost;
    CompareOperation operation;
};

void AppendLineNumber(std::string& html, uint32_t number)
{
    html += "<td bgcolor=yellow width=10>";
    html += std::to_string(number);
    html += "</td>\n";
}

// One side of a pair: the common beginning and end in black, the middle in red.
void AppendPairCell(std::string& html, std::string_view line, size_t prefix, size_t suffix)
{
    html += "<td width=200><font size=2>";
    html += EscapeHtml(line.substr(0, prefix));
    html += "</font><font color=red size=2>";
    html += EscapeHtml(line.substr(prefix, line.size() - prefix - suffix));
    html += "</font><font size=2>";
    html += EscapeHtml(line.substr(line.size() - suffix));
    html += "</font></td>";
}

void AppendOneSidedCell(std::string& html, std::string_view line)
{
    html += "<td width=200><font color=red size=2>";
    html += EscapeHtml(line);
    html += "</font></td>\n";
}

constexpr const char* kMissingNumber = "<td bgcolor=yellow width=10>*</td>\n";
constexpr const char* kMissingLine = "<td width=200></td>\n";

} // namespace

size_t CommonPrefix(std::string_view a, std::string_view b)
{
    const size_t shorter = std::min(a.size(), b.size());
    size_t n = 0;
    while (n < shorter && a[n] == b[n])
        ++n;
    return n;
}

size_t CommonSuffix(std::string_view a, std::string_view b)
{
    if (a == b)
        return 0;
    const size_t limit = std::min(a.size(), b.size()) - CommonPrefix(a, b);
    size_t n = 0;
    while (n < limit && a[a.size() - 1 - n] == b[b.size() - 1 - n])
        ++n;
    return n;
}

std::string EscapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::vector<std::string> SplitMessageFileLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

std::string MessageFileText(std::string_view nodeText, const std::vector<std::string>& childTexts)
{
    std::string text(nodeText);
    text += '\n';
    for (const std::string& child : childTexts) {
        text += child;
        text += '\n';
    }
    return text;
}

std::vector<ComparedRow> AlignMessageLines(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    const size_t n = a.size();
    const size_t m = b.size();
    const size_t width = m + 1;
    std::vector<Cell> table((n + 1) * width);
    auto cell = [&](size_t i, size_t j) -> Cell& { return table[i * width + j]; };
    auto length = [](const std::string& line) { return static_cast<uint32_t>(line.size()); };

    cell(0, 0) = {0, COMPARE_PAIR};
    for (size_t i = 1; i <= n; ++i)
        cell(i, 0) = {cell(i - 1, 0).cost + length(a[i - 1]), COMPARE_A_ONLY};
    for (size_t j = 1; j <= m; ++j)
        cell(0, j) = {cell(0, j - 1).cost + length(b[j - 1]), COMPARE_B_ONLY};
    for (size_t i = 1; i <= n; ++i) {
        const std::string& ai = a[i - 1];
        for (size_t j = 1; j <= m; ++j) {
            const std::string& bj = b[j - 1];
            Cell c{cell(i, j - 1).cost + length(bj), COMPARE_B_ONLY};
            const uint32_t e = static_cast<uint32_t>(std::max(ai.size(), bj.size()) - CommonPrefix(ai, bj)
                                                     - CommonSuffix(ai, bj));
            const uint32_t pair = cell(i - 1, j - 1).cost + e;
            if (c.cost >= pair)
                c = {pair, COMPARE_PAIR};
            const uint32_t aOnly = cell(i - 1, j).cost + length(ai);
            if (c.cost >= aOnly)
                c = {aOnly, COMPARE_A_ONLY};
            cell(i, j) = c;
        }
    }

    std::vector<ComparedRow> path;
    size_t i = n, j = m;
    while (cell(i, j).cost > 0) {
        const CompareOperation op = cell(i, j).operation;
        path.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j), op});
        if (op == COMPARE_B_ONLY)
            --j;
        else if (op == COMPARE_PAIR)
            --i, --j;
        else
            --i;
    }
    // From the first cell of cost 0, the cells diagonally before it.
    for (;;) {
        path.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j), cell(i, j).operation});
        if (i == 0 || j == 0)
            break;
        --i, --j;
    }
    std::reverse(path.begin(), path.end());
    if (!path.empty() && path.front().i == 0 && path.front().j == 0)
        path.erase(path.begin());
    return path;
}

std::string ComparisonHtml(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::string html = "<html><body>";
    html += "<table border=1>\n";
    for (const ComparedRow& row : AlignMessageLines(a, b)) {
        html += "<tr>\n";
        switch (row.operation) {
        case COMPARE_A_ONLY:
            AppendLineNumber(html, row.i);
            AppendOneSidedCell(html, a[row.i - 1]);
            html += kMissingNumber;
            html += kMissingLine;
            break;
        case COMPARE_B_ONLY:
            html += kMissingNumber;
            html += kMissingLine;
            AppendLineNumber(html, row.j);
            AppendOneSidedCell(html, b[row.j - 1]);
            break;
        case COMPARE_PAIR: {
            const std::string& ai = a[row.i - 1];
            const std::string& bj = b[row.j - 1];
            const size_t prefix = CommonPrefix(ai, bj);
            const size_t suffix = CommonSuffix(ai, bj);
            AppendLineNumber(html, row.i);
            AppendPairCell(html, ai, prefix, suffix);
            AppendLineNumber(html, row.j);
            AppendPairCell(html, bj, prefix, suffix);
            break;
        }
        }
        html += "</tr>\n";
    }
    html += "</table>\n";
    html += "</body></html>";
    return html;
}

std::string CompareMessages(std::string_view fileA, std::string_view fileB)
{
    return ComparisonHtml(SplitMessageFileLines(fileA), SplitMessageFileLines(fileB));
}

ComparatorDrop SipComparatorState::Drop(const std::vector<ComparatorNode>& selectedLastFirst)
{
    ComparatorDrop drop;
    if (selectedLastFirst.empty())
        return drop;
    drop.clearSelection = true;
    if (selectedLastFirst.size() > 2) {
        drop.warning = kSelectTwoMessagesText;
        return drop;
    }
    for (const ComparatorNode& node : selectedLastFirst) {
        if (node.index == lastIndex_) {
            drop.warning = kSelectDistinctMessagesText;
            return drop;
        }
        lastIndex_ = node.index;
        const uint8_t before = heldState_;
        if (before == 1) {
            messageB_ = node.fileText;
            heldState_ = 2;
        } else {
            messageA_ = node.fileText;
            heldState_ = 1;
        }
        ++drop.added;
        if (before == 1 || before == 2) {
            html_ = CompareMessages(messageA_, messageB_);
            drop.compared = true;
        }
    }
    return drop;
}

} // namespace AnalyzerProject
