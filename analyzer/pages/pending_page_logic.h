// The logic of a page whose own analysis is not built yet: it receives every packet like
// any page, and shows and reports how many it holds.
#pragma once

#include <cstdint>

#include "pages/page_logic.h"

namespace AnalyzerProject {

class PendingPageLogic : public PageLogic {
public:
    explicit PendingPageLogic(const char* title) : title_(title) {}

    const char* Title() const override { return title_; }
    void WriteReport(std::FILE* out) const override
    {
        std::fprintf(out, "packets\t%llu\n", static_cast<unsigned long long>(packets_));
    }
    uint64_t Packets() const { return packets_; }

protected:
    void AddPacket(const QvrPacket&) override { ++packets_; }
    void Clear() override { packets_ = 0; }

private:
    const char* title_;
    uint64_t packets_ = 0;
};

} // namespace AnalyzerProject
