// Differential fuzz target for the SIP pre-filter: for any bytes, a payload the pre-filter
// refuses must be refused by libosip2 itself.
#include <osipparser2/osip_message.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sip/sip_parse.h"
#include "sip/sip_prefilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace AnalyzerProject;
    SipParserStartup();
    const bool passes = SipPrefilterPasses(data, size);
    osip_message_t* message = nullptr;
    if (osip_message_init(&message) != 0)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const int result = osip_message_parse(message, text, strnlen(text, size));
    osip_message_free(message);
    if (!passes && result == 0) {
        std::fprintf(stderr, "the pre-filter refused a payload that libosip2 accepts\n");
        std::abort();
    }
    return 0;
}
