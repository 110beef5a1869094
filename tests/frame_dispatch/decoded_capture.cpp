/*
 * Turns test frames into decoded packets through the module's own read path. decodeFrames writes
 * the frames to a temporary capture file, opens it with a Quarvel module, registers keep as the
 * handler, dispatches the file offline and then reads the miss count. keep stores each packet's
 * timestamp, a copy of its bytes, and the chain that chainOf walks, so all of it can still be read
 * after the module is deleted. checkDecodedChain decodes one frame this way and compares the
 * result with an expected chain.
 */
#include "decoded_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace testsupport {

std::vector<NodeView> chainOf(const QvrPacket& packet)
{
    std::vector<NodeView> chain;
    // Follows next pointers from head until null, keeping each node's kind, offset and length in
    // order.
    for (const HeaderNode* n = packet.head; n; n = n->next)
        chain.push_back({n->kind, n->offset, n->length});
    return chain;
}

static int32_t keep(QvrPacket* packet, void* user)
{
    auto* seen = static_cast<std::vector<SeenPacket>*>(user);
    seen->push_back({packet->ts_sec, packet->ts_usec, Bytes(packet->data, packet->data + packet->length),
                     chainOf(*packet)});
    return 0;
}

DecodedCapture decodeFrames(const std::vector<Bytes>& frames, uint32_t linkType,
                            const std::vector<uint32_t>& wireLengths)
{
    TempPath file;
    {
        CaptureFileWriter writer(file.str(), linkType);
        uint32_t second = 1000;
        // Frame i gets 1000 + i seconds and 500 microseconds. A missing wire length is passed as
        // 0, which means the frame's own size.
        for (size_t i = 0; i < frames.size(); ++i)
            writer.add(frames[i], second++, 500, i < wireLengths.size() ? wireLengths[i] : 0);
    }
    Quarvel* module = nullptr;
    if (QvrCreateQuarvel(file.source().c_str(), 0, nullptr, &module) != QVR_OK)
        throw std::runtime_error("cannot open " + file.str());
    DecodedCapture result;
    QvrRegisterHandler(module, keep, &result.packets);
    QvrStartDispatchOfflinePacket(module);
    QvrGetPacketMissCount(module, &result.missCount);
    QvrDeleteQuarvel(module);
    return result;
}

void checkDecodedChain(const Bytes& frame, uint32_t linkType, const std::vector<NodeView>& chain,
                       SeenPacket& delivered)
{
    const DecodedCapture decoded = decodeFrames({frame}, linkType);
    EXPECT_EQ(decoded.missCount, 0);
    if (chain.empty()) {
        EXPECT_TRUE(decoded.packets.empty()) << "frame was delivered";
        return;
    }
    ASSERT_EQ(decoded.packets.size(), 1u);
    delivered = decoded.packets[0];
    EXPECT_EQ(delivered.chain, chain);
    EXPECT_EQ(delivered.bytes, frame);
    // The sum is taken in 64 bits so that offset plus length cannot wrap around in 32 bits.
    for (const NodeView& n : delivered.chain)
        EXPECT_LE(uint64_t{n.offset} + n.length, delivered.bytes.size())
            << "node " << n.kind << " reaches past the frame";
}

} // namespace testsupport
