// Fuzz target for the HEP reader and the frames made of what it reads. Any bytes, read as
// one datagram and as a TCP stream of packets, must be read no further than they go; a
// packet read must make a frame whose header chain stays inside it, and writing the record
// again must read back to the same fields and payload.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/hep/hep_codec.h"
#include "capture/hep/hep_frame.h"

using namespace AnalyzerProject;

namespace {

void Check(const HepRecord& r, HepFrameMaker& maker)
{
    if (maker.Make(r, 1, 2)) {
        const QvrPacket& p = *maker.Packet();
        for (const HeaderNode* n = p.head; n; n = n->next)
            if (n->offset > p.length || n->length > p.length - n->offset)
                std::abort();
        if (p.tail->next || (r.payload.size() && p.tail->length != r.payload.size()) ||
            (r.payload.size() && std::memcmp(p.data + p.tail->offset, r.payload.data(), r.payload.size()) != 0))
            std::abort();
    }
    std::vector<uint8_t> again;
    if (!WriteHep(r, again))
        return;
    HepRecord back;
    if (ReadHep(again, back) != HepError::None)
        std::abort();
    if (back.sourcePort != r.sourcePort || back.destinationPort != r.destinationPort || back.family != r.family ||
        back.source != r.source || back.destination != r.destination || back.ipProtocol != r.ipProtocol ||
        back.payload.size() != r.payload.size() ||
        (r.payload.size() && std::memcmp(back.payload.data(), r.payload.data(), r.payload.size()) != 0) ||
        back.password != r.password || back.correlationId != r.correlationId)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A buffer of exactly the input's size, so that a read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    HepFrameMaker maker;
    HepRecord r;
    size_t used = 0;
    if (ReadHepChecked(bytes, size % 2 ? std::string() : std::string("pw"), r, &used) == HepError::None) {
        if (used > size)
            std::abort();
        Check(r, maker);
    }
    // The same bytes as a TCP stream: packet after packet while their lengths say so.
    for (size_t at = 0; size - at >= kHepHeaderSize;) {
        const size_t announced = HepAnnouncedLength({bytes.data() + at, size - at});
        if (announced < kHepHeaderSize || announced > size - at)
            break;
        if (ReadHep({bytes.data() + at, announced}, r) == HepError::None)
            Check(r, maker);
        at += announced;
    }
    return 0;
}
