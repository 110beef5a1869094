#include "capture/capture_file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace AnalyzerProject {

namespace {

constexpr size_t kPcapHeaderBytes = 24;

bool KnownMagic(const uint8_t* b)
{
    static constexpr uint8_t kMagics[][4] = {
        {0xd4, 0xc3, 0xb2, 0xa1}, {0xa1, 0xb2, 0xc3, 0xd4}, // microseconds, both byte orders
        {0x4d, 0x3c, 0xb2, 0xa1}, {0xa1, 0xb2, 0x3c, 0x4d}, // nanoseconds
        {0x0a, 0x0d, 0x0d, 0x0a},                           // pcapng section header block
    };
    for (const auto& magic : kMagics)
        if (std::memcmp(b, magic, 4) == 0)
            return true;
    return false;
}

} // namespace

std::string CaptureFileProblem(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::strerror(EISDIR);
    }
    uint8_t header[kPcapHeaderBytes];
    size_t got = 0;
    while (got < sizeof header) {
        const ssize_t n = ::read(fd, header + got, sizeof header - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return std::strerror(error);
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got == 0)
        return "the file is empty";
    if (got < 4 || !KnownMagic(header))
        return "not a libpcap or pcapng capture file";
    if (got < sizeof header)
        return "the capture file's header is cut short";
    return "";
}

} // namespace AnalyzerProject
