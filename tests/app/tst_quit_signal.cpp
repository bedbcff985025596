#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

// SIGTERM, SIGINT and SIGHUP reach a running program as an orderly quit: the program's own
// child is stopped first and the process ends with status 0 instead of dying by the signal.

class tst_quit_signal : public QObject {
    Q_OBJECT

private slots:
    void orderly_end_data();
    void orderly_end();
};

void tst_quit_signal::orderly_end_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("count");

    QTest::newRow("sigterm") << int(SIGTERM) << 1;
    QTest::newRow("sigint") << int(SIGINT) << 1;
    QTest::newRow("sighup") << int(SIGHUP) << 1;
    QTest::newRow("sigterm_three_times") << int(SIGTERM) << 3;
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

QTEST_GUILESS_MAIN(tst_quit_signal)
#include "tst_quit_signal.moc"
