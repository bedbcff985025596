/*
 * Builds a throwaway home for a test process. The constructor creates HOME and the XDG config,
 * data and cache folders inside a temporary directory and exports them. It selects the GSettings
 * keyfile backend, clears XDG_CURRENT_DESKTOP, and points QStandardPaths test mode and user-scope
 * INI settings at that directory. gsettings_value reads one entry back from the keyfile the
 * backend keeps under config. process_environment makes the same variable changes on a copy of the
 * system environment, for child processes.
 */
#include "support/test_env.h"

#include "base/app_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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
    // When the temporary directory could not be made, nothing is changed and the process keeps its
    // real environment; is_valid reports this.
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

QString test_env::gsettings_keyfile() const
{
    return config_dir() + QStringLiteral("/glib-2.0/settings/keyfile");
}

QString test_env::gsettings_value(const QString &group, const QString &key) const
{
    QFile file(gsettings_keyfile());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString current;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        // A line such as "[a/b]" makes "a/b" the current group; later, key='x' in that group
        // returns x with the quotes removed.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            current = line.mid(1, line.size() - 2);
        else if (current == group && line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1).remove(QLatin1Char('\''));
    }
    return {};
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
