/*
 * Checks that the whole client recovers when its proxy core fails: the program is missing or
 * broken, it crashes while connected, it ignores SIGTERM, or its port is taken. initTestCase
 * starts the sandbox rig, brings up the main window through the splash and config fetch, and logs
 * in once. Each test then damages the core or its surroundings and clicks the connect area. It
 * waits for the stopped state and a desktop proxy that is not manual, then ends with
 * connect_and_disconnect. cleanup stops any core and copies the working sandbox core back, so each
 * test starts from a program that runs.
 */
#include "faults/whole_client.h"
#include "platform/process.h"
#include "storage/app_settings.h"

#include <QTcpServer>
#include <QTextDocument>
#include <QTimer>

#include <csignal>
#include <sys/types.h>

// Faults of the proxy core, each through the whole client: the program missing or broken, a crash
// while connected, a core that ignores SIGTERM, its port taken by another program. The state goes
// back to "not connected", the desktop proxy is direct again, and a later connect works.
using namespace whole_client;

namespace {

// The one phone number used to log in; log_in reads the SMS code the sandbox service stored under
// it.
const QString phone = QStringLiteral("13900000000");

int state_of(MainWindow *window)
{
    return vidoz(window)->proxy_state();
}

// The log window's text from now on.
class log_reader {
public:
    // Records how long the log already is, so text() returns only lines logged after this reader
    // was made.
    explicit log_reader(MainWindow *window)
        : window_(window)
    {
        // Flushes queued log lines first, so older lines are counted in start and not reported as
        // new.
        window_->collect_pending_log();
        start = window_->log_document()->toPlainText().size();
    }
    QString text() const
    {
        window_->collect_pending_log();
        return window_->log_document()->toPlainText().mid(start);
    }

private:
    MainWindow *window_;
    int start = 0;
};

} // namespace

class tst_fault_core : public QObject {
    Q_OBJECT
public:
    explicit tst_fault_core(test_env &environment)
        : env(environment)
        , client(environment)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void core_program_broken_data();
    void core_program_broken();
    void core_crashes_while_connected();
    void core_ignores_sigterm();
    void core_port_in_use();

private:
    MainWindow *window() const { return TervanApplication::instance()->main_window; }
    QString core_program() const { return clash_manager::instance()->core_program(); }
    // Puts the working sandbox core back in its place.
    bool restore_core()
    {
        // QFile::copy does not overwrite an existing file, so the broken or stubborn program has
        // to be removed first.
        QFile::remove(core_program());
        return QFile::copy(sandbox_core_process::program(), core_program());
    }
    // Connects, checks the proxy and disconnects: the client works after the fault.
    void connect_and_disconnect();

    test_env &env;
    rig client;
};

void tst_fault_core::initTestCase()
{
    QVERIFY(env.is_valid());
    QVERIFY2(client.start(), "the sandbox service or core did not come up");
    auto *app = TervanApplication::instance();
    {
        KySplashWindow splash;
        splash.show();
        api_service::get_config();
        QTRY_VERIFY_WITH_TIMEOUT(app->main_window && app->main_window->isVisible(), wait_ms);
    }
    QVERIFY(log_in(window(), client.service, phone));
    // core_ignores_sigterm counts 50 ms timer beats against this 1500 ms stop timeout.
    clash_manager::instance()->set_stop_timeout(1500);
}

void tst_fault_core::cleanupTestCase()
{
    clash_manager::instance()->stop_process(true);
    QTRY_VERIFY_WITH_TIMEOUT(clash_manager::instance()->is_settled(), wait_ms);
}

void tst_fault_core::cleanup()
{
    // The core is stopped and the manager settled before the program file is replaced, so no
    // process is running from the file being swapped.
    clash_manager::instance()->stop_process(false);
    QTRY_VERIFY_WITH_TIMEOUT(clash_manager::instance()->is_settled(), wait_ms);
    QVERIFY(restore_core());
}

void tst_fault_core::connect_and_disconnect()
{
    QVERIFY(connect_core(window()));
    QCOMPARE(desktop_proxy_mode(env), QStringLiteral("manual"));
    QCOMPARE(desktop_proxy(env, QStringLiteral("system/proxy/http"), QStringLiteral("port")).toInt(),
             client.http_port);
    // Clicking the connected area disconnects, which must bring the state to stopped and the
    // desktop proxy mode back to none.
    QTest::mouseClick(vidoz(window())->findChild<QWidget *>(QStringLiteral("group_connected")),
                      Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(state_of(window()), int(PROXY_STOPPED), wait_ms);
    QTRY_COMPARE_WITH_TIMEOUT(desktop_proxy_mode(env), QStringLiteral("none"), wait_ms);
}

void tst_fault_core::core_program_broken_data()
{
    // For the missing row the removed program is not written again.
    QTest::addColumn<QByteArray>("content"); // empty: no program at all
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QString>("logged"); // a part of the log line that tells what happened
    QTest::newRow("missing") << QByteArray() << false << QStringLiteral("core failed to start");
    QTest::newRow("not_executable") << QByteArray("#!/bin/sh\nexit 0\n") << false
                                    << QStringLiteral("core failed to start");
    // The literal is split so the hex escape ends before the E; otherwise E would be read as one
    // more hex digit.
    QTest::newRow("not_a_program") << QByteArray("\x7f"
                                                 "ELF garbage")
                                   << true << QStringLiteral("core failed to start");
    // This script starts and exits with status 3, so the log must report that exit code rather
    // than a failure to start.
    QTest::newRow("exits_at_once") << QByteArray("#!/bin/sh\nexit 3\n") << true
                                   << QStringLiteral("exitCode: 3");
}

void tst_fault_core::core_program_broken()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, executable);
    QFETCH(QString, logged);
    QVERIFY(QFile::remove(core_program()));
    if (!content.isEmpty()) {
        QFile broken(core_program());
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(content);
        broken.close();
        // Only rows marked executable get the owner execute bit; the not_executable row keeps a
        // script that cannot be run.
        if (executable)
            QVERIFY(broken.setPermissions(broken.permissions() | QFile::ExeOwner));
    }
    log_reader log(window());
    QSignalSpy states(clash_manager::instance(), &clash_manager::proxy_state_updated);
    QTest::mouseClick(vidoz(window())->findChild<QWidget *>(QStringLiteral("group_normal")), Qt::LeftButton);
    // The state was already stopped before the click, so the test waits for a signal whose last
    // value is stopped rather than polling the state.
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().at(0).toInt() == PROXY_STOPPED, wait_ms);
    QCOMPARE(state_of(window()), int(PROXY_STOPPED));
    QTRY_VERIFY_WITH_TIMEOUT(clash_manager::instance()->is_settled(), wait_ms);
    QVERIFY2(log.text().contains(logged), qPrintable(log.text()));
    QVERIFY(desktop_proxy_mode(env) != QStringLiteral("manual"));
    // Connecting can be tried again once the program is there.
    QVERIFY(restore_core());
    connect_and_disconnect();
}

