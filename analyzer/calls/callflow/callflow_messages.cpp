#include "calls/callflow/callflow_messages.h"

#include <QStringList>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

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

} // namespace AnalyzerProject
