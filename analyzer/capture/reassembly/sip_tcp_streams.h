// SIP messages cut from TCP connections: each connection's byte stream in sequence order
// (retransmitted and reordered segments, CR LF keep-alives), cut by the start line, the
// blank line and Content-Length (compact "l:" too); each message completes at the frame
// that brings its last byte. A gap (a segment never captured) resynchronises at the next
// start line. Bounded: a cap per connection buffer and on connections pending at once;
// pending bytes expire by capture time.
#pragma once

#include <vector>

#include "capture/reassembly/payload_store.h"
#include "capture/reassembly/reassembled_payload.h"
#include "quarvel.h"

namespace AnalyzerProject {

class SipTcpStreams {
public:
    // When `frame` is a TCP segment with payload, adds every SIP message it completes (kept
    // in `store`) to `completed`, in stream order.
    void Feed(const QvrPacket& frame, PayloadStore& store, std::vector<ReassembledPayload>& completed);
    void Clear();
};

} // namespace AnalyzerProject
