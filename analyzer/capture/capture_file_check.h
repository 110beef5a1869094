// Why a file the capture session could not open is not a capture this program reads, told
// in a few words for the operator: the system's reason when the file cannot be read, or
// what its first bytes show. The capture library passes no error text up, so the reason is
// found by looking at the file itself, after the session refused it.
#pragma once

#include <string>

namespace AnalyzerProject {

// "" when the file starts like a libpcap or pcapng capture file and could be read.
std::string CaptureFileProblem(const std::string& path);

} // namespace AnalyzerProject
