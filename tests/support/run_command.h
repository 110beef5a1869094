// Runs a shell command (tshark, mostly) and returns what it printed.
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// Standard output only; empty when the command cannot start.
inline std::string RunCommand(const std::string& command)
{
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

} // namespace testsupport
