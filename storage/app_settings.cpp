#include "storage/app_settings.h"

#include <QCoreApplication>
#include <QDebug>

QSettings *app_settings()
{
    static QSettings *const settings = [] {
        auto *created = new QSettings(QSettings::IniFormat, QSettings::UserScope,
                                      QCoreApplication::organizationName(),
                                      QCoreApplication::applicationName());
        qDebug() << "organizationName: " << QCoreApplication::organizationName();
        qDebug() << "applicationName: " << QCoreApplication::applicationName();
        return created;
    }();
    return settings;
}
