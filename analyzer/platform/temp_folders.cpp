#include "platform/temp_folders.h"

#include <QDir>
#include <QString>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/child_process.h"

namespace AnalyzerProject {

namespace {

struct Listed {
    std::mutex lock;
    std::set<std::string> folders;
};

// Never destroyed: an owner may let go of its folder on a thread that outlives main.
Listed& Folders()
{
    static auto* listed = new Listed;
    return *listed;
}

void RemoveTree(const std::string& folder)
{
    QDir(QString::fromLocal8Bit(folder.c_str())).removeRecursively();
}

// True while process `pid` runs (a zombie has ended).
bool Runs(pid_t pid)
{
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return kill(pid, 0) == 0 || errno != ESRCH;
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

} // namespace

std::string MakeTemporaryFolder(const std::string& prefix)
{
    std::string folder = QDir::tempPath().toLocal8Bit().toStdString() + "/" + prefix + std::to_string(getpid()) +
                         "-XXXXXX";
    if (!mkdtemp(folder.data()))
        return {};
    Listed& listed = Folders();
    std::lock_guard<std::mutex> locker(listed.lock);
    listed.folders.insert(folder);
    return folder;
}

void RemoveTemporaryFolder(const std::string& folder)
{
    {
        Listed& listed = Folders();
        std::lock_guard<std::mutex> locker(listed.lock);
        listed.folders.erase(folder);
    }
    RemoveTree(folder);
}

size_t TemporaryFoldersListed()
{
    Listed& listed = Folders();
    std::lock_guard<std::mutex> locker(listed.lock);
    return listed.folders.size();
}

void EndChildrenAndRemoveFolders()
{
    EndStartedChildren();
    std::set<std::string> folders;
    {
        Listed& listed = Folders();
        std::lock_guard<std::mutex> locker(listed.lock);
        folders.swap(listed.folders);
    }
    for (const std::string& folder : folders)
        RemoveTree(folder);
}

int RemoveStaleFolders(const std::string& prefix, const std::string& tempFolder)
{
    const QString where = tempFolder.empty() ? QDir::tempPath() : QString::fromLocal8Bit(tempFolder.c_str());
    const QString start = QString::fromLocal8Bit(prefix.c_str());
    int removed = 0;
    const QStringList names = QDir(where).entryList({start + "*"}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : names) {
        // <prefix><pid>-XXXXXX
        const QString rest = name.mid(start.size());
        const qsizetype dash = rest.indexOf('-');
        bool number = false;
        const long pid = dash > 0 ? rest.left(dash).toLong(&number) : 0;
        if (!number || pid <= 0 || pid == getpid())
            continue;
        const std::string path = QDir(where).filePath(name).toLocal8Bit().toStdString();
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
            continue; // not a folder of ours
        if (Runs(static_cast<pid_t>(pid)))
            continue;
        RemoveTree(path);
        ++removed;
    }
    return removed;
}

} // namespace AnalyzerProject
