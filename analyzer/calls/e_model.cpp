#include "calls/e_model.h"

#include <algorithm>

namespace AnalyzerProject {

namespace {
bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}
} // namespace

// Equipment impairment Ie and packet-loss robustness Bpl as ITU-T G.113 Appendix I gives
// them for random loss: G.711 with packet loss concealment 0/25.1, G.729A 11/19.0, G.723.1
// at 6.3 kbit/s 15/16.1, GSM 06.10 full rate 20/10.
CodecImpairment CodecImpairmentOf(std::string_view name, uint8_t payloadType)
{
    if (name.empty()) {
        switch (payloadType) {
        case 0: name = "PCMU"; break;
        case 3: name = "GSM"; break;
        case 4: name = "G723"; break;
        case 8: name = "PCMA"; break;
        case 18: name = "G729"; break;
        default: break;
        }
    }
    if (EqualsIgnoringCase(name, "PCMU") || EqualsIgnoringCase(name, "PCMA"))
        return {true, 0, 25.1};
    if (EqualsIgnoringCase(name, "G729") || EqualsIgnoringCase(name, "G729A"))
        return {true, 11, 19.0};
    if (EqualsIgnoringCase(name, "GSM"))
        return {true, 20, 10.0};
    if (EqualsIgnoringCase(name, "G723"))
        return {true, 15, 16.1};
    return {};
}

double EModelR(const CodecImpairment& codec, double lossPercent, double delayMs)
{
    const double ppl = std::max(0.0, lossPercent);
    const double ieEff = ppl > 0 ? codec.ie + (95 - codec.ie) * ppl / (ppl + codec.bpl) : codec.ie;
    const double d = std::max(0.0, delayMs);
    // G.107's simplified delay impairment.
    const double id = 0.024 * d + (d > 177.3 ? 0.11 * (d - 177.3) : 0.0);
    return 93.2 - id - ieEff;
}

double MosFromR(double r)
{
    if (r < 0)
        return 1;
    if (r > 100)
        return 4.5;
    const double mos = 1 + 0.035 * r + r * (r - 60) * (100 - r) * 7e-6;
    return std::clamp(mos, 1.0, 4.5);
}

} // namespace AnalyzerProject
