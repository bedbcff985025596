#include "storage/app_settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

#ifdef Q_OS_UNIX
// The file holds login cookies. It is created (empty) owner-only before the settings object
// first writes it; the settings object's atomic saves then keep the existing file's permissions.
void restrict_to_owner(const QString &path)
{
    if (path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qDebug().noquote() << "app_settings: cannot create" << path << file.errorString();
    }
    const QFileDevice::Permissions owner_only = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Also narrows a file that an earlier version left readable by others.
    if (QFile::exists(path) && !QFile::setPermissions(path, owner_only))
        qDebug().noquote() << "app_settings: cannot restrict the permissions of" << path;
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
