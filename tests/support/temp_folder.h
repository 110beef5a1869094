// Points the system temporary folder (TMPDIR, which QDir::tempPath() reads) somewhere else
// for a test's life, and puts the earlier value back afterwards.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <string>

#include "tiny_filesystem.h"

namespace testsupport {

class TempFolderOverride {
public:
    explicit TempFolderOverride(const QString& folder)
        : had_(qEnvironmentVariableIsSet("TMPDIR")), old_(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", folder.toLocal8Bit());
    }
    ~TempFolderOverride()
    {
        if (had_)
            qputenv("TMPDIR", old_);
        else
            qunsetenv("TMPDIR");
    }
    TempFolderOverride(const TempFolderOverride&) = delete;
    TempFolderOverride& operator=(const TempFolderOverride&) = delete;

private:
    bool had_;
    QByteArray old_;
};

// The folder a TinyFilesystem is mounted on.
inline QString FolderOf(const TinyFilesystem& disk)
{
    return QFileInfo(QString::fromStdString(disk.Path("x"))).path();
}

} // namespace testsupport
