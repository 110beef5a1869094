#include "sip/flowchart/sipflowchart.h"

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <QPainter>

#include <algorithm>
#include <cstring>
#include <new>

#include "capture/iputil.h"
#include "sip/sip_parse.h"

namespace AnalyzerProject {

namespace {

int32_t RowY(int32_t row) { return kFlowchartRowHeight * row + kFlowchartFirstRow; }

std::string LowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A Via host as a column's text: shortened as an IPv6 text, then lower-cased.
std::string ViaHostText(const char* host)
{
    char shortened[IPV6_TEXT_SIZE] = {};
    ShortenIPv6Text(host ? host : "", shortened);
    return LowerCase(shortened);
}

QStringList ToStringList(const std::vector<std::string>& lines)
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines)
        list.append(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    return list;
}

enum class ArrowKind { Request, Response, RequestHop, ResponseHop };

void Style(CStringArrowGraph& arrow, ArrowKind kind)
{
    const bool request = kind == ArrowKind::Request || kind == ArrowKind::RequestHop;
    arrow.penColor = request ? kRequestColour : kResponseColour;
    if (kind == ArrowKind::Request || kind == ArrowKind::Response) {
        arrow.penWidth = 2;
        arrow.penStyle = PenStyle::psSolid;
        arrow.fontStyle = kind == ArrowKind::Request ? fsBold : 0;
    } else {
        arrow.penWidth = 1;
        arrow.penStyle = PenStyle::psDot;
        arrow.fontStyle = 0;
        arrow.labelLines = QStringList{QString()};
    }
}

void Place(CStringArrowGraph& arrow, const CFlowchartDiagram& d, const std::string& from, const std::string& to,
           int32_t row, size_t message)
{
    arrow.x1 = d.hostColumns.at(from);
    arrow.x2 = d.hostColumns.at(to);
    arrow.y1 = arrow.y2 = RowY(row);
    arrow.message = static_cast<int32_t>(message);
    arrow.from = from;
    arrow.to = to;
}

// The arrow of a message, with its label lines and the whole text as its hint.
std::unique_ptr<CStringArrowGraph> MessageArrow(const std::vector<std::string>& lines, ArrowKind kind)
{
    auto arrow = std::make_unique<CStringArrowGraph>();
    auto hint = std::make_unique<QStringList>(ToStringList(lines));
    arrow->labelLines = FlowchartLabelLines(lines);
    arrow->hintText = std::move(hint);
    Style(*arrow, kind);
    return arrow;
}

void SetRanges(CFlowchartDiagram& d, int32_t rows)
{
    d.rows = rows;
    d.verticalRange = kFlowchartRowHeight * rows + 60;
    d.horizontalRange = kFlowchartColumnStep * static_cast<int32_t>(d.hostColumns.size()) - 100;
}

// The start line and the Via header lines (with their continuation lines) of a message's
// header, ending in an empty line. Every message of a dialog passed libosip2's parse when
// the SIP page filed it, and the parser reads each header on its own, so these lines give
// the Via headers that parsing the whole text gives, without the parser's work on the other
// headers and the body. Empty when the text has no header end (then the whole text is
// parsed, as before).
std::string StartAndViaLines(std::string_view text)
{
    std::string out;
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return out;
    // Lines end in CR LF only: other line ends are left to the parser.
    for (size_t i = 0; i < end; ++i)
        if ((text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) || (text[i] == '\r' && text[i + 1] != '\n'))
            return out;
    out.reserve(256);
    size_t line = 0;
    bool via = true; // the start line goes in
    while (line < end + 2) {
        size_t next = text.find("\r\n", line);
        const std::string_view l = text.substr(line, next - line);
        const bool continuation = !l.empty() && (l[0] == ' ' || l[0] == '\t');
        if (!continuation && line != 0) {
            const size_t colon = l.find(':');
            std::string_view name = l.substr(0, colon == std::string_view::npos ? 0 : colon);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                name.remove_suffix(1);
            via = (name.size() == 3 && (name[0] | 0x20) == 'v' && (name[1] | 0x20) == 'i' && (name[2] | 0x20) == 'a') ||
                  (name.size() == 1 && (name[0] | 0x20) == 'v');
        }
        if (via) {
            out.append(l);
            out.append("\r\n");
        }
        line = next + 2;
    }
    out.append("\r\n");
    return out;
}

// The Via headers of a message's SIP text as libosip2 reads them (those read before a
// failure too). Owns the message object.
class ViaHeaders {
public:
    explicit ViaHeaders(const SIP_Packet& m)
    {
        SipParserStartup();
        if (osip_message_init(&message_) != 0)
            message_ = nullptr;
        const std::string_view whole = SipMessageText(m);
        if (!message_ || whole.empty())
            return;
        const size_t size = strnlen(whole.data(), whole.size());
        const std::string lines = StartAndViaLines(whole.substr(0, size));
        if (!lines.empty() && osip_message_parse(message_, lines.data(), lines.size()) == 0)
            return;
        // A text the shortcut does not fit: parsed whole, from a fresh object.
        osip_message_free(message_);
        if (osip_message_init(&message_) != 0) {
            message_ = nullptr;
            return;
        }
        (void)osip_message_parse(message_, whole.data(), size); // the Via headers read count either way
    }
    ~ViaHeaders()
    {
        if (message_)
            osip_message_free(message_);
    }
    ViaHeaders(const ViaHeaders&) = delete;
    ViaHeaders& operator=(const ViaHeaders&) = delete;

