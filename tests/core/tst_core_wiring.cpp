#include "api/vpn_service.h"
#include "app/core_wiring.h"
#include "core/clash_manager.h"
#include "core/when_core_settled.h"
#include "desktop_proxy.h"
#include "platform/process.h"
#include "storage/app_settings.h"
#include "support/loopback_ports.h"
#include "support/sandbox_core_files.h"
#include "support/test_env.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

// Where the application joins the subscription service and the core manager: a downloaded
// configuration reaches the core, and quitting while connected never leaves the system proxy
// pointing at a core that is gone.
class tst_core_wiring : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void downloaded_configuration_reaches_core_data();
    void downloaded_configuration_reaches_core();
    void quit_while_connected_data();
    void quit_while_connected();
    void session_end_while_connected();

private:
    // Connects the core and returns its process id once the system proxy points at it (0 on failure).
    qint64 connect_core();

    test_env root;
    reserved_loopback_ports ports;
    QString core_dir;
};

void tst_core_wiring::initTestCase()
{
    QVERIFY(root.is_valid());
    core_dir = QDir(root.path()).filePath("clash");
    QVERIFY2(install_sandbox_core(core_dir), "the sandbox core is not built");
    clash_manager::instance()->set_core_dir(core_dir);
    core_wiring::connect_subscription_to_core();
}

qint64 tst_core_wiring::connect_core()
{
    clash_manager *manager = clash_manager::instance();
    if (!manager->update_clash_cfg(sandbox_core_config(ports.take(), 0, 0, "a", "b")))
        return 0;
    QSignalSpy states(manager, &clash_manager::proxy_state_updated);
    manager->start_process();
    if (!QTest::qWaitFor([&] { return !states.isEmpty() && states.last().at(0).toInt() == PROXY_RUNNING; },
                         30000))
        return 0;
    if (read_desktop_proxy(root.gsettings_keyfile()).mode != QStringLiteral("manual"))
        return 0;
    return app_settings()->value("clash_pid").toLongLong();
}

void tst_core_wiring::downloaded_configuration_reaches_core_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("configuration") << sandbox_core_config(7890, 0, 0, "a", "b") << true;
    QTest::newRow("not_a_mapping") << QByteArray("- just\n- a list\n") << false;
}

void tst_core_wiring::downloaded_configuration_reaches_core()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);

    const QString file = clash_manager::instance()->config_file();
    QFile::remove(file);
    QSignalSpy updated(vpn_service::instance(), &vpn_service::clash_cfg_updated);
    emit vpn_service::instance()->clash_cfg_downloaded(body);
    QCOMPARE(updated.count(), accepted ? 1 : 0);
    QCOMPARE(QFile::exists(file), accepted);
    if (accepted)
        QCOMPARE(clash_manager::instance()->core_port(), 7890);
}

void tst_core_wiring::quit_while_connected_data()
{
    QTest::addColumn<bool>("stubborn");
    QTest::newRow("core_ends_when_asked") << false;
    // Killed at the (shortened) bound; the event loop keeps running until then.
    QTest::newRow("core_ignores_sigterm") << true;
}

void tst_core_wiring::quit_while_connected()
{
    QFETCH(bool, stubborn);

    clash_manager *manager = clash_manager::instance();
    QTemporaryDir stubborn_dir;
    if (stubborn) {
        QVERIFY(install_stubborn_core(stubborn_dir.path(), QDir(core_dir).filePath("clash-linux-amd64")));
        manager->set_core_dir(stubborn_dir.path());
    }
    manager->set_stop_timeout(1000);
    const qint64 pid = connect_core();
    QVERIFY(pid > 0);

    // The quit action, from inside the running event loop; a guard ends a loop that never would.
    QTimer::singleShot(0, this, [] { quit_when_core_settled(); });
    QTimer::singleShot(20000, this, [] { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), 0);

    // Nothing has run since the loop ended: the proxy was cleared before it did.
    QCOMPARE(read_desktop_proxy(root.gsettings_keyfile()).mode, QStringLiteral("none"));
    QVERIFY(!platform::process_exists(pid));
    QVERIFY(manager->is_settled());

    manager->set_core_dir(core_dir);
    manager->set_stop_timeout(30000);
}

// The system ends the program without waiting (a Windows session end): by the time the call
// returns the core is gone, the proxy setting is direct and the settings file says no core runs.
void tst_core_wiring::session_end_while_connected()
{
    clash_manager *manager = clash_manager::instance();
    const qint64 pid = connect_core();
    QVERIFY(pid > 0);

    // A change the settings object holds back for its next save.
    app_settings()->setValue("session_end_mark", 1);

    core_wiring::end_with_session();

    QCOMPARE(read_desktop_proxy(root.gsettings_keyfile()).mode, QStringLiteral("none"));
    QSettings file(app_settings()->fileName(), QSettings::IniFormat);
    QCOMPARE(file.value("clash_pid").toLongLong(), 0);
    QCOMPARE(file.value("session_end_mark").toInt(), 1);
    app_settings()->remove("session_end_mark");
    // Killed, not asked: it is gone as soon as the system has reaped it.
    QTRY_VERIFY(!platform::process_exists(pid));
    QTRY_VERIFY(manager->is_settled());
}

QTEST_GUILESS_MAIN(tst_core_wiring)
#include "tst_core_wiring.moc"
