// Fuzz target for the message comparison on random line lists. The input is split at its
// first 0x00 byte into the texts of message A and message B (each cut into lines at LF);
// at most 200 lines a side. Checks that the alignment walks both messages once, in order,
// and that the page has its frame.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sip/sip_comparator.h"

using namespace AnalyzerProject;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string_view textA = input.substr(0, cut);
    const std::string_view textB = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    const std::vector<std::string> a = SplitMessageFileLines(textA);
    const std::vector<std::string> b = SplitMessageFileLines(textB);
    if (a.size() > 200 || b.size() > 200)
        return 0;

    std::string joined;
    for (const std::string& line : a)
        joined += line;
    if (joined != textA)
        std::abort();

    const std::vector<ComparedRow> rows = AlignMessageLines(a, b);
    uint32_t i = 0, j = 0;
    for (const ComparedRow& row : rows) {
        switch (row.operation) {
        case COMPARE_PAIR:
            ++i, ++j;
            break;
        case COMPARE_A_ONLY:
            ++i;
            break;
        case COMPARE_B_ONLY:
            ++j;
            break;
        default:
            std::abort();
        }
        if (row.i != i || row.j != j)
            std::abort();
    }
    if (i != a.size() || j != b.size())
        std::abort();

    for (size_t x = 0; x < a.size() && x < b.size(); ++x) {
        const size_t p = CommonPrefix(a[x], b[x]);
        const size_t s = CommonSuffix(a[x], b[x]);
        if (p + s > std::min(a[x].size(), b[x].size()))
            std::abort();
    }

    const std::string html = CompareMessages(textA, textB);
    static const std::string head = "<html><body><table border=1>\n";
    static const std::string tail = "</table>\n</body></html>";
    if (html.compare(0, head.size(), head) != 0 || html.size() < head.size() + tail.size()
        || html.compare(html.size() - tail.size(), tail.size(), tail) != 0)
        std::abort();
    // Every "<" of the page is markup: the lines' own are escaped.
    size_t rowsSeen = 0;
    for (size_t at = html.find("<tr>\n"); at != std::string::npos; at = html.find("<tr>\n", at + 1))
        ++rowsSeen;
    if (rowsSeen != rows.size())
        std::abort();
    return 0;
}
