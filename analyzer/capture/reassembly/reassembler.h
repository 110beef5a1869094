// Reassembly below the pages: every delivered frame goes through here first, and what it
// completes (UDP datagrams put back together from IP fragments, SIP messages cut from TCP
// streams) is handed to the pages with it. The frame itself reaches the pages as it is.
// Runs on the thread that delivers to the pages; a reset clears every pending piece and the
// payloads handed out.
#pragma once

#include <span>
#include <vector>

#include "capture/reassembly/ip_fragments.h"
#include "capture/reassembly/sip_tcp_streams.h"

namespace AnalyzerProject {

class Reassembler {
public:
    // What `frame` completes, in order; empty for most frames. The list is valid until the
    // next Feed, the payloads' bytes until Reset.
    std::span<const ReassembledPayload> Feed(const QvrPacket& frame)
    {
        completed_.clear();
        fragments_.Feed(frame, store_, completed_);
        tcp_.Feed(frame, store_, completed_);
        return completed_;
    }
    void Reset()
    {
        fragments_.Clear();
        tcp_.Clear();
        completed_.clear();
        store_.Clear();
    }

private:
    IpFragments fragments_;
    SipTcpStreams tcp_;
    PayloadStore store_;
    std::vector<ReassembledPayload> completed_;
};

} // namespace AnalyzerProject
