#include "storage/app_settings.h"
#include "storage/core_pid_record.h"
#include "support/test_env.h"

#include <QFile>
#include <QThread>
#include <QtTest>

#include <memory>

// The id of the running core is in the settings file as soon as it is saved, from whichever thread
// saved it, and a write that arrives late never undoes a later decision.

class tst_core_pid_record : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void saved_from_worker_thread_reaches_file();
    void late_write_never_undoes_later_one_data();
    void late_write_never_undoes_later_one();

private:
    std::unique_ptr<test_env> home;
    QByteArray file_text() const;
};

void tst_core_pid_record::initTestCase()
{
    home = std::make_unique<test_env>();
    QVERIFY(home->is_valid());
    QVERIFY(app_settings()->fileName().startsWith(home->path()));
}

QByteArray tst_core_pid_record::file_text() const
{
    QFile file(app_settings()->fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_core_pid_record::saved_from_worker_thread_reaches_file()
{
    QCOMPARE(load_core_pid(), 0);
    // A value of the shared object waiting for its deferred save is not lost on the way.
    app_settings()->setValue(QStringLiteral("email_acc"), QStringLiteral("d@tervan.test"));

    const quint64 ticket = take_core_pid_ticket();
    bool saved = false;
    QThread *worker = QThread::create([ticket, &saved] { saved = save_core_pid(4242, ticket); });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;

    QVERIFY(saved);
    QVERIFY2(file_text().contains("clash_pid=4242"), file_text().constData());
    QCOMPARE(load_core_pid(), 4242);
    QCOMPARE(app_settings()->value(QStringLiteral("clash_pid")).toLongLong(), 4242);
    QCOMPARE(app_settings()->value(QStringLiteral("email_acc")).toString(), QStringLiteral("d@tervan.test"));

    QVERIFY(save_core_pid(0, take_core_pid_ticket()));
    QVERIFY2(file_text().contains("clash_pid=0"), file_text().constData());
}

void tst_core_pid_record::late_write_never_undoes_later_one_data()
{
    QTest::addColumn<qint64>("decided_first");
    QTest::addColumn<qint64>("decided_second");
    QTest::addColumn<bool>("written_in_order");
    QTest::addColumn<qint64>("recorded");

    QTest::newRow("start_then_stop") << qint64(4242) << qint64(0) << true << qint64(0);
    // The worker had not written the started core's id yet when the core ended.
    QTest::newRow("stop_overtakes_start") << qint64(4242) << qint64(0) << false << qint64(0);
    QTest::newRow("stop_then_start") << qint64(0) << qint64(5151) << true << qint64(5151);
    QTest::newRow("start_overtakes_stop") << qint64(0) << qint64(5151) << false << qint64(5151);
}

void tst_core_pid_record::late_write_never_undoes_later_one()
{
    QFETCH(qint64, decided_first);
    QFETCH(qint64, decided_second);
    QFETCH(bool, written_in_order);
    QFETCH(qint64, recorded);

    const quint64 first = take_core_pid_ticket();
    const quint64 second = take_core_pid_ticket();
    if (written_in_order) {
        QVERIFY(save_core_pid(decided_first, first));
        QVERIFY(save_core_pid(decided_second, second));
    } else {
        QVERIFY(save_core_pid(decided_second, second));
        QVERIFY(save_core_pid(decided_first, first));
    }
    QCOMPARE(load_core_pid(), recorded);
    QVERIFY2(file_text().contains("clash_pid=" + QByteArray::number(recorded)), file_text().constData());
}

QTEST_GUILESS_MAIN(tst_core_pid_record)
#include "tst_core_pid_record.moc"
