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

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Calls `visit(line)` for each line of `text` (without its CR LF) up to the end; stops when
// it answers false.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!visit(line) || last)
            return;
        start = end + 1;
    }
}

std::string_view FirstLine(std::string_view text)
{
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// The body after the first empty line.
std::string_view Body(std::string_view text)
{
    const size_t crlf = text.find("\r\n\r\n");
    const size_t lf = text.find("\n\n");
    if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf))
        return text.substr(crlf + 4);
    if (lf != std::string_view::npos)
        return text.substr(lf + 2);
    return {};
}

// Every value of a header, in order.
std::vector<std::string> HeaderValues(std::string_view text, std::string_view name, std::string_view compact)
{
    std::vector<std::string> values;
    bool first = true;
    ForEachLine(text, [&](std::string_view line) {
        if (first) {
            first = false;
            return true;
        }
        if (line.empty())
            return false;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return true;
        const std::string_view key = Trim(line.substr(0, colon));
        if (EqualNoCase(key, name) || (!compact.empty() && EqualNoCase(key, compact)))
            values.emplace_back(Trim(line.substr(colon + 1)));
        return true;
    });
    return values;
}

std::string PercentDecoded(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string StaticCodec(int type)
{
    switch (type) {
    case 0: return "PCMU";
    case 3: return "GSM";
    case 4: return "G723";
    case 8: return "PCMA";
    case 9: return "G722";
    case 18: return "G729";
    default: return std::to_string(type);
    }
}

const QColor kPalette[] = {{0, 0, 230}, {200, 0, 0}, {0, 128, 0}, {150, 0, 170}, {0, 120, 140}, {190, 100, 0}};

std::string EndpointIp(const std::string& host) { return host; }

} // namespace

std::string HeaderValue(std::string_view text, std::string_view name, std::string_view compact)
{
    std::vector<std::string> values = HeaderValues(text, name, compact);
    return values.empty() ? std::string() : values.front();
}

QString MessageLabel(std::string_view text)
{
    const std::string_view line = FirstLine(text);
    QString label;
    if (line.starts_with("SIP/")) {
        const size_t space = line.find(' ');
        label = QString::fromUtf8(Trim(space == std::string_view::npos ? line : line.substr(space + 1)));
    } else {
        const size_t space = line.find(' ');
        const std::string_view method = line.substr(0, space);
        std::string_view uri = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        uri = uri.substr(0, uri.find(' '));
        const size_t colon = uri.find(':');
        std::string_view rest = colon == std::string_view::npos ? uri : uri.substr(colon + 1);
        const size_t at = rest.find('@');
        std::string_view user;
        if (at != std::string_view::npos)
            user = rest.substr(0, at);
        else
            user = rest.substr(0, rest.find_first_of(";:?>"));
        user = user.substr(0, user.find(';'));
        label = QString::fromUtf8(method);
        if (!user.empty())
            label += ' ' + QString::fromUtf8(user);
    }
    const std::string cseq = HeaderValue(text, "CSeq");
    if (!cseq.empty())
        label += "  CSeq " + QString::fromStdString(cseq);
    return label;
}

