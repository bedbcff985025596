/*
 * Writes the files a core manager test needs. These are a core configuration, a copy of the built
 * core under the program name the manager starts, and a shell script that runs the real core with
 * an extra switch.
 */
#include "support/sandbox_core_files.h"

#include "support/sandbox_processes.h"

#include <QDir>
#include <QFile>

QByteArray sandbox_core_config(int port, int socks, int controller, const QString &line_a,
                               const QString &line_b)
{
    QByteArray text = "port: " + QByteArray::number(port) + "\nsocks-port: " + QByteArray::number(socks)
        + "\nmode: Rule\nlog-level: info\n";
    // A controller port of 0 or below leaves the external-controller entry out.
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

bool install_sandbox_core(const QString &dir)
{
    const QString built = sandbox_core_process::program();
    // QFile::copy does not overwrite, so this fails when dir already holds a core of that name.
    return QDir().mkpath(dir) && QFile::exists(built)
        && QFile::copy(built, QDir(dir).filePath(QStringLiteral("clash-linux-amd64")));
}

bool install_stubborn_core(const QString &dir, const QString &real_core)
{
    QFile script(QDir(dir).filePath(QStringLiteral("clash-linux-amd64")));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    // exec replaces the shell, so signals sent to the script's process reach the core itself.
    script.write("#!/bin/sh\nexec '" + real_core.toUtf8() + "' \"$@\" --ignore-sigterm\n");
    script.close();
    // Owner execute is added so the manager can start the script.
    return script.setPermissions(script.permissions() | QFile::ExeOwner);
}
