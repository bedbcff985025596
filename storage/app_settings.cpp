#include "storage/app_settings.h"

#include "base/program_log.h"
#include "storage/owner_only_file.h"

#include <QCoreApplication>
#include <QDebug>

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

} // namespace

QSettings *app_settings()
{
    static QSettings *const settings = [] {
        auto *created
            = new QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                            QCoreApplication::applicationName());
#ifdef Q_OS_UNIX
        restrict_to_owner(created->fileName());
#endif
        // A damaged file still gives what could be read; the program starts with that. The file
        // is read on first access, so its state is known only after one.
        created->contains(QStringLiteral("auto_login"));
        if (created->status() == QSettings::FormatError)
            write_log(LOG_INFO, QStringLiteral("SETTINGS"),
                      QStringLiteral("settings file ") + created->fileName()
                          + QStringLiteral(" could not be read in full, starting with what could be read"));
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
    // A damaged file is never overwritten (what it holds may still be wanted); nor is one that
    // cannot be written. Either way the values live on in memory.
    const QString reason = settings->status() == QSettings::FormatError
        ? QStringLiteral(" is damaged and is not overwritten: ")
        : QStringLiteral(" cannot be written: ");
    write_log(LOG_INFO, QStringLiteral("SETTINGS"),
              QStringLiteral("settings file ") + settings->fileName() + reason + what
                  + QStringLiteral(" kept for this run only"));
    return false;
}