QString SdpSummary(std::string_view text)
{
    const std::string_view body = Body(text);
    if (!body.starts_with("v=0"))
        return {};
    struct Media {
        std::string address;
        std::string port;
        std::string codec;
        int firstType = -1;
        std::string direction;
    };
    std::string sessionAddress, sessionDirection = "sendrecv";
    std::vector<Media> media;
    std::map<int, std::string> rtpmap; // of the current media
    auto finish = [&] {
        if (media.empty())
            return;
        Media& m = media.back();
        auto found = rtpmap.find(m.firstType);
        m.codec = found != rtpmap.end() ? found->second : StaticCodec(m.firstType);
        rtpmap.clear();
    };
    ForEachLine(body, [&](std::string_view line) {
        if (line.size() < 2 || line[1] != '=')
            return true;
        const std::string_view value = line.substr(2);
        if (line[0] == 'm') {
            finish();
            Media m;
            // "audio 4000 RTP/AVP 0 101"
            size_t a = value.find(' ');
            size_t b = value.find(' ', a + 1);
            size_t c = value.find(' ', b + 1);
            if (a != std::string_view::npos && b != std::string_view::npos) {
                m.port = std::string(value.substr(a + 1, b - a - 1));
                if (c != std::string_view::npos) {
                    const std::string_view type = value.substr(c + 1, value.find(' ', c + 1) - c - 1);
                    try {
                        m.firstType = std::stoi(std::string(type));
                    } catch (...) {
                        m.firstType = -1;
                    }
                }
            }
            media.push_back(m);
        } else if (line[0] == 'c') {
            // "IN IP4 10.0.0.1"
            const size_t last = value.rfind(' ');
            std::string address(last == std::string_view::npos ? value : value.substr(last + 1));
            address = address.substr(0, address.find('/'));
            (media.empty() ? sessionAddress : media.back().address) = address;
        } else if (line[0] == 'a') {
            if (value == "sendrecv" || value == "sendonly" || value == "recvonly" || value == "inactive") {
                (media.empty() ? sessionDirection : media.back().direction) = std::string(value);
            } else if (value.starts_with("rtpmap:") && !media.empty()) {
                const std::string_view map = value.substr(7);
                const size_t space = map.find(' ');
                if (space != std::string_view::npos) {
                    try {
                        const int type = std::stoi(std::string(map.substr(0, space)));
                        std::string_view name = map.substr(space + 1);
                        rtpmap[type] = std::string(name.substr(0, name.find('/')));
                    } catch (...) {
                    }
                }
            }
        }
        return true;
    });
    finish();
    QStringList parts;
    for (const Media& m : media) {
        const std::string address = m.address.empty() ? sessionAddress : m.address;
        const std::string direction = m.direction.empty() ? sessionDirection : m.direction;
        const bool v6 = address.find(':') != std::string::npos;
        parts << QString::fromStdString("SDP " + m.codec + ' ' + (v6 ? '[' + address + ']' : address) + ':' + m.port +
                                        ' ' + direction);
    }
    return parts.join("; ");
}

std::string RetransmissionKey(std::string_view text)
{
    const std::string_view line = FirstLine(text);
    std::string key;
    if (line.starts_with("SIP/")) {
        const size_t space = line.find(' ');
        key = std::string(line.substr(space == std::string_view::npos ? 0 : space + 1, 3));
    } else {
        key = std::string(line.substr(0, line.find(' ')));
    }
    key += '\n';
    key += HeaderValue(text, "CSeq");
    key += '\n';
    const std::string via = HeaderValue(text, "Via", "v");
    const std::string top = via.substr(0, via.find(','));
    std::string lower = top;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t branch = lower.find("branch=");
    if (branch != std::string::npos)
        key += top.substr(branch + 7, top.find_first_of("; \t,", branch + 7) - branch - 7);
    return key;
}

std::vector<std::string> NamedCallIds(std::string_view text)
{
    std::vector<std::string> ids;
    auto add = [&](std::string id) {
        id = std::string(Trim(id));
        if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    };
    for (const char* name : {"X-Call-ID", "X-CID", "X-Orig-Call-ID"})
        for (const std::string& value : HeaderValues(text, name, {}))
            add(value.substr(0, value.find(';')));
    for (const std::string& value : HeaderValues(text, "Replaces", {}))
        add(value.substr(0, value.find(';')));
    for (const std::string& value : HeaderValues(text, "Refer-To", "r")) {
        std::string lower = value;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const size_t at = lower.find("replaces=");
        if (at == std::string::npos)
            continue;
        std::string replaces = value.substr(at + 9);
        replaces = replaces.substr(0, replaces.find_first_of("&>"));
        replaces = PercentDecoded(replaces);
        add(replaces.substr(0, replaces.find(';')));
    }
    return ids;
}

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
        if (!media && ports[ip].size() > 1)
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
            const auto ends = std::minmax(hostOf(s.sourceIp, s.sourcePort, true),
                                          hostOf(s.destinationIp, s.destinationPort, true));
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
        band.bottom = shaftOf(band.lastRow) + kLadderRowHeight - 20;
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
