#include "storage/app_settings.h"

#include "base/program_log.h"
#include "storage/owner_only_file.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {

#ifdef Q_OS_UNIX
// The file holds login cookies: made owner-only before the settings object first writes it (the
// settings object's atomic saves then keep the file's permissions), but never widened or followed
// through a symlink.
void restrict_to_owner(const QString &path)
{
    switch (keep_owner_only(path)) {
    case owner_only_result::left_symlink:
        write_log(LOG_INFO, QStringLiteral("Ky"),
                  QStringLiteral(
                      "app_settings: the settings file is a symlink, its permissions are left as they are: ")
                      + path);
        break;
    case owner_only_result::left_not_a_file:
        write_log(LOG_INFO, QStringLiteral("Ky"),
                  QStringLiteral("app_settings: the settings path is not a file, settings cannot be saved: ")
                      + path);
        break;
    case owner_only_result::failed:
        write_log(LOG_INFO, QStringLiteral("Ky"),
                  QStringLiteral("app_settings: cannot restrict the permissions of ") + path);
        break;
    default:
        break;
    }
}
#endif

QSettings *open_settings()
{
    return new QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                         QCoreApplication::applicationName());
}

// A file that could not be read in full would be rewritten by the settings object's next save
// from what it could read, and later write errors would no longer show in its status. So the
// damaged file is kept beside it as "<name>.damaged", what could be read goes to a fresh file that
// replaces it, and the settings object starts again on that. Returns the object to use: the fresh
// one, or the damaged one when any step fails (the file is then left as it was).
QSettings *repair_damaged(QSettings *damaged)
{
    const QString path = damaged->fileName();
    const QString kept = path + QStringLiteral(".damaged");
    const QString fresh_path = path + QStringLiteral(".repair");
    const auto give_up = [&](const QString &why) {
        QFile::remove(fresh_path);
        write_log(LOG_INFO, QStringLiteral("SETTINGS"),
                  QStringLiteral("settings file ") + path
                      + QStringLiteral(" could not be read in full, starting with what could be read; ")
                      + why);
        return damaged;
    };
    if (QFileInfo(path).isSymLink())
        return give_up(QStringLiteral("it is a symlink and is left as it is"));
    QFile::remove(kept);
    QFile::remove(fresh_path);
    if (!QFile::copy(path, kept))
        return give_up(QStringLiteral("no copy of it could be kept, it is left as it is"));
    {
#ifdef Q_OS_UNIX
        keep_owner_only(kept);
        if (keep_owner_only(fresh_path) != owner_only_result::created)
            return give_up(QStringLiteral("no fresh file could be made beside it"));
#endif
        QSettings fresh(fresh_path, QSettings::IniFormat);
        for (const QString &key : damaged->allKeys())
            fresh.setValue(key, damaged->value(key));
        fresh.sync();
        if (fresh.status() != QSettings::NoError)
            return give_up(QStringLiteral("no fresh file could be written beside it"));
    }
    if (!QFile::remove(path) || !QFile::rename(fresh_path, path))
        return give_up(QStringLiteral("it could not be replaced"));
    delete damaged;
    write_log(LOG_INFO, QStringLiteral("SETTINGS"),
              QStringLiteral("settings file ") + path
                  + QStringLiteral(" could not be read in full; what could be read is kept in a fresh file, "
                                   "the damaged one as ")
                  + kept);
    return open_settings();
}

} // namespace

QSettings *app_settings()
{
    static QSettings *const settings = [] {
        QSettings *created = open_settings();
#ifdef Q_OS_UNIX
        restrict_to_owner(created->fileName());
#endif
        // A damaged file still gives what could be read; the program starts with that. The file
        // is read on first access, so its state is known only after one.
        created->contains(QStringLiteral("auto_login"));
        if (created->status() == QSettings::FormatError)
            created = repair_damaged(created);
        qDebug().noquote() << QStringLiteral("organizationName: ") + QCoreApplication::organizationName();
        qDebug().noquote() << QStringLiteral("applicationName: ") + QCoreApplication::applicationName();
        return created;
    }();
    return settings;
}

bool save_app_settings(const QString &what)
{
    QSettings *settings = app_settings();
    settings->sync();
    if (settings->status() == QSettings::NoError)
        return true;
    // The values live on in memory. A damaged file that could not be repaired at start keeps its
    // read error in the status, so whether this save reached it is not known.
    const QString reason = settings->status() == QSettings::FormatError
        ? QStringLiteral(" is damaged, this save may not have reached it: ")
        : QStringLiteral(" cannot be written: ");
    write_log(LOG_INFO, QStringLiteral("SETTINGS"),
              QStringLiteral("settings file ") + settings->fileName() + reason + what
                  + QStringLiteral(" kept for this run only"));
    return false;
}