    int Count() const { return message_ ? osip_list_size(&message_->vias) : 0; }
    std::string Host(int k) const
    {
        const auto* via = static_cast<const osip_via_t*>(osip_list_get(&message_->vias, k));
        return ViaHostText(via ? via->host : nullptr);
    }

private:
    osip_message_t* message_ = nullptr;
};

} // namespace

QStringList FlowchartLabelLines(const std::vector<std::string>& lines)
{
    QStringList labels;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 0) {
            labels.append(QString::fromUtf8(lines[0].data(), static_cast<qsizetype>(lines[0].size())));
            continue;
        }
        std::string upper = lines[i];
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        if (upper.find("CSEQ") != std::string::npos)
            labels.append(QString::fromUtf8(lines[i].data(), static_cast<qsizetype>(lines[i].size())));
    }
    return labels;
}

void SetDialog(CFlowchartDiagram& diagram, const SIP_Instance& dialog)
{
    diagram.packets = dialog.packets;
}

void AddHost(CFlowchartDiagram& d, const std::string& host)
{
    if (d.hostColumns.count(host))
        return;
    auto graph = std::make_unique<CHostGraph>();
    graph->name = QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size()));
    graph->y = 0;
    graph->height = kFlowchartRowHeight * static_cast<int32_t>(d.packets.size());
    graph->x = d.hostCount == 2
                   ? kFlowchartThirdColumn
                   : kFlowchartFirstColumn + kFlowchartColumnStep * static_cast<int32_t>(d.hostColumns.size());
    const int32_t x = graph->x;
    d.graphs.push_back(std::move(graph));
    d.hostColumns[host] = x;
    ++d.hostCount;
}

