/*
 * Gives a test process its own settings and data folders under dir, all set up in the constructor
 * before any code looks up a location.
 */
#include "support/api_test_env.h"

#include "base/app_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

api_test_env::api_test_env()
{
    // Test mode, the names and the XDG variables have to be in place before the first lookup,
    // because QStandardPaths and QSettings work out their folders from them.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(app_names::organization());
    QCoreApplication::setApplicationName(app_names::application());
    const QString config = dir.path() + QStringLiteral("/config");
    const QString data = dir.path() + QStringLiteral("/data");
    QDir().mkpath(config);
    QDir().mkpath(data);
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    qputenv("XDG_DATA_HOME", data.toUtf8());
    qputenv("GSETTINGS_BACKEND", "keyfile");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
}
