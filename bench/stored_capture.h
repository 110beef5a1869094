// What the page benchmarks feed their page: a capture file read whole into decoded copies,
// as the capture session stores them, and the first TCP/UDP payload of a copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quarvel.h"
#include "capture/quarvel_handles.h"

namespace benchsupport {

// Every decodable frame of `path`, copied; false when the file cannot be read.
inline bool ReadStoredPackets(const char* path, std::vector<AnalyzerProject::PacketCopy>& store)
{
    const AnalyzerProject::QuarvelModule module =
        AnalyzerProject::OpenModule((std::string("file://") + path).c_str(), 0, nullptr);
    auto keep = [](QvrPacket* packet, void* user) -> int32_t {
        QvrPacket* copy = nullptr;
        if (QvrPacketDuplicate(&copy, packet) == QVR_OK)
            static_cast<std::vector<AnalyzerProject::PacketCopy>*>(user)->emplace_back(copy);
        return 0; // no exception may travel back through the decoder
    };
    return module && QvrRegisterHandler(module.get(), keep, &store) == QVR_OK
           && QvrStartDispatchOfflinePacket(module.get()) == QVR_OK;
}

// The first TCP or UDP payload of a packet, empty when it has none.
inline std::string_view FirstPayload(const QvrPacket& p)
{
    for (const HeaderNode* n = p.head; n; n = n->next)
        if (n->kind == HN_UDP_DATA || n->kind == HN_TCP_DATA)
            return {reinterpret_cast<const char*>(p.data + n->offset), n->length};
    return {};
}

} // namespace benchsupport
