#pragma once
// Shared set-up of the core tests: every file and setting the manager touches lands in one
// temporary folder, and the desktop proxy setting goes to a GSettings keyfile in it.
#include "base/app_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

// A configuration the sandbox core runs with: two lines in a "Proxy" selector.
inline QByteArray sandbox_core_config(int port, int socks, int controller, const QString &line_a,
                                      const QString &line_b)
{
    QByteArray text = "port: " + QByteArray::number(port) + "\nsocks-port: " + QByteArray::number(socks)
        + "\nmode: Rule\nlog-level: info\n";
    if (controller > 0)
        text += "external-controller: 127.0.0.1:" + QByteArray::number(controller) + "\n";
    text += "proxies:\n  - {name: \"" + line_a.toUtf8()
        + "\", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: x}\n  - {name: \""
        + line_b.toUtf8()
        + "\", type: ss, server: 127.0.0.1, port: 2, cipher: aes-128-gcm, password: x}\n"
          "proxy-groups:\n  - {name: Proxy, type: select, proxies: [\""
        + line_a.toUtf8() + "\", \"" + line_b.toUtf8() + "\"]}\nrules:\n  - MATCH,Proxy\n";
    return text;
}

// Copies the built sandbox core into dir under the name the manager starts; false when it is not built.
inline bool install_sandbox_core(const QString &dir)
{
    const QString built = QStringLiteral(TERVAN_BIN_DIR "/clash/clash-linux-amd64");
    return QDir().mkpath(dir) && QFile::exists(built)
        && QFile::copy(built, QDir(dir).filePath(QStringLiteral("clash-linux-amd64")));
}

// In dir, a core program that runs the real one with its switch to ignore SIGTERM.
inline bool install_stubborn_core(const QString &dir, const QString &real_core)
{
    QFile script(QDir(dir).filePath(QStringLiteral("clash-linux-amd64")));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write("#!/bin/sh\nexec '" + real_core.toUtf8() + "' \"$@\" --ignore-sigterm\n");
    script.close();
    return script.setPermissions(script.permissions() | QFile::ExeOwner);
}
