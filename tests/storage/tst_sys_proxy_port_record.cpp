/*
 * Tests the record of the applied system proxy port. A save from a worker thread must reach the
 * settings file on disk without losing a value already set through app_settings(), and stored
 * values that are not a valid port must load as 0. initTestCase points HOME and XDG_CONFIG_HOME at
 * a temporary directory, enables QStandardPaths test mode and sets the application names before
 * app_settings() is first called. It then checks that the file path lies under that directory.
 */
#include "storage/app_settings.h"
#include "storage/sys_proxy_port_record.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// The applied system proxy port survives a killed process: it is in the settings file as soon as
// it is saved, from whichever thread saved it.

class tst_sys_proxy_port_record : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void saved_from_worker_thread_reaches_file();
    void unreadable_values_count_as_none_data();
    void unreadable_values_count_as_none();

private:
    // Lives as long as the test object, so the directory holding the settings file stays in place
    // for every function.
    QTemporaryDir home;
    QByteArray file_text() const;
};

void tst_sys_proxy_port_record::initTestCase()
{
    QVERIFY(home.isValid());
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("tervan520"));
    QCoreApplication::setApplicationName(QStringLiteral("virivovazor"));
    QVERIFY(app_settings()->fileName().startsWith(home.path()));
}

QByteArray tst_sys_proxy_port_record::file_text() const
{
    QFile file(app_settings()->fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_sys_proxy_port_record::saved_from_worker_thread_reaches_file()
{
    QCOMPARE(load_sys_proxy_port(), 0);
    // A value of the shared object waiting for its deferred save is not lost on the way.
    app_settings()->setValue(QStringLiteral("email_acc"), QStringLiteral("d@tervan.test"));

    // The save returns nothing, so success is judged only by the file's text and by reading the
    // value back.
    QThread *worker = QThread::create([] { save_sys_proxy_port(17890); });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;

    QVERIFY2(file_text().contains("sys_proxy_port=17890"), file_text().constData());
    QCOMPARE(load_sys_proxy_port(), 17890);
    QCOMPARE(app_settings()->value(QStringLiteral("sys_proxy_port")).toInt(), 17890);
    QCOMPARE(app_settings()->value(QStringLiteral("email_acc")).toString(), QStringLiteral("d@tervan.test"));

    save_sys_proxy_port(0);
    QVERIFY2(file_text().contains("sys_proxy_port=0"), file_text().constData());
    QCOMPARE(load_sys_proxy_port(), 0);
}

void tst_sys_proxy_port_record::unreadable_values_count_as_none_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("port");

    // 7890 loads unchanged. Text, a negative value, and 70000 (above the largest TCP port, 65535)
    // all load as 0.
    QTest::newRow("port") << "7890" << 7890;
    QTest::newRow("text") << "abc" << 0;
    QTest::newRow("negative") << "-5" << 0;
    QTest::newRow("beyond_port_range") << "70000" << 0;
}

void tst_sys_proxy_port_record::unreadable_values_count_as_none()
{
    QFETCH(QString, stored);
    QFETCH(int, port);

    app_settings()->setValue(QStringLiteral("sys_proxy_port"), stored);
    // Flushes the stored string to disk before it is loaded.
    app_settings()->sync();
    QCOMPARE(load_sys_proxy_port(), port);
}

QTEST_GUILESS_MAIN(tst_sys_proxy_port_record)
#include "tst_sys_proxy_port_record.moc"
