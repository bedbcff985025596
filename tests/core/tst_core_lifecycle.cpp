#include "desktop_proxy.h"
#include "platform/process.h"
#include "platform/program_processes.h"
#include "support/loopback_ports.h"
#include "support/sandbox_core_files.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

// The core over the whole life of a client process (core_client_peer): a quit signal while
// connected ends the client with status 0, its core gone and the proxy setting direct; a client
// that is killed leaves its core behind, and the next client ends that core before it starts its
// own on the same ports, even when the core's id was never recorded or was reused by another program.

namespace {

QString peer_program()
{
    return QStringLiteral(TERVAN_BIN_DIR "/core_client_peer");
}

// The GNOME proxy mode as the keyfile backend stored it ("none" when never written).
QString proxy_mode(const test_env &env)
{
    const QString mode = read_desktop_proxy(env.gsettings_keyfile()).mode;
    return mode.isEmpty() ? QStringLiteral("none") : mode;
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(500);
}

// One client process; its output is collected as it comes.
class client_process {
public:
    explicit client_process(const test_env &env)
    {
        process.setProcessEnvironment(env.process_environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~client_process()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool start(const QString &core_dir, const QString &downloaded)
    {
        process.start(peer_program(), { core_dir, downloaded });
        return process.waitForStarted(5000);
    }

    // The core's id once the client reports connected; 0 when it stops or ends first.
    qint64 wait_running()
    {
        static const QRegularExpression running(QStringLiteral("running (\\d+)\\n"));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            const QRegularExpressionMatch match = running.match(QString::fromUtf8(output));
            if (match.hasMatch())
                return match.captured(1).toLongLong();
            if (output.contains("stopped\n") || process.state() == QProcess::NotRunning)
                return 0;
            if (process.waitForReadyRead(1000))
                output += process.readAll();
        }
        return 0;
    }

    bool wait_finished()
    {
        const bool finished = process.waitForFinished(20000);
        output += process.readAll();
        return finished;
    }

    QProcess process;
    QByteArray output;
};

} // namespace

class tst_core_lifecycle : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void signal_while_connected_data();
    void signal_while_connected();
    void core_of_a_killed_client_data();
    void core_of_a_killed_client();

private:
    std::unique_ptr<test_env> env;
    std::unique_ptr<reserved_loopback_ports> ports;
    QString core_dir;
    QString downloaded;
    quint16 http_port = 0;
    quint16 controller_port = 0;

    QString core_program() const { return QDir(core_dir).filePath(QStringLiteral("clash-linux-amd64")); }
    bool runs_our_core(qint64 pid) const
    {
        return QString::fromStdString(platform::process_image_path(pid)) == core_program();
    }
    void end_by_signal(client_process &client, qint64 core_pid, int signal);
};

void tst_core_lifecycle::init()
{
    env = std::make_unique<test_env>();
    QVERIFY(env->is_valid());
    core_dir = env->file_path(QStringLiteral("clash"));
    QVERIFY(QDir().mkpath(core_dir));
    QVERIFY2(install_sandbox_core(core_dir), "the sandbox core is not built");
    ports = std::make_unique<reserved_loopback_ports>();
    http_port = ports->take();
    controller_port = ports->take();
    QVERIFY(http_port && controller_port);
    downloaded = env->file_path(QStringLiteral("downloaded.yaml"));
    QFile file(downloaded);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(sandbox_core_config(http_port, 0, controller_port, QStringLiteral("a"), QStringLiteral("b")));
}

// A failed case must not leave a core of this test running into the next one (a killed client's
// core outlives it by design).
void tst_core_lifecycle::cleanup()
{
    if (env)
        platform::end_own_processes(core_program().toStdString(), 2000);
}

