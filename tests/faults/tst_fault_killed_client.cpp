#include "platform/process.h"
#include "support/loopback_ports.h"
#include "support/sandbox_core_files.h"
#include "support/sandbox_processes.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

// The client killed with SIGKILL while connected leaves its core running and the desktop proxy
// pointing at it. The next start clears the proxy and ends that core, and only that one (a core
// of another installation keeps running), and is not locked out by the dead instance.
namespace {

// A core orphaned by the killed client becomes this process's child (not init's), so its end is
// seen here: an ended child is reaped, and a test that fails leaves no core behind.
bool core_gone(qint64 pid)
{
    return ::waitpid(pid_t(pid), nullptr, WNOHANG) == pid_t(pid) || !platform::process_exists(pid);
}

struct core_guard {
    qint64 pid = 0;
    ~core_guard()
    {
        if (pid > 0 && !core_gone(pid)) {
            ::kill(pid_t(pid), SIGKILL);
            ::waitpid(pid_t(pid), nullptr, 0);
        }
    }
};

} // namespace

class tst_fault_killed_client : public QObject {
    Q_OBJECT
private slots:
    void next_start_repairs();

private:
    QString desktop_proxy_mode() const;
    test_env env;
};

QString tst_fault_killed_client::desktop_proxy_mode() const
{
    return env.gsettings_value(QStringLiteral("system/proxy"), QStringLiteral("mode"));
}

void tst_fault_killed_client::next_start_repairs()
{
    QVERIFY(env.is_valid());
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The client as installed: the program with its core folder beside it.
    reserved_loopback_ports ports;
    QTemporaryDir install;
    QVERIFY(install.isValid());
    const QString peer = install.filePath(QStringLiteral("killed_client_peer"));
    QVERIFY(QFile::copy(QStringLiteral(TERVAN_BIN_DIR "/killed_client_peer"), peer));
    QVERIFY(QFile::setPermissions(peer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(install_sandbox_core(install.filePath(QStringLiteral("clash"))));
    const QString config = install.filePath(QStringLiteral("config.source.yaml"));
    {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(sandbox_core_config(ports.take(), 0, 0, QStringLiteral("a"), QStringLiteral("b")));
    }
    // Another installation's core, the same program at another path.
    QTemporaryDir other_dir;
    sandbox_core_process other(other_dir.path());
    QVERIFY(other.write_config(sandbox_core_config(1, 0, 0, QStringLiteral("a"), QStringLiteral("b"))));
    QVERIFY(QFile::copy(sandbox_core_process::program(), other_dir.filePath(QStringLiteral("other-core"))));
    other.proc.setProgram(other_dir.filePath(QStringLiteral("other-core")));
    other.proc.setArguments({ QStringLiteral("-d"), other_dir.path(), QStringLiteral("--any-port") });
    other.proc.start();
    QVERIFY(other.proc.waitForStarted(10000));

    QProcessEnvironment environment = env.process_environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(peer, { QStringLiteral("connect"), config });
    QByteArray said;
    const QRegularExpression running(QStringLiteral("running ([0-9]+)"));
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += first.readAllStandardOutput(),
         running.match(QString::fromUtf8(said)).hasMatch() || first.state() == QProcess::NotRunning),
        20000);
    const qint64 core_pid = running.match(QString::fromUtf8(said)).captured(1).toLongLong();
    QVERIFY2(core_pid > 0, said.constData());
    core_guard guard { core_pid };
    QCOMPARE(desktop_proxy_mode(), QStringLiteral("manual"));

    QCOMPARE(::kill(pid_t(first.processId()), SIGKILL), 0);
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(platform::process_exists(core_pid));
    QCOMPARE(desktop_proxy_mode(), QStringLiteral("manual"));

    QProcess second;
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(peer, { QStringLiteral("start") });
    QVERIFY(second.waitForFinished(30000));
    const QByteArray output = second.readAllStandardOutput();
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(output.contains("primary: 1"), output.constData());
    QTRY_VERIFY_WITH_TIMEOUT(core_gone(core_pid), 10000);
    QCOMPARE(desktop_proxy_mode(), QStringLiteral("none"));
    QCOMPARE(other.proc.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_fault_killed_client)
#include "tst_fault_killed_client.moc"
