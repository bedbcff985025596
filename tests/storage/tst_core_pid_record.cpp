/*
 * Checks that the running core's id and the applied proxy port reach the settings file on disk
 * when they are saved, including when the save runs on a worker thread. It also checks that
 * tickets order competing writes. Each save carries a ticket taken with take_core_pid_ticket when
 * the decision is made, and the tests expect a save with an older ticket to leave the value
 * written under a newer one in place. All test functions share one settings file under the
 * test_env home created once in initTestCase, and nothing clears it between functions.
 */
#include "storage/app_settings.h"
#include "storage/core_pid_record.h"
#include "storage/sys_proxy_port_record.h"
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
    void started_core_writes_id_and_port_data();
    void started_core_writes_id_and_port();

private:
    // Owns the temporary home that app_settings() writes into. It is held for the whole run, so
    // the settings file outlives each test function.
    std::unique_ptr<test_env> home;
    QByteArray file_text() const;
};

void tst_core_pid_record::initTestCase()
{
    home = std::make_unique<test_env>();
    QVERIFY(home->is_valid());
    // Keeps the run away from the real user settings: the file must lie under the temporary home.
    QVERIFY(app_settings()->fileName().startsWith(home->path()));
}

QByteArray tst_core_pid_record::file_text() const
{
    QFile file(app_settings()->fileName());
    // Reads the file straight from disk rather than through app_settings(), so a value only counts
    // as saved once it is on disk. A missing or unreadable file gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_core_pid_record::saved_from_worker_thread_reaches_file()
{
    // QtTest runs the slots in declaration order, so this one sees the fresh store, which must
    // report 0 for no core.
    QCOMPARE(load_core_pid(), 0);
    // A value of the shared object waiting for its deferred save is not lost on the way.
    app_settings()->setValue(QStringLiteral("email_acc"), QStringLiteral("d@tervan.test"));

    // The ticket is taken on this thread before the worker starts, matching a decision made here
    // and written elsewhere.
    const quint64 ticket = take_core_pid_ticket();
    bool saved = false;
    QThread *worker = QThread::create([ticket, &saved] { saved = save_core_pid(4242, ticket); });
    worker->start();
    // Ten seconds is a ceiling, so a hung save fails the test instead of blocking it.
    QVERIFY(worker->wait(10000));
    delete worker;

    QVERIFY(saved);
    QVERIFY2(file_text().contains("clash_pid=4242"), file_text().constData());
    QCOMPARE(load_core_pid(), 4242);
    QCOMPARE(app_settings()->value(QStringLiteral("clash_pid")).toLongLong(), 4242);
    QCOMPARE(app_settings()->value(QStringLiteral("email_acc")).toString(), QStringLiteral("d@tervan.test"));

    // Resets the record to 0 so later functions start from no core. The fresh ticket is newer than
    // the one used above, so this save is not overtaken.
    QVERIFY(save_core_pid(0, take_core_pid_ticket()));
    QVERIFY2(file_text().contains("clash_pid=0"), file_text().constData());
}

void tst_core_pid_record::late_write_never_undoes_later_one_data()
{
    QTest::addColumn<qint64>("decided_first");
    QTest::addColumn<qint64>("decided_second");
    QTest::addColumn<bool>("written_in_order");
    QTest::addColumn<qint64>("recorded");

    // Tickets are taken in row order, so decided_second always holds the newer ticket. In every
    // row, recorded equals decided_second, whatever the write order.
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

    // Both tickets are taken before either save, so second is newer than first. When
    // written_in_order is false, the save with the older ticket arrives last; it is still expected
    // to return true while leaving the newer value standing.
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

void tst_core_pid_record::started_core_writes_id_and_port_data()
{
    QTest::addColumn<bool>("stopped_meanwhile");
    QTest::addColumn<int>("proxy_port");
    QTest::addColumn<qint64>("recorded_pid");
    QTest::addColumn<int>("recorded_port");

    // Each run first stores port 17000, so a proxy_port of 0 is expected to leave that stored port
    // unchanged.
    QTest::newRow("both_written") << false << 17891 << qint64(6161) << 17891;
    // The port is still the one the proxy will be set to; only the id was decided against since.
    QTest::newRow("stop_decided_since_keeps_id") << true << 17892 << qint64(0) << 17892;
    QTest::newRow("no_proxy_port_leaves_port_record") << false << 0 << qint64(6161) << 17000;
}

void tst_core_pid_record::started_core_writes_id_and_port()
{
    QFETCH(bool, stopped_meanwhile);
    QFETCH(int, proxy_port);
    QFETCH(qint64, recorded_pid);
    QFETCH(int, recorded_port);

    save_sys_proxy_port(17000);
    // The start ticket is taken before the optional stop. A stop in between therefore holds the
    // newer ticket, and save_started_core is expected to keep its 0 id while still writing the
    // port.
    const quint64 start = take_core_pid_ticket();
    if (stopped_meanwhile)
        QVERIFY(save_core_pid(0, take_core_pid_ticket()));
    QVERIFY(save_started_core(6161, start, proxy_port));
    QCOMPARE(load_core_pid(), recorded_pid);
    QCOMPARE(load_sys_proxy_port(), recorded_port);
    const QByteArray text = file_text();
    QVERIFY2(text.contains("clash_pid=" + QByteArray::number(recorded_pid)), text.constData());
    QVERIFY2(text.contains("sys_proxy_port=" + QByteArray::number(recorded_port)), text.constData());
}

QTEST_GUILESS_MAIN(tst_core_pid_record)
#include "tst_core_pid_record.moc"
