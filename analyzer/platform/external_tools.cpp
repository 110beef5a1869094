#include "platform/external_tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace AnalyzerProject {

namespace {

QMutex& overrideLock()
{
    static QMutex lock;
    return lock;
}

QHash<QString, QString>& overrides()
{
    static QHash<QString, QString> paths;
    return paths;
}

} // namespace

QString ExternalToolPath(const QString& name)
{
    {
        QMutexLocker locker(&overrideLock());
        const auto it = overrides().constFind(name);
        if (it != overrides().cend())
            return *it;
    }
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString(kExternalToolFolder) + '/' + name);
}

void SetExternalToolPath(const QString& name, const QString& path)
{
    QMutexLocker locker(&overrideLock());
    if (path.isEmpty())
        overrides().remove(name);
    else
        overrides().insert(name, path);
}

} // namespace AnalyzerProject
