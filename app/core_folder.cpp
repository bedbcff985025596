/*
 * Picks the folder the core program runs from: the installed one beside the client when this user
 * can write there, or otherwise a per-user copy under the app-local data location.
 * use_writable_folder asks the core manager for the program name and lets usable choose. It points
 * the manager at the copy only when one is in place; otherwise the installed folder stays and the
 * case is logged.
 */
#include "app/core_folder.h"

#include "base/program_log.h"
#include "core/clash_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace core_folder {

// mkpath also succeeds for a folder that already exists, and the probe file is removed when the
// temporary object goes out of scope.
bool is_writable(const QString &dir)
{
    // Permission bits say too little (an administrator, a read-only mount, access lists): try it.
    if (!QDir().mkpath(dir))
        return false;
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".write-probe-XXXXXX")));
    return probe.open();
}

bool copy_program(const QString &program, const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    const QFileInfo source(program);
    const QFileInfo copy(QDir(folder).filePath(source.fileName()));
    // A copy of equal size that is no older than the source counts as current and is kept.
    if (copy.exists() && copy.size() == source.size() && copy.lastModified() >= source.lastModified())
        return true;
    // A copy still running from an earlier start cannot be replaced on Windows; it is the old one,
    // but it runs.
    if (copy.exists() && !QFile::remove(copy.filePath()))
        return true;
    if (!QFile::copy(source.filePath(), copy.filePath()))
        return false;
    // The result is whether the owner and user read, write and execute bits could be set; the copy
    // stays in place either way.
    return QFile::setPermissions(copy.filePath(),
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                     | QFile::WriteUser | QFile::ExeUser);
}

QString usable(const QString &installed, const QString &per_user, const QString &program_name)
{
    if (is_writable(installed))
        return installed;
    const QString program = QDir(installed).filePath(program_name);
    // Without the program beside the client nothing is copied, and the installed folder is
    // returned.
    if (QFileInfo::exists(program) && copy_program(program, per_user))
        return per_user;
    return installed;
}

void use_writable_folder()
{
    const QString installed = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("clash"));
    if (is_writable(installed))
        return;
    clash_manager *manager = clash_manager::instance();
    const QString per_user = QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                                 .filePath(QStringLiteral("clash"));
    const QString chosen = usable(installed, per_user, QFileInfo(manager->core_program()).fileName());
    if (chosen == installed) {
        write_log(LOG_INFO, QStringLiteral("CLASH"),
                  QStringLiteral("core folder not writable and no copy made: ") + installed);
        return;
    }
    manager->set_core_dir(chosen);
    write_log(LOG_INFO, QStringLiteral("CLASH"), QStringLiteral("core runs from ") + chosen);
}

} // namespace core_folder
