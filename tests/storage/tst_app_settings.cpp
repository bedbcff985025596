/*
 * Tests the process-wide settings object returned by app_settings(): that repeated calls give the
 * same INI-format object, that its file lies under a temporary home, that keys are empty on first
 * start, and that the file keeps owner-only permissions across saves. initTestCase must run before
 * any call to app_settings(), because it redirects the home and config folders and sets the
 * organization and application names that form the file path. The read-only case runs this
 * executable again as a child process, steered by environment variables.
 */
#include "storage/app_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class tst_app_settings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void firstStartDefaults();
    void fileIsOwnerOnlyAcrossSaves();
    void readOnlyFileIsNotWidened();

private:
    // Removed with the test object; in a child run it is created but unused, since home_path()
    // then returns the prepared folder.
    QTemporaryDir home;
    // A child run of this test works in the folder its parent prepared.
    QString home_path() const;
};

QString tst_app_settings::home_path() const
{
    // An unset or empty variable means a normal run, so the object's own temporary folder is used.
    const QString prepared = qEnvironmentVariable("TERVAN_SETTINGS_TEST_HOME");
    return prepared.isEmpty() ? home.path() : prepared;
}

void tst_app_settings::initTestCase()
{
    QVERIFY(home.isValid());
    // The settings location is fixed at first use: point it into the temporary folder first.
    qputenv("HOME", QFile::encodeName(home_path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_path() + QStringLiteral("/config")));
    // Windows keeps QSettings files in the user's application data folder, whatever XDG says.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_path() + QStringLiteral("/config"));
    // Test mode makes QStandardPaths return test-only locations, so the real user's folders are
    // left alone.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("tervan520"));
    QCoreApplication::setApplicationName(QStringLiteral("virivovazor"));
}

void tst_app_settings::firstStartDefaults()
{
    // ignoreMessage also fails the test if the message never arrives, so app_settings() must log
    // both names within this function, where it is first called.
    QTest::ignoreMessage(QtDebugMsg, "organizationName: tervan520");
    QTest::ignoreMessage(QtDebugMsg, "applicationName: virivovazor");
    QSettings *settings = app_settings();
    // A second call must return the same pointer, so the object is built once and reused.
    QCOMPARE(app_settings(), settings);
    QVERIFY2(settings->fileName().startsWith(home_path()), qPrintable(settings->fileName()));
    QVERIFY(settings->fileName().endsWith(QLatin1String("tervan520/virivovazor.ini")));
    QCOMPARE(settings->format(), QSettings::IniFormat);

    // Each key is absent at first start, so value() yields an invalid QVariant whose conversions
    // give false, empty and 0.
    QCOMPARE(settings->value(QStringLiteral("auto_login")).toBool(), false);
    QVERIFY(settings->value(QStringLiteral("Cookies")).toByteArray().isEmpty());
    QVERIFY(settings->value(QStringLiteral("email_acc")).toString().isEmpty());
    QVERIFY(settings->value(QStringLiteral("phone_acc")).toString().isEmpty());
    QVERIFY(settings->value(QStringLiteral("api_urls")).toByteArray().isEmpty());
    QCOMPARE(settings->value(QStringLiteral("clash_pid")).toLongLong(), 0LL);
}

void tst_app_settings::fileIsOwnerOnlyAcrossSaves()
{
#ifndef Q_OS_UNIX
    QSKIP("Owner-only permissions are a Unix matter");
#endif
    QSettings *settings = app_settings();
    const QString path = settings->fileName();
    // Masking with these bits gives empty permissions exactly when neither group nor others have
    // any access.
    const QFileDevice::Permissions othersOrGroup = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The file must exist right after creation, before this test writes any value.
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFile::permissions(path) & othersOrGroup, QFileDevice::Permissions());

    // Two saves in a row check that rewriting the file, not only creating it, keeps the group and
    // other bits cleared.
    for (const char *cookie : { "sid=first", "sid=second" }) {
        settings->setValue(QStringLiteral("Cookies"), QByteArray(cookie));
        settings->sync();
        QCOMPARE(settings->status(), QSettings::NoError);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Reading the raw file confirms sync() put the new cookie on disk.
        QVERIFY(file.readAll().contains(cookie));
        QCOMPARE(QFile::permissions(path) & othersOrGroup, QFileDevice::Permissions());
        QVERIFY(QFile::permissions(path) & QFileDevice::ReadOwner);
    }
}

// A settings file the user made read-only stays read-only: the settings object is created (in a
// child run, since it exists once per process) over a 0400 file, and asked to save where the
// file system would refuse it.
void tst_app_settings::readOnlyFileIsNotWidened()
{
#ifndef Q_OS_UNIX
    QSKIP("File modes are a Unix matter");
#endif
    // Only a child run has this variable, so it checks its settings and returns without starting
    // another child.
    if (qEnvironmentVariableIsSet("TERVAN_SETTINGS_TEST_HOME")) {
        QVERIFY(app_settings()->fileName().startsWith(home_path()));
        // Root may write any file, and the settings object would; everyone else is refused.
        if (qEnvironmentVariableIsSet("TERVAN_SETTINGS_TEST_WRITE")) {
            app_settings()->setValue(QStringLiteral("Cookies"), QByteArray("sid=new"));
            app_settings()->sync();
            // sync() on a file this user cannot write must report AccessError instead of replacing
            // the file.
            QCOMPARE(app_settings()->status(), QSettings::AccessError);
        }
        return;
    }
    QTemporaryDir child_home;
    QVERIFY(child_home.isValid());
    // The child's settings file sits where this process's does, under the child's folder.
    const QString path = child_home.filePath(QDir(home_path()).relativeFilePath(app_settings()->fileName()));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QByteArray content = "[General]\nCookies=sid=kept\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QFileDevice::Permissions read_only = QFileDevice::ReadOwner;
    QVERIFY(QFile::setPermissions(path, read_only));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TERVAN_SETTINGS_TEST_HOME"), child_home.path());
    // isWritable() checks for the current user; the write step is requested only when that user is
    // refused.
    if (!QFileInfo(path).isWritable())
        env.insert(QStringLiteral("TERVAN_SETTINGS_TEST_WRITE"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Naming the slot makes QtTest in the child run only this function, after initTestCase has
    // pointed its paths at child_home.
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("readOnlyFileIsNotWidened") });
    QVERIFY(child.waitForFinished(30000));
    // The child's merged output becomes the failure message.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAll().constData());

    const QFileDevice::Permissions mode_bits = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // All nine mode bits must equal owner-read alone, so opening the settings added no permission.
    QCOMPARE(QFile::permissions(path) & mode_bits, read_only);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The content must be unchanged byte for byte.
    QCOMPARE(file.readAll(), content);
}

QTEST_GUILESS_MAIN(tst_app_settings)
#include "tst_app_settings.moc"
