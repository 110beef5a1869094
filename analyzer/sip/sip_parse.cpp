#include "sip/sip_parse.h"

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

#include <cstring>
#include <strings.h>
#include <memory>
#include <mutex>

#include "sip/sip_prefilter.h"

namespace AnalyzerProject {

namespace {

struct MessageDeleter {
    void operator()(osip_message_t* m) const { osip_message_free(m); }
};
using Message = std::unique_ptr<osip_message_t, MessageDeleter>;

bool Present(const char* part) { return part != nullptr; }

// "%s@%s" of two parts; a missing part leaves its half and the "@" out.
std::string JoinParts(const char* first, const char* second)
{
    if (!Present(first))
        return Present(second) ? std::string(second) : std::string();
    if (!Present(second))
        return first;
    std::string text(first);
    text += '@';
    text += second;
    return text;
}

bool UriText(const osip_from_t* header, std::string& out)
{
    if (!header || !header->url)
        return false;
    const osip_uri_t* uri = header->url;
    if (Present(uri->username) || Present(uri->host)) {
        out = JoinParts(uri->username, uri->host);
        return true;
    }
    // A URI of another scheme is kept whole by the parser.
    if (Present(uri->string)) {
        out = Present(uri->scheme) ? std::string(uri->scheme) + ":" + uri->string : std::string(uri->string);
        return true;
    }
    return false;
}

// "Display <user@host>", or "user@host" without a display name (its quotes dropped).
std::string PartyText(const osip_from_t* header)
{
    std::string address;
    if (!UriText(header, address))
        return {};
    std::string_view display = header->displayname ? std::string_view(header->displayname) : std::string_view();
    while (!display.empty() && (display.front() == ' ' || display.front() == '"'))
        display.remove_prefix(1);
    while (!display.empty() && (display.back() == ' ' || display.back() == '"'))
        display.remove_suffix(1);
    if (display.empty())
        return address;
    std::string text(display);
    text += " <";
    text += address;
    text += '>';
    return text;
}

std::string Lower(const char* text)
{
    std::string out = text ? text : "";
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// What the Calls page reads of a grouped message.
void FillCallFact(const osip_message_t* raw, std::string_view text, const std::string& callId, SipMessageFact& call)
{
    call.callId = callId;
    call.statusCode = raw->status_code;
    call.method = raw->sip_method ? raw->sip_method : "";
    call.cseqMethod = raw->cseq && raw->cseq->method ? raw->cseq->method : "";
    call.from = PartyText(raw->from);
    call.to = PartyText(raw->to);
    call.reason.clear();
    for (int i = 0; !osip_list_eol(&raw->headers, i); ++i) {
        const auto* header = static_cast<const osip_header_t*>(osip_list_get(&raw->headers, i));
        if (header && header->hname && header->hvalue && strcasecmp(header->hname, "reason") == 0) {
            if (!call.reason.empty())
                call.reason += ", ";
            call.reason += header->hvalue;
        }
    }
    call.contentType.clear();
    if (raw->content_type && raw->content_type->type) {
        call.contentType = Lower(raw->content_type->type);
        if (raw->content_type->subtype)
            call.contentType += "/" + Lower(raw->content_type->subtype);
    }
    call.body.clear();
    call.media.clear();
    bool anyBody = false;
    for (int i = 0; !osip_list_eol(&raw->bodies, i); ++i) {
        const auto* body = static_cast<const osip_body_t*>(osip_list_get(&raw->bodies, i));
        if (!body || !body->body)
            continue;
        const std::string_view bodyText(body->body, strnlen(body->body, body->length));
        if (!anyBody && call.method == "INFO")
            call.body.assign(bodyText);
        anyBody = true;
        ReadSdpMedia(bodyText, call.media);
    }
    // A body the parser kept no part of: whatever follows the headers.
    if (!anyBody) {
        const size_t end = text.find("\r\n\r\n");
        if (end != std::string_view::npos) {
            const std::string_view bodyText = text.substr(end + 4);
            if (call.method == "INFO")
                call.body.assign(bodyText);
            ReadSdpMedia(bodyText, call.media);
        }
    }
}

uint32_t ReadNumber(std::string_view text, size_t& at, bool& ok)
{
    uint64_t value = 0;
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value <= 0xFFFFFFFFull) {
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        ++at;
    }
    ok = at > start && value <= 0xFFFFFFFFull;
    return static_cast<uint32_t>(value);
}

} // namespace

void ReadSdpMedia(std::string_view sdp, std::vector<SdpMediaFact>& media)
{
    std::string sessionAddress;
    const size_t first = media.size();
    size_t pos = 0;
    while (pos < sdp.size()) {
        size_t end = sdp.find('\n', pos);
        if (end == std::string_view::npos)
            end = sdp.size();
        std::string_view line = sdp.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() < 2 || line[1] != '=')
            continue;
        const std::string_view value = line.substr(2);
        switch (line[0]) {
        case 'c': {
            // "IN IP4 192.0.2.1" (a multicast "/ttl" dropped)
            size_t a = value.find(' ');
            a = a == std::string_view::npos ? a : value.find(' ', a + 1);
            if (a == std::string_view::npos)
                break;
            std::string_view address = value.substr(a + 1);
            address = address.substr(0, address.find_first_of(" /"));
            if (media.size() > first)
                media.back().address.assign(address);
            else
                sessionAddress.assign(address);
            break;
        }
        case 'm': {
            SdpMediaFact m;
            const size_t blank = value.find(' ');
            if (blank == std::string_view::npos)
                break;
            m.media.assign(value.substr(0, blank));
            size_t at = blank + 1;
            bool ok = false;
            const uint32_t port = ReadNumber(value, at, ok);
            if (!ok || port > 65535)
                break;
            m.port = static_cast<uint16_t>(port);
            // The transport, then the formats.
            at = value.find(' ', at);
            if (at != std::string_view::npos)
                at = value.find(' ', at + 1);
            while (at != std::string_view::npos && at < value.size()) {
                ++at;
                const uint32_t pt = ReadNumber(value, at, ok);
                if (ok && pt < 128)
                    m.payloadTypes.push_back(static_cast<uint8_t>(pt));
                at = value.find(' ', at);
            }
            m.address = sessionAddress;
            media.push_back(std::move(m));
            break;
        }
        case 'a': {
            if (media.size() == first)
                break;
            SdpMediaFact& m = media.back();
            if (value.substr(0, 7) == "rtpmap:") {
                size_t at = 7;
                bool ok = false;
                const uint32_t pt = ReadNumber(value, at, ok);
                if (!ok || pt >= 128 || at >= value.size() || value[at] != ' ')
                    break;
                std::string_view encoding = value.substr(at + 1);
                encoding = encoding.substr(0, encoding.find(' '));
                m.encodings.emplace_back(static_cast<uint8_t>(pt), std::string(encoding));
                const size_t slash = encoding.find('/');
                const std::string name = Lower(std::string(encoding.substr(0, slash)).c_str());
                if (name == "telephone-event") {
                    m.telephoneEventPt = static_cast<int16_t>(pt);
                    if (slash != std::string_view::npos) {
                        size_t c = slash + 1;
                        const uint32_t clock = ReadNumber(encoding, c, ok);
                        if (ok && clock > 0)
                            m.telephoneEventClock = clock;
                    }
                }
            } else if (value.substr(0, 5) == "rtcp:") {
                size_t at = 5;
                bool ok = false;
                const uint32_t port = ReadNumber(value, at, ok);
                if (ok && port > 0 && port <= 65535)
                    m.rtcpPort = static_cast<int32_t>(port);
            }
            break;
        }
        default:
            break;
        }
    }
}

