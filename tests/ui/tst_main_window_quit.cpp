/*
 * Runs MainWindow's logout and tray-quit paths against a sandbox proxy core and checks that the
 * core process ends and the desktop proxy mode goes back to "none". initTestCase installs the core
 * in a temporary folder, points the shared clash_manager at it and writes a configuration that
 * listens on a reserved loopback port; each slot then builds its own tray and window. The quit
 * slots run QCoreApplication::exec and expect 0, while a 20 s timer ends the loop with 99 so a
 * quit that never comes fails the comparison instead of hanging.
 */
#include "core/clash_manager.h"
#include "core/clash_types.h"
#include "platform/process.h"
#include "storage/app_settings.h"
#include "support/loopback_ports.h"
#include "support/sandbox_core_files.h"
#include "support/test_env.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

// "退出" from the tray with the (sandbox) proxy core running: the core is gone and the desktop proxy
// setting is direct again before the event loop is asked to end. Logging out ends the connection too.
class tst_main_window_quit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void log_out_while_connected_stops_core();
    void quit_without_core_only_quits();
    void quit_stops_running_core();

private:
    // The "mode" of org.gnome.system.proxy as the GSettings keyfile backend stored it.
    QString desktop_proxy_mode() const
    {
        // Read from the keyfile that test_env sets up.
        return env.gsettings_value(QStringLiteral("system/proxy"), QStringLiteral("mode"));
    }

    test_env env;
    QTemporaryDir core_root;
    reserved_loopback_ports ports;
};

void tst_main_window_quit::initTestCase()
{
#ifndef Q_OS_LINUX
    // QSKIP ends the whole test case here on other systems.
    QSKIP("the sandbox core and the GSettings keyfile are Linux parts");
#endif
    QVERIFY(env.is_valid());
    QVERIFY(core_root.isValid());
    QVERIFY2(install_sandbox_core(core_root.path()), "the sandbox core is not built");
    clash_manager *manager = clash_manager::instance();
    manager->set_core_dir(core_root.path());
    const quint16 port = ports.take();
    // take() gives 0 when no port is free.
    QVERIFY(port);
    // One loopback proxy and a single MATCH,DIRECT rule: the core only has to start and listen on
    // the reserved port.
    QVERIFY(manager->update_clash_cfg(
        "port: " + QByteArray::number(port)
        + "\nmode: rule\nlog-level: info\nproxies:\n  - {name: a, type: ss, server: 127.0.0.1, port: 1, "
          "cipher: aes-128-gcm, password: x}\nrules:\n  - MATCH,DIRECT\n"));
}

void tst_main_window_quit::log_out_while_connected_stops_core()
{
    QSystemTrayIcon tray;
    MainWindow window(&tray);
    window.show_account_view(MainWindow::logged_in_view);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    clash_manager *manager = clash_manager::instance();
    QSignalSpy states(manager, &clash_manager::proxy_state_updated);
    manager->start_process();
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().at(0).toInt() == PROXY_RUNNING, 10000);
    // The core's process id as the manager stored it in the settings.
    const qint64 pid = app_settings()->value(QStringLiteral("clash_pid")).toLongLong();
    QVERIFY(platform::process_exists(pid));
    // The desktop proxy is set to manual while the core runs.
    QCOMPARE(desktop_proxy_mode(), QStringLiteral("manual"));

    // "退出登录" in the settings drop-down: the user is gone, and so is the connection.
    QTest::mouseClick(window.findChild<QToolButton *>(QStringLiteral("button_settings")), Qt::LeftButton);
    // button_exit is reached through the drop-down that button_settings opens.
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("button_exit")), Qt::LeftButton);
    QVERIFY(window.findChild<QWidget *>(QStringLiteral("fragment_login"))->isVisible());
    // The stop is allowed up to 40 s.
    QTRY_VERIFY_WITH_TIMEOUT(states.last().at(0).toInt() == PROXY_STOPPED, 40000);
    QTRY_COMPARE_WITH_TIMEOUT(desktop_proxy_mode(), QStringLiteral("none"), 10000);
    QVERIFY(!platform::process_exists(pid));
}

void tst_main_window_quit::quit_without_core_only_quits()
{
    QSystemTrayIcon tray;
    MainWindow window(&tray);
    QSignalSpy states(clash_manager::instance(), &clash_manager::proxy_state_updated);
    // The quit entry is the tray menu's last action.
    QAction *quit = window.tray_menu()->actions().last();
    // Queued with delay 0 so the trigger runs inside exec below.
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer::singleShot(20000, quit, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    // Quitting with no core running emits no proxy state change.
    QVERIFY(states.isEmpty());
}

void tst_main_window_quit::quit_stops_running_core()
{
    QSystemTrayIcon tray;
    MainWindow window(&tray);
    clash_manager *manager = clash_manager::instance();
    QSignalSpy states(manager, &clash_manager::proxy_state_updated);
    manager->start_process();
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().at(0).toInt() == PROXY_RUNNING, 10000);
    const qint64 pid = app_settings()->value(QStringLiteral("clash_pid")).toLongLong();
    QVERIFY(pid > 0);
    QVERIFY(platform::process_exists(pid));
    QCOMPARE(desktop_proxy_mode(), QStringLiteral("manual"));
    // The first tray action shows the running state.
    QCOMPARE(window.tray_menu()->actions().first()->text(), QStringLiteral("状态: 加速中"));

    QAction *quit = window.tray_menu()->actions().last();
    QCOMPARE(quit->text(), QStringLiteral("退出"));
    // The quit ends the application's event loop; the state at that moment is the one the process ends in.
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer::singleShot(20000, quit, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!platform::process_exists(pid));
    QCOMPARE(desktop_proxy_mode(), QStringLiteral("none"));
    // The stored process id is reset to 0 once the core is gone.
    QCOMPARE(app_settings()->value(QStringLiteral("clash_pid")).toLongLong(), 0);
}

QTEST_MAIN(tst_main_window_quit)
#include "tst_main_window_quit.moc"