void tst_fault_core::core_crashes_while_connected()
{
    QVERIFY(connect_core(window()));
    // The client stores the running core's pid under clash_pid; that pid is what gets sent the
    // crash signal.
    const qint64 pid = app_settings()->value(QStringLiteral("clash_pid")).toLongLong();
    QVERIFY(pid > 0);
    QCOMPARE(desktop_proxy_mode(env), QStringLiteral("manual"));
    // SIGSEGV makes the core end as a crash would, without the client asking it to stop.
    QCOMPARE(::kill(pid_t(pid), SIGSEGV), 0);
    QTRY_COMPARE_WITH_TIMEOUT(state_of(window()), int(PROXY_STOPPED), wait_ms);
    QTRY_COMPARE_WITH_TIMEOUT(desktop_proxy_mode(env), QStringLiteral("none"), wait_ms);
    // A crashed core must not leave its pid behind; a missing key reads as the default 0.
    QCOMPARE(app_settings()->value(QStringLiteral("clash_pid"), 0).toLongLong(), 0);
    connect_and_disconnect();
}

void tst_fault_core::core_ignores_sigterm()
{
    QVERIFY(QFile::remove(core_program()));
    // Puts the stubborn core at the same path, built from the sandbox program, so the client
    // starts it as usual.
    QVERIFY(install_stubborn_core(QFileInfo(core_program()).path(), sandbox_core_process::program()));
    QVERIFY(connect_core(window()));
    const qint64 pid = app_settings()->value(QStringLiteral("clash_pid")).toLongLong();
    QVERIFY(pid > 0);
    int beats = 0;
    QTimer beat;
    connect(&beat, &QTimer::timeout, &beat, [&beats] { ++beats; });
    beat.start(50);
    QTest::mouseClick(vidoz(window())->findChild<QWidget *>(QStringLiteral("group_connected")),
                      Qt::LeftButton);
    // Read straight after the click with no wait: stopping is asynchronous, and the core is still
    // running at this point.
    QCOMPARE(state_of(window()), int(PROXY_STOPPING));
    QTRY_COMPARE_WITH_TIMEOUT(state_of(window()), int(PROXY_STOPPED), wait_ms);
    // The core ignores SIGTERM, yet it is gone once the state is stopped, so the manager must have
    // ended it another way.
    QVERIFY(!platform::process_exists(pid));
    QTRY_COMPARE_WITH_TIMEOUT(desktop_proxy_mode(env), QStringLiteral("none"), wait_ms);
    // The window's loop turned all through the 1.5 s bound.
    QVERIFY2(beats >= 10, qPrintable(QString::number(beats)));
    QVERIFY(restore_core());
    connect_and_disconnect();
}

void tst_fault_core::core_port_in_use()
{
    QTcpServer squatter;
    // Holds the loopback HTTP port the core is configured to use, before the connect click.
    QVERIFY(squatter.listen(QHostAddress::LocalHost, quint16(client.http_port)));
    log_reader log(window());
    QSignalSpy states(clash_manager::instance(), &clash_manager::proxy_state_updated);
    QTest::mouseClick(vidoz(window())->findChild<QWidget *>(QStringLiteral("group_normal")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().at(0).toInt() == PROXY_STOPPED, wait_ms);
    QTRY_VERIFY_WITH_TIMEOUT(clash_manager::instance()->is_settled(), wait_ms);
    QVERIFY(desktop_proxy_mode(env) != QStringLiteral("manual"));
    // The user can tell why: the log names the port that was taken.
    QVERIFY2(log.text().contains(QString::number(client.http_port)), qPrintable(log.text()));
    // The other program keeps its port.
    QVERIFY(squatter.isListening());
    // A probe that reaches the squatter shows the port still belongs to it and not to a core.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(client.http_port));
    QVERIFY(squatter.waitForNewConnection(wait_ms));
    // Frees the port so the final connect can bind it.
    squatter.close();
    connect_and_disconnect();
}

int main(int argc, char *argv[])
{
    // Local objects are destroyed in reverse order, so env outlives both the application and the
    // test object.
    test_env env;
    TervanApplication app(argc, argv);
    tst_fault_core test(env);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fault_core.moc"
