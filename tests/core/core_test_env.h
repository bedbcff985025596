#pragma once
// Shared set-up of the core tests: every file and setting the manager touches lands in one
// temporary folder, and the desktop proxy setting goes to a GSettings keyfile in it.
#include "base/app_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

inline void isolate_core_test(const QTemporaryDir &root)
{
    QStandardPaths::setTestModeEnabled(true);
    // Both must be set before the first GSettings use; GLib reads them once per process.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CONFIG_HOME", QDir(root.path()).filePath("xdg").toUtf8());
    qunsetenv("XDG_CURRENT_DESKTOP");
    QDir().mkpath(QDir(root.path()).filePath("xdg"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QDir(root.path()).filePath("settings"));
    QCoreApplication::setOrganizationName(app_names::organization());
    QCoreApplication::setApplicationName(app_names::application());
}

// A loopback port free at this moment.
inline quint16 free_port()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}
