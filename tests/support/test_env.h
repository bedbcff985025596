#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// Gives a test process, and the programs it starts, a home of their own: HOME and the XDG
// folders inside a fresh temporary directory, the settings file there, QStandardPaths in test
// mode, and the desktop proxy setting in a GSettings keyfile instead of the real desktop.
// Create it before the first settings or GSettings access (GLib reads the variables once).
class test_env {
public:
    test_env();
    test_env(const test_env &) = delete;
    test_env &operator=(const test_env &) = delete;

    bool is_valid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString file_path(const QString &name) const { return dir.filePath(name); }
    // XDG_CONFIG_HOME, path()/config: the settings and the GSettings keyfile live there.
    QString config_dir() const;
    // Where the GSettings keyfile backend keeps the desktop settings, the proxy setting among them.
    QString gsettings_keyfile() const;
    // One value of that file ("[group]" and key='value'), quotes removed; empty when absent.
    QString gsettings_value(const QString &group, const QString &key) const;

    // This process's environment with the same folders, for child processes.
    QProcessEnvironment process_environment() const;

private:
    QTemporaryDir dir;
};
