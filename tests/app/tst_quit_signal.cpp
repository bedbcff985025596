#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#ifdef Q_OS_UNIX
#include <sys/types.h>
#endif

// SIGTERM, SIGINT and SIGHUP reach a running program as an orderly quit: the program's own
// child is stopped first and the process ends with status 0 instead of dying by the signal. The
// whole client, too, ends with status 0, and its start-up repair clears only its own stale proxy.

#ifdef Q_OS_UNIX
namespace {

// The GNOME proxy mode as the keyfile backend stored it ("none" when never written).
QString keyfile_mode(const test_env &home)
{
    const QString mode = home.gsettings_value(QStringLiteral("system/proxy"), QStringLiteral("mode"));
    return mode.isEmpty() ? QStringLiteral("none") : mode;
}

void write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

} // namespace
#endif

class tst_quit_signal : public QObject {
    Q_OBJECT

private slots:
    void orderly_end_data();
    void orderly_end();
    void whole_client_data();
    void whole_client();
};

void tst_quit_signal::orderly_end_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("count");

#ifdef Q_OS_UNIX
    QTest::newRow("sigterm") << int(SIGTERM) << 1;
    QTest::newRow("sigint") << int(SIGINT) << 1;
    QTest::newRow("sighup") << int(SIGHUP) << 1;
    QTest::newRow("sigterm_three_times") << int(SIGTERM) << 3;
#endif
}

void tst_quit_signal::orderly_end()
{
#ifndef Q_OS_UNIX
    QSKIP("Unix signals");
#else
    QFETCH(int, signal);
    QFETCH(int, count);

    QProcess peer;
    peer.start(QStringLiteral(TERVAN_BIN_DIR "/quit_signal_peer"),
               { QStringLiteral(TERVAN_BIN_DIR "/tervan_test_sleeper") });
    QVERIFY(peer.waitForStarted(5000));
    while (!peer.canReadLine())
        QVERIFY(peer.waitForReadyRead(10000));
    const QByteArray ready = peer.readLine().trimmed();
    QVERIFY2(ready.startsWith("ready "), ready.constData());
    const pid_t child = static_cast<pid_t>(ready.mid(6).toLongLong());
    QVERIFY(child > 0 && ::kill(child, 0) == 0);

    for (int i = 0; i < count; ++i)
        QCOMPARE(::kill(static_cast<pid_t>(peer.processId()), signal), 0);
    QVERIFY(peer.waitForFinished(10000));
    const QByteArray output = peer.readAll();
    QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(peer.exitCode(), 0);
    QVERIFY2(output.contains("quit requested " + QByteArray::number(signal)), output.constData());
    QVERIFY2(output.contains("child ended"), output.constData());
    // The child was ended by its parent's orderly quit, not left to run on.
    QVERIFY(::kill(child, 0) != 0);
#endif
}

void tst_quit_signal::whole_client_data()
{
    QTest::addColumn<QByteArray>("proxy_host");
    QTest::addColumn<int>("proxy_port");
    QTest::addColumn<QString>("mode_after");

    // An earlier run was killed while connected: its setting is on the port it recorded.
    QTest::newRow("stale_own_proxy_cleared") << QByteArray("127.0.0.1") << 17890 << "none";
    QTest::newRow("user_company_proxy_kept") << QByteArray("proxy.corp.example") << 8080 << "manual";
    QTest::newRow("user_loopback_proxy_other_port_kept") << QByteArray("127.0.0.1") << 3128 << "manual";
}

void tst_quit_signal::whole_client()
{
#ifndef Q_OS_UNIX
    QSKIP("Unix signals");
#else
    QFETCH(QByteArray, proxy_host);
    QFETCH(int, proxy_port);
    QFETCH(QString, mode_after);

    test_env home;
    QVERIFY(home.is_valid());
    const QString config = home.config_dir();
    write_file(home.gsettings_keyfile(),
               "[system/proxy]\nmode='manual'\n\n[system/proxy/http]\nhost='" + proxy_host
                   + "'\nport=" + QByteArray::number(proxy_port) + "\n");
    write_file(config + QStringLiteral("/tervan520/virivovazor.ini"), "[General]\nsys_proxy_port=17890\n");
    QCOMPARE(keyfile_mode(home), QStringLiteral("manual"));

    QProcess client;
    QProcessEnvironment env = home.process_environment();
    // The single-instance key lives in the temporary folder: this run's own.
    env.insert(QStringLiteral("TMPDIR"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral(TERVAN_BIN_DIR "/tervan"), QStringList());
    QVERIFY(client.waitForStarted(5000));
    // The settings are first opened by the start-up repair, after the quit handlers are in place.
    QByteArray output;
    while (!output.contains("applicationName: ")) {
        QVERIFY2(client.waitForReadyRead(10000), output.constData());
        output += client.readAll();
    }
    QCOMPARE(::kill(static_cast<pid_t>(client.processId()), SIGTERM), 0);
    QVERIFY(client.waitForFinished(10000));
    output += client.readAll();
    QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("quit requested by signal " + QByteArray::number(SIGTERM)), output.constData());
    QCOMPARE(keyfile_mode(home), mode_after);
#endif
}

QTEST_GUILESS_MAIN(tst_quit_signal)
#include "tst_quit_signal.moc"
