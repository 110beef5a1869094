// The pre-filter in front of libosip2: whatever it refuses, the parser refuses too; and it
// refuses the payloads that fill captures (RTP, other protocols) without the parser.
#include <gtest/gtest.h>

#include <osipparser2/osip_message.h>

#include <random>
#include <string>
#include <vector>

#include "sip/sip_parse.h"
#include "sip/sip_prefilter.h"

using namespace AnalyzerProject;

namespace {

bool ParserAccepts(const std::string& text)
{
    SipParserStartup();
    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0)
        return false;
    const int result = osip_message_parse(m, text.data(), strnlen(text.data(), text.size()));
    osip_message_free(m);
    return result == 0;
}

bool Passes(const std::string& text) { return SipPrefilterPasses(text.data(), text.size()); }

struct Case {
    const char* name;
    std::string text;
    bool passes;
};

const std::string kHeaders = "Via: SIP/2.0/UDP h\r\nFrom: <sip:a@h>\r\nTo: <sip:b@h>\r\nCall-ID: c@h\r\n"
                             "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";

std::vector<Case> Cases()
{
    using namespace std::string_literals;
    return {
        {"request", "INVITE sip:b@h SIP/2.0\r\n" + kHeaders, true},
        {"response", "SIP/2.0 200 OK\r\n" + kHeaders, true},
        {"leading CR LF skipped", "\r\n\r\n\nSIP/2.0 200 OK\r\n" + kHeaders, true},
        {"version in lower case", "BYE sip:b@h sip/2.0\r\n" + kHeaders, true},
        {"method of any bytes", "\x01\xff\t: sip:b@h SIP/2.0\r\n" + kHeaders, true},
        {"version with LF only", "INVITE sip:b@h SIP/2.0\n" + kHeaders, true},
        {"other scheme", "MESSAGE im:b@h SIP/2.0\r\n" + kHeaders, true},
        {"two blanks before the URI", "INVITE  sip:b@h SIP/2.0\r\n" + kHeaders, true},
        {"folded into the start line", "INVITE\r\tsip:b@h SIP/2.0\r\n" + kHeaders, true},
        {"empty", "", false},
        {"only line breaks", "\r\n\r\n", false},
        {"leading blank", " INVITE sip:b@h SIP/2.0\r\n" + kHeaders, false},
        {"leading tab is a method byte", "\tINVITE sip:b@h SIP/2.0\r\n" + kHeaders, true},
        {"no blank", "INVITE\r\n", false},
        {"URI without colon", "INVITE bob SIP/2.0\r\n" + kHeaders, false},
        {"one-letter scheme", "INVITE s:b@h SIP/2.0\r\n" + kHeaders, false},
        {"scheme with a digit", "INVITE s1p:b@h SIP/2.0\r\n" + kHeaders, false},
        {"HTTP request", "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n", false},
        {"HTTP response", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false},
        {"version with a letter", "INVITE sip:b@h SIP/2.0a\r\n" + kHeaders, false},
        {"version without line break", "INVITE sip:b@h SIP/2.0", false},
        {"version too short", "INVITE sip:b@h SIP/\r\n", false},
        {"response in lower case goes the request way", "sip/2.0 200 OK\r\n" + kHeaders, false},
        {"response without line break", "SIP/2.0 200 OK", false},
        {"response line break too early", "SIP/2.0\r\n200 OK xx", false},
        {"NUL ends the text", "INVITE sip:b@h SIP/2.0"s + '\0' + "\r\n" + kHeaders, false},
        {"RTP", "\x80\x08\x12\x34\x56\x78\x9a\xbc\x11\x22\x33\x44"s + std::string(160, '\xd5'), false},
        {"RTP with zero bytes", "\x80\x00\x00\x01\x00\x00\x00\xa0"s + std::string(160, '\xff'), false},
    };
}

TEST(SipPrefilter, Cases)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Passes(c.text), c.passes);
        if (!c.passes) {
            EXPECT_FALSE(ParserAccepts(c.text)); // refused by the filter: refused by the parser
        }
    }
}

TEST(SipPrefilter, ParserRefusalsAreNotZero)
{
    // Not -1 in general: the start line is refused with another negative code.
    SipParserStartup();
    osip_message_t* m = nullptr;
    ASSERT_EQ(osip_message_init(&m), 0);
    const std::string rtp = "\x80\x08\x12\x34 \x56\x78";
    const int result = osip_message_parse(m, rtp.data(), rtp.size());
    osip_message_free(m);
    EXPECT_LT(result, 0);
    EXPECT_NE(result, -1);
}

TEST(SipPrefilter, FoldingIsReadAsTheParserReadsIt)
{
    // Line breaks followed by blanks or tabs become blanks before the start line is read:
    // these start lines only parse after that step, so the filter must let them through.
    const std::vector<std::string> folded = {
        "A\r\tsip:ab SIP/2.0\r\n" + kHeaders,
        "A\n\tsip:ab SIP/2.0\r\n" + kHeaders,
        "A\r\n\t\tx\r\n sip:ab SIP/2.0\r\n" + kHeaders,
        "INVITE sip:b@h\r\n\tSIP/2.0\r\n" + kHeaders,
    };
    for (const std::string& text : folded) {
        SCOPED_TRACE(text);
        if (ParserAccepts(text)) {
            EXPECT_TRUE(Passes(text));
        }
    }
}

TEST(SipPrefilter, RandomBytesNeverRefuseWhatTheParserTakes)
{
    // A short differential run here; the fuzz target runs the same property at length.
    std::mt19937 random(20240611);
    const std::string alphabet = "SIPsip/ :\r\n\t.0123456789ab@<>";
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 40);
        if (random() % 3 == 0)
            text = (random() % 2) ? "INVITE " : "SIP/2.0 ";
        for (int i = 0; i < length; ++i)
            text += alphabet[random() % alphabet.size()];
        if (!Passes(text)) {
            ASSERT_FALSE(ParserAccepts(text)) << text;
        }
    }
}

} // namespace
