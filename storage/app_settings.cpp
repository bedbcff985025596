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
        qDebug().noquote() << QStringLiteral("organizationName: ") + QCoreApplication::organizationName();
        qDebug().noquote() << QStringLiteral("applicationName: ") + QCoreApplication::applicationName();
        return created;
    }();
    return settings;
}
