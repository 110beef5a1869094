// The media endpoints ("address:port") that SDP bodies of an analysis announced. The SIP
// viewer fills it; the RTP spy, which sees each packet right after it, reads it. It lives
// as long as the analysis: page resets leave it alone.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace AnalyzerProject {

class SdpEndpoints {
public:
    // Adding a text already there changes nothing.
    void Add(std::string_view endpoint) { set_.emplace(endpoint); }
    bool Contains(const std::string& endpoint) const { return set_.count(endpoint) != 0; }
    size_t Size() const { return set_.size(); }
    const std::unordered_set<std::string>& All() const { return set_; }

private:
    std::unordered_set<std::string> set_;
};

} // namespace AnalyzerProject
