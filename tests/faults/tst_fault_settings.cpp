#include "base/app_names.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkCookie>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <unistd.h>

// The settings file (it holds the saved session) corrupt, read-only or on a full disk: the client
// starts, logs what is wrong, and the session it had is neither lost in the window nor in the file.
class tst_fault_settings : public QObject {
    Q_OBJECT
private slots:
    void bad_settings_file_data();
    void bad_settings_file();
};

namespace {

QByteArray session_cookie()
{
    QNetworkCookie cookie("tervan_session", "c0ffee5e55i0n");
    cookie.setExpirationDate(QDateTime::currentDateTime().addDays(30));
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    cookie.setPath(QStringLiteral("/"));
    return cookie.toRawForm(QNetworkCookie::Full);
}

} // namespace

void tst_fault_settings::bad_settings_file_data()
{
    QTest::addColumn<QByteArray>("prefix"); // bytes before the valid settings
    QTest::addColumn<bool>("read_only");
    QTest::addColumn<int>("file_size_limit"); // 0: none
    QTest::addColumn<QString>("logged");
    QTest::newRow("corrupt") << QByteArray("\x00\xff\xfe[[[General\n=\n\x01\x02garbage line\n", 29) << false
                             << 0 << QStringLiteral("could not be read in full");
    QTest::newRow("read_only") << QByteArray() << true << 0 << QStringLiteral("cannot be written");
    QTest::newRow("full_disk") << QByteArray() << false << 64 << QStringLiteral("cannot be written");
}

void tst_fault_settings::bad_settings_file()
{
    QFETCH(QByteArray, prefix);
    QFETCH(bool, read_only);
    QFETCH(int, file_size_limit);
    QFETCH(QString, logged);
    test_env env;
    QVERIFY(env.is_valid());
    const QString folder = QDir(env.config_dir()).filePath(app_names::organization());
    QVERIFY(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(app_names::application() + QStringLiteral(".ini"));
    const QByteArray cookie = session_cookie();
    {
        // Written as the client writes it, then spoiled as the row says.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("auto_login"), true);
        settings.setValue(QStringLiteral("Cookies"), QByteArray(cookie + '\n'));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray text = prefix + file.readAll();
    QVERIFY(file.seek(0));
    file.write(text);
    file.close();
    QVERIFY(file.setPermissions(read_only ? QFile::ReadOwner : QFile::ReadOwner | QFile::WriteOwner));

    QProcess peer;
    peer.setProcessEnvironment(env.process_environment());
    QStringList arguments;
    if (file_size_limit > 0)
        arguments << QStringLiteral("--file-size-limit") << QString::number(file_size_limit);
    // The superuser writes read-only files all the same unless it gives that power up.
    if (::geteuid() == 0)
        arguments << QStringLiteral("--without-file-override");
    QProcessEnvironment environment = env.process_environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    peer.setProcessEnvironment(environment);
    peer.start(QStringLiteral(TERVAN_BIN_DIR "/settings_fault_peer"), arguments);
    QVERIFY(peer.waitForFinished(30000));
    const QString output = QString::fromUtf8(peer.readAllStandardOutput() + peer.readAllStandardError());
    QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
    if (peer.exitCode() == 77)
        QSKIP("running as the superuser, and its file override cannot be dropped here");
    QVERIFY2(peer.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("view: logged_in")), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("session cookies: 1")), qPrintable(output));
    QVERIFY2(output.contains(logged), qPrintable(output));
    // The file still holds the session: it was neither rewritten nor given other permissions.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    QVERIFY2(after.contains("c0ffee5e55i0n"), "the saved session was lost");
    if (prefix.isEmpty()) {
        QCOMPARE(after, text);
    } else {
        // A damaged file is kept as it was beside a fresh one that holds what could be read.
        QFile damaged(path + QStringLiteral(".damaged"));
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        QCOMPARE(damaged.readAll(), text);
        QCOMPARE(damaged.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QSettings fresh(path, QSettings::IniFormat);
        QVERIFY(fresh.value(QStringLiteral("auto_login")).toBool());
        QCOMPARE(fresh.status(), QSettings::NoError);
    }
    QCOMPARE(file.permissions()
                 & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
                    | QFile::ReadOther | QFile::WriteOther),
             read_only ? QFile::Permissions(QFile::ReadOwner) : QFile::ReadOwner | QFile::WriteOwner);
}

QTEST_GUILESS_MAIN(tst_fault_settings)
#include "tst_fault_settings.moc"
