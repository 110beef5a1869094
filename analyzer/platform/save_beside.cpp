#include "platform/save_beside.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace AnalyzerProject {

namespace {

// The permissions a newly created file gets from the process's umask (mkstemp gives 0600).
mode_t NewFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

SaveBeside::SaveBeside(const std::string& finalName) : final_(finalName)
{
    if (finalName.empty())
        return;
    const size_t slash = finalName.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : finalName.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? finalName : finalName.substr(slash + 1);
    std::string pattern = folder + "." + base + ".partial-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return;
    fchmod(fd, NewFileMode());
    close(fd);
    temporary_ = name.data();
}

SaveBeside::~SaveBeside()
{
    if (!committed_ && !temporary_.empty())
        unlink(temporary_.c_str());
}

bool SaveBeside::Commit()
{
    if (temporary_.empty() || committed_)
        return committed_;
    committed_ = std::rename(temporary_.c_str(), final_.c_str()) == 0;
    return committed_;
}

} // namespace AnalyzerProject
