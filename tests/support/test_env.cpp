#include "support/test_env.h"

#include "base/app_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {

struct folder_variable {
    const char *name;
    const char *folder;
};

// HOME is the temporary directory itself; the XDG folders lie directly in it.
const folder_variable folders[] = {
    { "HOME", "." },
    { "XDG_CONFIG_HOME", "config" },
    { "XDG_DATA_HOME", "data" },
    { "XDG_CACHE_HOME", "cache" },
};

} // namespace

test_env::test_env()
{
    if (!dir.isValid())
        return;
    for (const folder_variable &f : folders) {
        const QString folder = QDir::cleanPath(dir.filePath(QLatin1String(f.folder)));
        QDir().mkpath(folder);
        qputenv(f.name, QFile::encodeName(folder));
    }
    qputenv("GSETTINGS_BACKEND", "keyfile");
    // A desktop name would make the platform layer pick that desktop's own proxy setting.
    qunsetenv("XDG_CURRENT_DESKTOP");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(app_names::organization());
    QCoreApplication::setApplicationName(app_names::application());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_dir());
}

QString test_env::config_dir() const
{
    return dir.filePath(QStringLiteral("config"));
}

QProcessEnvironment test_env::process_environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const folder_variable &f : folders)
        environment.insert(QLatin1String(f.name), QDir::cleanPath(dir.filePath(QLatin1String(f.folder))));
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    return environment;
}
