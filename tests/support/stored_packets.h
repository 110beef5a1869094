// Stored copies of the packets of a capture file, read through the real decoder as the
// capture session keeps them.
#pragma once

#include <string>
#include <vector>

#include "quarvel.h"
#include "capture/quarvel_handles.h"

namespace testsupport {

// Every packet of the file, in file order.
inline std::vector<AnalyzerProject::PacketCopy> ReadStored(const std::string& path)
{
    std::vector<AnalyzerProject::PacketCopy> stored;
    const AnalyzerProject::QuarvelModule module = AnalyzerProject::OpenModule(("file://" + path).c_str(), 0, nullptr);
    if (!module)
        return stored;
    auto keep = [](QvrPacket* packet, void* user) -> int32_t {
        QvrPacket* copy = nullptr;
        if (QvrPacketDuplicate(&copy, packet) == QVR_OK)
            static_cast<std::vector<AnalyzerProject::PacketCopy>*>(user)->emplace_back(copy);
        return 0;
    };
    QvrRegisterHandler(module.get(), keep, &stored);
    QvrStartDispatchOfflinePacket(module.get());
    return stored;
}

} // namespace testsupport
