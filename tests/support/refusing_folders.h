// Folders that refuse what is written into them, for the tests of saving: the tmpfs of a
// TinyFilesystem made read-only, or filled to its last page. Both need root, like the mount.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testsupport {

// Remounts the filesystem mounted on `folder` read-only; true when it worked.
inline bool RemountReadOnly(const std::string& folder)
{
    return mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Writes the file `name` until its filesystem has no room left; true when it ended full.
inline bool FillUp(const std::string& name)
{
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    char block[4096] = {};
    ssize_t n = 0;
    while ((n = write(fd, block, sizeof block)) > 0) {
    }
    const bool full = n < 0 && errno == ENOSPC;
    close(fd);
    return full;
}

} // namespace testsupport
