#include "linux_services.h"

#include <QDir>
#include <QStandardPaths>

LockFileInstanceLock::LockFileInstanceLock(QString folder)
    : m_folder(std::move(folder))
{
}

bool LockFileInstanceLock::acquire(const QString& name)
{
    QString folder = m_folder;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    m_lock = std::make_unique<QLockFile>(QDir(folder).filePath(name + QStringLiteral(".lock")));
    // A lock left by a copy that died is taken over: QLockFile checks whether its owner lives.
    if (m_lock->tryLock(0))
        return true;
    return m_lock->error() != QLockFile::LockFailedError;
}
