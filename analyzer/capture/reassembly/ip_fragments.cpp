#include "capture/reassembly/ip_fragments.h"

namespace AnalyzerProject {

void IpFragments::Feed(const QvrPacket&, PayloadStore&, std::vector<ReassembledPayload>&) {}

void IpFragments::Clear() {}

} // namespace AnalyzerProject
