// The call flow's reading of a SIP message's text on any bytes: the row label, the SDP
// summary, the retransmission key, header values and the Call-IDs a message names. Every
// text it answers lies within what it was given.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calls/callflow/callflow_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace AnalyzerProject;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)MessageLabel(text);
    (void)SdpSummary(text);
    const std::string key = RetransmissionKey(text);
    (void)HeaderValue(text, "Via", "v");
    for (const std::string& id : NamedCallIds(text)) {
        if (id.empty() || id.size() > size) {
            std::fprintf(stderr, "a named Call-ID longer than the message\n");
            std::abort();
        }
    }
    if (key.size() > size + 2) {
        std::fprintf(stderr, "a retransmission key longer than the message\n");
        std::abort();
    }
    return 0;
}
