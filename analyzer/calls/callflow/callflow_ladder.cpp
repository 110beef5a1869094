#include "calls/callflow/callflow_ladder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>

#include "calls/callflow/callflow_items.h"

namespace AnalyzerProject {

namespace {

const QColor kPalette[] = {{0, 0, 230}, {200, 0, 0}, {0, 128, 0}, {150, 0, 170}, {0, 120, 140}, {190, 100, 0}};

std::string EndpointIp(const std::string& host) { return host; }

} // namespace

QColor CallFlowLadder::Colour(size_t callIndex) const
{
    return kPalette[callIndex % (sizeof kPalette / sizeof kPalette[0])];
}

QString CallFlowLadder::TimeText(const LadderMessage& message) const
{
    char text[48];
    if (options.relativeTime) {
        const int64_t base = input.messages.empty() ? 0 : input.messages.front().timeUs;
        const int64_t d = message.timeUs - base;
        std::snprintf(text, sizeof text, "%s%lld.%06lld", d < 0 ? "-" : "+", static_cast<long long>(std::llabs(d) / 1000000),
                      static_cast<long long>(std::llabs(d) % 1000000));
    } else {
        const time_t seconds = static_cast<time_t>(message.timeUs / 1000000);
        std::tm local{};
        char day[16] = "";
        if (localtime_r(&seconds, &local))
            std::strftime(day, sizeof day, "%H:%M:%S", &local);
        std::snprintf(text, sizeof text, "%s.%06lld", day, static_cast<long long>(message.timeUs % 1000000));
    }
    return QString::fromLatin1(text);
}

int CallFlowLadder::FindRow(const QString& text, int after) const
{
    if (text.isEmpty() || rows.empty())
        return -1;
    const QByteArray needle = text.toUtf8().toLower();
    const int n = static_cast<int>(rows.size());
    for (int k = 1; k <= n; ++k) {
        const int r = ((after < 0 ? -1 : after) + k) % n;
        const std::string& hay = input.messages[rows[static_cast<size_t>(r)].message].text;
        if (QByteArray::fromRawData(hay.data(), static_cast<qsizetype>(hay.size())).toLower().contains(needle))
            return r;
    }
    return -1;
}

int CallFlowLadder::RowAt(int x, int y) const
{
    if (rows.empty())
        return -1;
    const int first = rows.front().shaftY;
    const int guess = (y - first) / kLadderRowHeight;
    for (int r = guess - 1; r <= guess + 1; ++r) {
        if (r < 0 || r >= static_cast<int>(rows.size()))
            continue;
        const LadderRow& row = rows[static_cast<size_t>(r)];
        const int left = std::min(hosts[static_cast<size_t>(row.from)].x, hosts[static_cast<size_t>(row.to)].x) - 5;
        const int right = std::max(hosts[static_cast<size_t>(row.from)].x, hosts[static_cast<size_t>(row.to)].x) + 5;
        const int top = row.shaftY - kLadderLineHeight * static_cast<int>(row.labels.size()) - 2;
        if (y >= top && y <= row.shaftY + 6 && x >= left && x <= std::max(right, left + 200))
            return r;
    }
    return -1;
}

std::unique_ptr<CallFlowLadder> BuildCallFlow(LadderInput input, LadderOptions options)
{
    auto ladder = std::make_unique<CallFlowLadder>();
    CallFlowLadder& l = *ladder;
    l.input = std::move(input);
    l.options = options;
    const auto& messages = l.input.messages;
    const auto& streams = l.input.streams;

    auto callIndex = [&](const std::string& id) {
        auto found = std::find(l.callIds.begin(), l.callIds.end(), id);
        if (found != l.callIds.end())
            return static_cast<size_t>(found - l.callIds.begin());
        l.callIds.push_back(id);
        return l.callIds.size() - 1;
    };
    for (const LadderMessage& m : messages)
        callIndex(m.callId);
    for (const LadderStream& s : streams)
        callIndex(s.callId);

    // An address whose messages used several SIP ports is one column per port.
    std::map<std::string, std::set<uint16_t>> ports;
    for (const LadderMessage& m : messages) {
        ports[m.sourceIp].insert(m.sourcePort);
        ports[m.destinationIp].insert(m.destinationPort);
    }
    std::map<std::string, int32_t> hostIndex;
    auto hostOf = [&](const std::string& ip, uint16_t port, bool media) {
        std::string text = ip;
        if (!media && l.options.portColumns && ports[ip].size() > 1)
            text = (ip.find(':') != std::string::npos ? '[' + ip + ']' : ip) + ':' + std::to_string(port);
        if (media) {
            for (size_t i = 0; i < l.hosts.size(); ++i)
                if (l.hosts[i].ip == ip)
                    return static_cast<int32_t>(i);
        }
        auto found = hostIndex.find(text);
        if (found != hostIndex.end())
            return found->second;
        LadderHost host;
        host.text = text;
        host.ip = EndpointIp(ip);
        host.media = media;
        host.x = kLadderFirstColumn + kLadderColumnStep * static_cast<int32_t>(l.hosts.size());
        l.hosts.push_back(host);
        hostIndex[text] = static_cast<int32_t>(l.hosts.size() - 1);
        return static_cast<int32_t>(l.hosts.size() - 1);
    };

    // Legend, host names, then rows.
    const int32_t legendTop = 6;
    l.top = legendTop + 16 * static_cast<int32_t>(l.callIds.size()) + 6;
    const int32_t firstShaft = l.top + kLadderHeaderHeight + 46;
    // Rows are kLadderRowHeight apart, and further where bands begin below a row, so that
    // their labels have room of their own: shafts[row + 1] (row -1: before the first).
    std::vector<int32_t> shafts;
    auto shaftOf = [&](int row) { return shafts[static_cast<size_t>(row + 1)]; };

    std::unordered_set<std::string> seen;
    l.rows.reserve(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        const LadderMessage& m = messages[i];
        LadderRow row;
        row.message = i;
        row.from = hostOf(m.sourceIp, m.sourcePort, false);
        row.to = hostOf(m.destinationIp, m.destinationPort, false);
        row.request = !std::string_view(m.text).starts_with("SIP/");
        row.retransmission = !seen.insert(m.callId + '\n' + RetransmissionKey(m.text)).second;
        QString first = MessageLabel(m.text);
        if (row.retransmission)
            first += "  (retransmission)";
        row.labels << first;
        const QString sdp = SdpSummary(m.text);
        if (!sdp.isEmpty())
            row.labels << sdp;
        row.colour = callIndex(m.callId);
        l.rows.push_back(std::move(row));
    }
    for (const LadderStream& s : streams) {
        hostOf(s.sourceIp, s.sourcePort, true);
        hostOf(s.destinationIp, s.destinationPort, true);
    }

    // Where a capture time falls: below the row of the last message at or before it.
    std::vector<int64_t> times;
    times.reserve(messages.size());
    for (const LadderMessage& m : messages)
        times.push_back(m.timeUs);
    auto rowOf = [&](int64_t t) {
        return static_cast<int>(std::upper_bound(times.begin(), times.end(), t) - times.begin()) - 1;
    };
    // Label lines needed below each row (index - 1): bands that begin there between the same
    // two columns stack their labels; other pairs stand beside them.
    std::vector<int> startsAfter(messages.size() + 1, 0);
    {
        std::map<std::tuple<int, int32_t, int32_t>, int> stacked;
        for (const LadderStream& s : streams) {
            const int row = rowOf(s.firstUs);
            // By value: std::minmax of two temporaries would hand back references to them.
            const std::pair<int32_t, int32_t> ends = std::minmax({hostOf(s.sourceIp, s.sourcePort, true),
                                                                  hostOf(s.destinationIp, s.destinationPort, true)});
            const int n = ++stacked[{row, ends.first, ends.second}];
            int& room = startsAfter[static_cast<size_t>(row + 1)];
            room = std::max(room, n);
        }
    }
    shafts.resize(messages.size() + 1);
    shafts[0] = firstShaft - kLadderRowHeight;
    for (size_t r = 1; r <= messages.size(); ++r)
        shafts[r] = shafts[r - 1] + kLadderRowHeight + kBandLabelRoom * startsAfter[r - 1];
    for (LadderRow& row : l.rows)
        row.shaftY = shaftOf(static_cast<int>(row.message));
    int32_t bottom = shafts.back() + kLadderRowHeight;
    std::map<std::pair<int32_t, int32_t>, int> pairCount;
    for (size_t i = 0; i < streams.size(); ++i) {
        const LadderStream& s = streams[i];
        LadderBand band;
        band.stream = i;
        band.from = hostOf(s.sourceIp, s.sourcePort, true);
        band.to = hostOf(s.destinationIp, s.destinationPort, true);
        band.firstRow = rowOf(s.firstUs);
        band.lastRow = rowOf(s.lastUs);
        band.top = shaftOf(band.firstRow) + 10;
        // Down to just above the next message's labels: the media went on until then.
        const size_t next = static_cast<size_t>(band.lastRow + 1);
        band.bottom = next < l.rows.size()
                          ? shaftOf(band.lastRow + 1) - kLadderLineHeight * static_cast<int32_t>(l.rows[next].labels.size()) - 6
                          : shaftOf(band.lastRow) + kLadderRowHeight;
        band.bottom = std::max(band.bottom, band.top + 2 * kLadderLineHeight + 8);
        band.colour = callIndex(s.callId);
        char figures[160];
        std::snprintf(figures, sizeof figures, " %llu packets, Lost %d\nMax Jitter %.2f ms, MOS %.2f",
                      static_cast<unsigned long long>(s.packets), s.lost, s.maxJitterMs, s.mos);
        band.label = QString::fromStdString("RTP " + (s.codec.empty() ? std::string("?") : s.codec) + figures);
        bottom = std::max(bottom, band.bottom + 30);
        l.bands.push_back(band);
    }

    // The items, in drawing order: legend, hosts, bands, margin, arrows.
    CFlowchartDiagram& d = l.diagram;
    for (size_t c = 0; c < l.callIds.size(); ++c) {
        auto item = std::make_unique<CTextGraph>();
        item->x = 8;
        item->y = legendTop + 16 * static_cast<int32_t>(c);
        item->text = "Call-ID " + QString::fromStdString(l.callIds[c]);
        item->swatch = l.Colour(c);
        d.graphs.push_back(std::move(item));
    }
    for (const LadderHost& h : l.hosts) {
        auto item = std::make_unique<CHostGraph>();
        item->x = h.x;
        item->y = l.top;
        item->name = QString::fromStdString(h.text);
        item->fontStyle = fsBold;
        item->penColor = h.media ? QColor(150, 150, 150) : QColor(Qt::black);
        item->height = bottom - (l.top + 2 * item->margin);
        d.hostColumns[h.text] = h.x;
        d.graphs.push_back(std::move(item));
    }
    d.hostCount = static_cast<int32_t>(l.hosts.size());
    for (LadderBand& band : l.bands) {
        auto item = std::make_unique<CBandGraph>();
        item->x1 = l.hosts[static_cast<size_t>(band.from)].x;
        item->x2 = l.hosts[static_cast<size_t>(band.to)].x;
        const auto key = std::minmax(band.from, band.to);
        const int k = pairCount[{key.first, key.second}]++;
        item->inset = 8 + 10 * k;
        // Bands that begin below the same row stack their labels.
        int above = 0;
        for (const LadderBand& other : l.bands) {
            if (&other == &band)
                break;
            above += other.firstRow == band.firstRow && std::minmax(other.from, other.to) == key ? 1 : 0;
        }
        item->labelOffset = kBandLabelRoom * above;
        item->top = band.top;
        item->bottom = band.bottom;
        item->colour = l.Colour(band.colour);
        item->label = band.label;
        (void)k;
        if (l.options.rtcpMarks)
            for (int64_t t : streams[band.stream].rtcpUs)
                item->marks.push_back(shaftOf(rowOf(t)) + kLadderRowHeight / 2);
        d.graphs.push_back(std::move(item));
    }
    for (const LadderRow& row : l.rows) {
        const LadderMessage& m = messages[row.message];
        auto item = std::make_unique<CTextGraph>();
        item->x = 8;
        item->y = row.shaftY - 8;
        item->text = (m.number >= 0 ? QString::number(m.number) : QString("-")) + "    " + l.TimeText(m);
        d.graphs.push_back(std::move(item));
    }
    for (LadderRow& row : l.rows) {
        const LadderMessage& m = messages[row.message];
        auto arrow = std::make_unique<CStringArrowGraph>();
        arrow->x1 = l.hosts[static_cast<size_t>(row.from)].x;
        arrow->x2 = l.hosts[static_cast<size_t>(row.to)].x;
        arrow->y1 = arrow->y2 = row.shaftY - kLadderLineHeight * static_cast<int32_t>(row.labels.size());
        arrow->labelLines = row.labels;
        arrow->lineHeight = kLadderLineHeight;
        arrow->penColor = l.Colour(row.colour);
        arrow->penWidth = 2;
        arrow->penStyle = row.retransmission ? PenStyle::psDash : PenStyle::psSolid;
        arrow->fontColor = l.Colour(row.colour).darker(130);
        arrow->fontStyle = row.request ? fsBold : 0;
        arrow->hintText = std::make_unique<QStringList>(QString::fromStdString(m.text).split('\n'));
        for (QString& line : *arrow->hintText)
            if (line.endsWith('\r'))
                line.chop(1);
        arrow->message = static_cast<int32_t>(row.message);
        arrow->from = l.hosts[static_cast<size_t>(row.from)].text;
        arrow->to = l.hosts[static_cast<size_t>(row.to)].text;
        row.arrow = arrow.get();
        d.graphs.push_back(std::move(arrow));
    }
    d.rows = static_cast<int32_t>(l.rows.size());
    d.verticalRange = bottom + 20;
    d.horizontalRange = kLadderFirstColumn + kLadderColumnStep * static_cast<int32_t>(std::max<size_t>(l.hosts.size(), 1));
    return ladder;
}

QString CallFlowText(const CallFlowLadder& l)
{
    QString text;
    auto seconds = [](int64_t us) {
        char t[40];
        std::snprintf(t, sizeof t, "%lld.%06lld", static_cast<long long>(us / 1000000),
                      static_cast<long long>(us % 1000000));
        return QString::fromLatin1(t);
    };
    for (const LadderRow& row : l.rows) {
        const LadderMessage& m = l.input.messages[row.message];
        text += QString::number(m.number) + '\t' + seconds(m.timeUs) + '\t' +
                QString::fromStdString(l.hosts[static_cast<size_t>(row.from)].text) + '\t' +
                QString::fromStdString(l.hosts[static_cast<size_t>(row.to)].text) + '\t' + row.labels.join(" | ") +
                '\t' + QString::fromStdString(m.callId) + '\n';
    }
    for (const LadderBand& band : l.bands) {
        const LadderStream& s = l.input.streams[band.stream];
        auto endpoint = [](const std::string& ip, uint16_t port) {
            return QString::fromStdString((ip.find(':') != std::string::npos ? '[' + ip + ']' : ip) + ':' +
                                          std::to_string(port));
        };
        text += "RTP\t" + seconds(s.firstUs) + '\t' + seconds(s.lastUs) + '\t' + endpoint(s.sourceIp, s.sourcePort) +
                '\t' + endpoint(s.destinationIp, s.destinationPort) + '\t' + QString(band.label).replace('\n', ", ") + '\t' +
                QString::fromStdString(s.callId) + '\n';
    }
    return text;
}

bool SaveCallFlow(const CallFlowLadder& ladder, const QString& fileName, FlowchartFormat format, QString* error)
{
    if (format == FlowchartFormat::Text)
        return SaveTextBeside(fileName, CallFlowText(ladder).toUtf8(), error);
    QStringList ids;
    for (const std::string& id : ladder.callIds)
        ids << QString::fromStdString(id);
    return SaveFlowchart(ladder.diagram, fileName, format, "Call flow " + ids.join(", "), error);
}

} // namespace AnalyzerProject