void SipParserStartup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        parser_init();
        // Level 0 enables no level; a file is given so that the library does not fall back to
        // its default of warnings on standard output.
        osip_trace_initialize(TRACE_LEVEL0, stderr);
    });
}

bool ParseSipPayload(const uint8_t* bytes, size_t length, SdpEndpoints& endpoints, SipMessageFacts& facts,
                     bool prefilter, SipMessageFact* call)
{
    if (!bytes)
        return false;
    const char* text = reinterpret_cast<const char*>(bytes);
    const void* nul = std::memchr(text, '\0', length);
    const size_t size = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
    if (prefilter && !SipPrefilterPasses(text, size))
        return false;

    SipParserStartup();
    osip_message_t* raw = nullptr;
    if (osip_message_init(&raw) != 0 || !raw)
        return false;
    const Message message(raw);
    if (osip_message_parse(raw, text, size) != 0)
        return false;

    facts.statusCode = raw->status_code;
    facts.grouped = raw->call_id && Present(raw->call_id->number) && UriText(raw->from, facts.caller)
                    && UriText(raw->to, facts.callee);
    if (facts.grouped)
        facts.callId = JoinParts(raw->call_id->number, raw->call_id->host);
    if (call && facts.grouped)
        FillCallFact(raw, std::string_view(text, size), facts.callId, *call);

    // The bodies the parser found, then the whole text.
    std::string address;
    for (int i = 0; !osip_list_eol(&raw->bodies, i); ++i) {
        const auto* body = static_cast<const osip_body_t*>(osip_list_get(&raw->bodies, i));
        if (body && body->body)
            ExtractSdpEndpoints(std::string_view(body->body, strnlen(body->body, body->length)), address, endpoints);
    }
    ExtractSdpEndpoints(std::string_view(text, size), address, endpoints);
    return true;
}

bool IsSipPayload(const uint8_t* bytes, size_t length)
{
    if (!bytes)
        return false;
    const char* text = reinterpret_cast<const char*>(bytes);
    const size_t size = strnlen(text, length);
    if (!SipPrefilterPasses(text, size))
        return false;
    SipParserStartup();
    osip_message_t* raw = nullptr;
    if (osip_message_init(&raw) != 0 || !raw)
        return false;
    const Message message(raw);
    return osip_message_parse(raw, text, size) == 0;
}

void ExtractSdpEndpoints(std::string_view text, std::string& address, SdpEndpoints& endpoints)
{
    const size_t contentLength = text.find("Content-Length:");
    if (contentLength == std::string_view::npos)
        return;
    std::string_view t = text.substr(contentLength);

    const size_t connection = t.find("c=");
    if (connection != std::string_view::npos) {
        t = t.substr(connection);
        std::string_view line = t;
        const size_t ip = line.find("IP");
        if (ip != std::string_view::npos) {
            // "IP", the version digit and the blank after it.
            line = ip + 4 <= line.size() ? line.substr(ip + 4) : std::string_view();
            const size_t end = line.find("\r\n");
            if (end != std::string_view::npos)
                address.assign(line.data(), end);
        }
    }

    std::string endpoint;
    for (;;) {
        const size_t media = t.find("m=");
        if (media == std::string_view::npos)
            return;
        t = t.substr(media);
        std::string_view m = t;
        const size_t first = m.find(' ');
        if (first != std::string_view::npos) {
            m = m.substr(first + 1);
            const size_t second = m.find(' ');
            if (second != std::string_view::npos) {
                endpoint.assign(address);
                endpoint += ':';
                endpoint.append(m.data(), second);
                endpoints.Add(endpoint);
            }
        }
        t = t.substr(2);
    }
}

} // namespace AnalyzerProject
