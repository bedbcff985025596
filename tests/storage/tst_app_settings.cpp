#include "storage/app_settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class tst_app_settings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void firstStartDefaults();
    void fileIsOwnerOnlyAcrossSaves();

private:
    QTemporaryDir home;
};

void tst_app_settings::initTestCase()
{
    QVERIFY(home.isValid());
    // The settings location is fixed at first use: point it into the temporary folder first.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    // Windows keeps QSettings files in the user's application data folder, whatever XDG says.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.filePath(QStringLiteral("config")));
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("tervan520"));
    QCoreApplication::setApplicationName(QStringLiteral("virivovazor"));
}

void tst_app_settings::firstStartDefaults()
{
    QTest::ignoreMessage(QtDebugMsg, "organizationName: tervan520");
    QTest::ignoreMessage(QtDebugMsg, "applicationName: virivovazor");
    QSettings *settings = app_settings();
    QCOMPARE(app_settings(), settings);
    QVERIFY2(settings->fileName().startsWith(home.path()), qPrintable(settings->fileName()));
    QVERIFY(settings->fileName().endsWith(QLatin1String("tervan520/virivovazor.ini")));
    QCOMPARE(settings->format(), QSettings::IniFormat);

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
    const QFileDevice::Permissions othersOrGroup = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFile::permissions(path) & othersOrGroup, QFileDevice::Permissions());

    for (const char *cookie : { "sid=first", "sid=second" }) {
        settings->setValue(QStringLiteral("Cookies"), QByteArray(cookie));
        settings->sync();
        QCOMPARE(settings->status(), QSettings::NoError);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains(cookie));
        QCOMPARE(QFile::permissions(path) & othersOrGroup, QFileDevice::Permissions());
        QVERIFY(QFile::permissions(path) & QFileDevice::ReadOwner);
    }
}

QTEST_GUILESS_MAIN(tst_app_settings)
#include "tst_app_settings.moc"
