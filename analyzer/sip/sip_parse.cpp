#include "sip/sip_parse.h"

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

#include <cstring>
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

} // namespace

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
                     bool prefilter)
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