// The orderly end: status 0 after the signal, no core of ours left, the proxy setting direct.
void tst_core_lifecycle::end_by_signal(client_process &client, qint64 core_pid, int signal)
{
    QCOMPARE(::kill(static_cast<pid_t>(client.process.processId()), signal), 0);
    QVERIFY2(client.wait_finished(), client.output.constData());
    QVERIFY2(client.process.exitStatus() == QProcess::NormalExit && client.process.exitCode() == 0,
             client.output.constData());
    QVERIFY(!runs_our_core(core_pid));
    QCOMPARE(proxy_mode(*env), QStringLiteral("none"));
}

void tst_core_lifecycle::signal_while_connected_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("sigterm") << int(SIGTERM);
    QTest::newRow("sigint") << int(SIGINT);
    // What a desktop log-out sends.
    QTest::newRow("sighup") << int(SIGHUP);
}

void tst_core_lifecycle::signal_while_connected()
{
    QFETCH(int, signal);
    client_process client(*env);
    QVERIFY(client.start(core_dir, downloaded));
    const qint64 core_pid = client.wait_running();
    QVERIFY2(core_pid > 0, client.output.constData());
    QVERIFY(runs_our_core(core_pid));
    QCOMPARE(proxy_mode(*env), QStringLiteral("manual"));
    end_by_signal(client, core_pid, signal);
    // The settings were synced: the stop's record of no running core reached the file.
    QSettings ini(QDir(env->config_dir()).filePath(QStringLiteral("tervan520/virivovazor.ini")),
                  QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("clash_pid")).toLongLong(), 0);
}

void tst_core_lifecycle::core_of_a_killed_client_data()
{
    QTest::addColumn<bool>("settings_unwritable");
    // The next client cannot read the recorded id either: only the scan finds the core.
    QTest::newRow("settings_unwritable") << true;
    // The recorded id now belongs to another program of the same user, which must survive.
    QTest::newRow("recorded_id_reused") << false;
}

void tst_core_lifecycle::core_of_a_killed_client()
{
    QFETCH(bool, settings_unwritable);

    client_process first(*env);
    QVERIFY(first.start(core_dir, downloaded));
    const qint64 orphan = first.wait_running();
    QVERIFY2(orphan > 0, first.output.constData());
    first.process.kill();
    QVERIFY(first.wait_finished());
    // The killed client's core runs on, holding the ports.
    QVERIFY(runs_our_core(orphan));
    QVERIFY(accepts(controller_port));

    const QString settings_dir = QDir(env->config_dir()).filePath(QStringLiteral("tervan520"));
    QProcess other_program;
    if (settings_unwritable) {
        QVERIFY(QDir(settings_dir).removeRecursively());
        QFile blocker(settings_dir); // a file where the settings folder belongs
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        other_program.start(QStringLiteral("sleep"), { QStringLiteral("30") });
        QVERIFY(other_program.waitForStarted());
        QSettings ini(QDir(settings_dir).filePath(QStringLiteral("virivovazor.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("clash_pid"), other_program.processId());
        ini.sync();
        QCOMPARE(ini.status(), QSettings::NoError);
    }

    client_process second(*env);
    QVERIFY(second.start(core_dir, downloaded));
    const qint64 core_pid = second.wait_running();
    QVERIFY2(core_pid > 0, second.output.constData());
    QVERIFY(core_pid != orphan);
    QVERIFY2(!runs_our_core(orphan), second.output.constData());
    QCOMPARE(proxy_mode(*env), QStringLiteral("manual"));
    if (settings_unwritable) {
        QCOMPARE(second.output.count("cannot be written"), 1);
    } else {
        QCOMPARE(other_program.state(), QProcess::Running);
    }
    end_by_signal(second, core_pid, SIGTERM);
    if (!settings_unwritable) {
        QCOMPARE(other_program.state(), QProcess::Running);
        other_program.kill();
        other_program.waitForFinished();
    }
}

QTEST_GUILESS_MAIN(tst_core_lifecycle)
#include "tst_core_lifecycle.moc"
