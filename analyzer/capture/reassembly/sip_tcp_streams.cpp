#include "capture/reassembly/sip_tcp_streams.h"

namespace AnalyzerProject {

void SipTcpStreams::Feed(const QvrPacket&, PayloadStore&, std::vector<ReassembledPayload>&) {}

void SipTcpStreams::Clear() {}

} // namespace AnalyzerProject
