#include "platform/save_beside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string FolderOf(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Every byte of the file at `name` to the disk (an fsync through a descriptor of its own
// reaches the data written through any other); the error number, or 0.
int SyncFile(const char* name)
{
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace

SaveBeside::SaveBeside(const std::string& finalName) : final_(finalName)
{
    if (finalName.empty()) {
        error_ = ENOENT;
        return;
    }
    const std::string folder = FolderOf(finalName);
    const std::string base = finalName.substr(folder.size());
    std::string pattern = folder + "." + base + ".partial-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error_ = errno;
        return;
    }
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
    if (const int error = SyncFile(temporary_.c_str())) {
        error_ = error;
        return false;
    }
    if (std::rename(temporary_.c_str(), final_.c_str()) != 0) {
        error_ = errno;
        return false;
    }
    committed_ = true;
    // The new folder entry to the disk as well. The file is in place by now whatever this
    // answers, so a failure here is no failure of the save.
    const std::string folder = FolderOf(final_);
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::string SaveBeside::ErrorText() const { return std::strerror(error_); }

// --- BesideDevice ---

BesideDevice::BesideDevice(const SaveBeside& target)
{
    if (!target.Ready()) {
        error_ = target.Error() ? target.Error() : ENOENT;
        return;
    }
    fd_ = ::open(target.TemporaryName(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

BesideDevice::~BesideDevice()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void BesideDevice::Fail(int error)
{
    if (error_ == 0) {
        error_ = error ? error : EIO;
        setErrorString(QString::fromLocal8Bit(std::strerror(error_)));
    }
}

qint64 BesideDevice::readData(char*, qint64) { return -1; }

qint64 BesideDevice::writeData(const char* data, qint64 size)
{
    if (error_ || fd_ < 0)
        return -1;
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing without an error would repeat for ever: the disk is full.
            Fail(n < 0 ? errno : ENOSPC);
            return -1;
        }
        done += n;
    }
    return done;
}

bool BesideDevice::Finish()
{
    if (fd_ >= 0) {
        if (::fsync(fd_) != 0)
            Fail(errno);
        if (::close(fd_) != 0)
            Fail(errno);
        fd_ = -1;
    }
    if (isOpen())
        QIODevice::close();
    return error_ == 0;
}

} // namespace AnalyzerProject
