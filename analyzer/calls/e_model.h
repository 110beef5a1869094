// Listening quality of one direction of a call: the ITU-T G.107 E-model in its simplified
// form,
//   R = 93.2 - Id - Ie,eff,  Ie,eff = Ie + (95 - Ie) * Ppl / (Ppl + Bpl)  (random loss),
//   Id = 0.024 d + 0.11 (d - 177.3) H(d - 177.3)   (d: one-way delay in ms),
//   MOS = 1 + 0.035 R + R (R - 60)(100 - R) 7e-6, 1 for R < 0, 4.5 above R = 100,
// with Ppl the percentage of packets lost or later than the jitter buffer, and Ie and Bpl per
// codec from ITU-T G.113 Appendix I. No state; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace AnalyzerProject {

// A codec's equipment impairment factor and packet-loss robustness (ITU-T G.113 App. I).
struct CodecImpairment {
    bool known = false;
    double ie = 0;
    double bpl = 1;
};
// By encoding name ("PCMU", "G729", "GSM"; case-insensitive) or, without one, by static
// payload type (0 and 8 G.711, 3 GSM, 4 G.723.1, 18 G.729).
CodecImpairment CodecImpairmentOf(std::string_view encodingName, uint8_t payloadType);
// The E-model's R and MOS. `lossPercent` counts lost and late packets; `delayMs` is the
// one-way delay estimate (jitter buffer included).
double EModelR(const CodecImpairment& codec, double lossPercent, double delayMs);
double MosFromR(double r);

} // namespace AnalyzerProject
