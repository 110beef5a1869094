// An analysis target whose four pages record every entry call, for tests of the delivery
// order.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "pages/analysis_target.h"

namespace testsupport {

class RecordingTarget : public AnalyzerProject::AnalysisTarget {
public:
    RecordingTarget() : AnalysisTarget({&pages_[0], &pages_[1], &pages_[2], &pages_[3]})
    {
        static constexpr const char* kNames[] = {"pv", "sv", "rs", "st"};
        for (size_t i = 0; i < pages_.size(); ++i) {
            pages_[i].owner = this;
            pages_[i].name = kNames[i];
        }
    }

    std::vector<std::string> calls;        // "pv", "sv", "rs", "st", "pv-clear", ...
    std::vector<const QvrPacket*> packets; // what the packet viewer saw
    std::function<void(size_t delivered)> afterPacket; // runs after the last page of a packet

private:
    struct RecordingPage : AnalyzerProject::PageLogic {
        RecordingTarget* owner = nullptr;
        std::string name;

        const char* Title() const override { return name.c_str(); }
        void WriteReport(std::FILE*) const override {}
        void AddPacket(const QvrPacket& p) override
        {
            owner->calls.push_back(name);
            if (name == "pv")
                owner->packets.push_back(&p);
            if (name == "st" && owner->afterPacket)
                owner->afterPacket(owner->packets.size());
        }
        void Clear() override { owner->calls.push_back(name + "-clear"); }
    };

    std::array<RecordingPage, 4> pages_;
};

} // namespace testsupport