void DrawFlowchart(CFlowchartDiagram& d)
{
    int32_t row = 0;
    try {
        for (size_t i = 0; i < d.packets.size(); ++i) {
            const SIP_Packet& m = d.packets[i];
            const SipAddresses addresses = SipPacketAddresses(*m.packet);
            AddHost(d, addresses.source);
            AddHost(d, addresses.destination);
            const std::vector<std::string> lines = SplitSipLines(SipDisplayText(m));
            auto arrow = MessageArrow(lines, m.statusCode == 0 ? ArrowKind::Request : ArrowKind::Response);
            Place(*arrow, d, addresses.source, addresses.destination, row, i);
            d.graphs.push_back(std::move(arrow));
            ++row;
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: what is built so far is shown.
    }
    SetRanges(d, row);
}

void DrawFlowchartFromHeaders(CFlowchartDiagram& d)
{
    int32_t row = 0;
    try {
        for (size_t i = 0; i < d.packets.size(); ++i) {
            const SIP_Packet& m = d.packets[i];
            const SipAddresses addresses = SipPacketAddresses(*m.packet);
            const std::string source = LowerCase(addresses.source);
            const std::string destination = LowerCase(addresses.destination);
            AddHost(d, source);
            AddHost(d, destination);
            const ViaHeaders vias(m);
            const int v = vias.Count();
            const std::vector<std::string> lines = SplitSipLines(SipDisplayText(m));

            const auto hop = [&](int from, int to, ArrowKind kind) {
                const std::string a = vias.Host(from);
                const std::string b = vias.Host(to);
                AddHost(d, a);
                AddHost(d, b);
                try {
                    auto arrow = std::make_unique<CStringArrowGraph>();
                    Style(*arrow, kind);
                    Place(*arrow, d, a, b, row, i);
                    d.graphs.push_back(std::move(arrow));
                } catch (const std::bad_alloc&) {
                    // A hop that cannot be made is left out.
                }
            };

            if (m.statusCode != 0) {
                auto arrow = MessageArrow(lines, ArrowKind::Response);
                Place(*arrow, d, source, destination, row, i);
                d.graphs.push_back(std::move(arrow));
                ++row;
                for (int k = 0; k + 1 < v; ++k) {
                    hop(k, k + 1, ArrowKind::ResponseHop);
                    ++row;
                }
            } else {
                for (int k = v - 1; k >= 1; --k)
                    hop(k, k - 1, ArrowKind::RequestHop);
                try {
                    auto arrow = MessageArrow(lines, ArrowKind::Request);
                    Place(*arrow, d, source, destination, row, i);
                    d.graphs.push_back(std::move(arrow));
                    ++row;
                } catch (const std::bad_alloc&) {
                    // The message gets no arrow and no row.
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: what is built so far is shown.
    }
    for (const auto& graph : d.graphs)
        if (auto* host = dynamic_cast<CHostGraph*>(graph.get()))
            host->height = kFlowchartRowHeight * row;
    d.ItemsChanged();
    SetRanges(d, row);
}

// --- painting and hit-testing through the index ---

void CFlowchartDiagram::UpdateIndex() const
{
    if (indexed_ == graphs.size() && extents_.size() == graphs.size())
        return;
    if (indexed_ > graphs.size() || extents_.size() != indexed_) {
        indexed_ = 0;
        extents_.clear();
        buckets_.clear();
        tall_.clear();
    }
    for (size_t i = indexed_; i < graphs.size(); ++i) {
        const QRect r = graphs[i]->Extent(GenerousTextWidth);
        extents_.push_back(r);
        const int first = std::max(0, r.top()) / kBucketHeight;
        const int last = std::max(0, r.bottom()) / kBucketHeight;
        if (static_cast<size_t>(last - first + 1) > kTallBuckets) {
            tall_.push_back(static_cast<uint32_t>(i));
            continue;
        }
        if (buckets_.size() <= static_cast<size_t>(last))
            buckets_.resize(static_cast<size_t>(last) + 1);
        for (int b = first; b <= last; ++b)
            buckets_[static_cast<size_t>(b)].push_back(static_cast<uint32_t>(i));
    }
    indexed_ = graphs.size();
}

std::vector<size_t> CFlowchartDiagram::ItemsMeeting(const QRect& area) const
{
    UpdateIndex();
    std::vector<size_t> found;
    if (area.isEmpty())
        return found;
    for (uint32_t i : tall_)
        if (extents_[i].intersects(area))
            found.push_back(i);
    if (!buckets_.empty() && area.bottom() >= 0) {
        const size_t first = static_cast<size_t>(std::max(0, area.top()) / kBucketHeight);
        const size_t last = std::min(buckets_.size() - 1, static_cast<size_t>(area.bottom() / kBucketHeight));
        for (size_t b = first; b <= last && first < buckets_.size(); ++b)
            for (uint32_t i : buckets_[b])
                if (extents_[i].intersects(area))
                    found.push_back(i);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

void CFlowchartDiagram::Paint(QPainter* canvas, int ox, int oy, const QSize& size) const
{
    for (size_t i : ItemsMeeting(QRect(QPoint(ox, oy), size))) {
        CGraph& graph = *graphs[i];
        graph.offsetX = ox;
        graph.offsetY = oy;
        graph.Draw(canvas);
    }
}

FlowchartHint CFlowchartDiagram::CheckHint(int x, int y, int ox, int oy) const
{
    FlowchartHint window;
    for (size_t i : ItemsMeeting(QRect(x + ox, y + oy, 1, 1))) {
        CGraph& graph = *graphs[i];
        graph.offsetX = ox;
        graph.offsetY = oy;
        graph.CheckHint(x, y, &window);
    }
    return window;
}

QRect CFlowchartDiagram::DrawnRect(const TextWidth& width) const
{
    QRect all;
    for (const auto& graph : graphs)
        all = all.united(graph->Extent(width));
    return all;
}

QSize CFlowchartDiagram::WholeSize(const TextWidth& width) const
{
    const QRect drawn = DrawnRect(width);
    const int w = std::max(horizontalRange, drawn.right() + 20);
    const int h = std::max(verticalRange, drawn.bottom() + 10);
    return QSize(std::max(w, 1), std::max(h, 1));
}

} // namespace AnalyzerProject
