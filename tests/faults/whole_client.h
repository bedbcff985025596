#pragma once
// The whole client inside one test process, as a user meets it: the application object with its
// main window and pages, the sandbox service behind a fault relay, the sandbox core copied into a
// folder of its own, the desktop proxy setting in a GSettings keyfile. The fault matrix tests
// drive it through the window's own widgets.

#include "api/api_service.h"
#include "app/KySplashWindow.h"
#include "app/TervanApplication.h"
#include "core/clash_manager.h"
#include "core/clash_types.h"
#include "faults/fault_relay.h"
#include "model/app_data.h"
#include "support/loopback_ports.h"
#include "support/sandbox_core_files.h"
#include "support/sandbox_processes.h"
#include "support/test_env.h"
#include "ui/KyMainCommonMenu.h"
#include "ui/KyVidOzFragment.h"
#include "ui/MainWindow.h"
#include "ui/box_answerer.h"
#include "ui/connect_test_support.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace whole_client {

constexpr int wait_ms = 15000;

// The "mode" or another key of a group in the GSettings keyfile of this run.
inline QString desktop_proxy(const test_env &env, const QString &group, const QString &key)
{
    return env.gsettings_value(group, key);
}

inline QString desktop_proxy_mode(const test_env &env)
{
    return desktop_proxy(env, QStringLiteral("system/proxy"), QStringLiteral("mode"));
}

inline QWidget *login_page(MainWindow *window)
{
    return window->findChild<QWidget *>(QStringLiteral("fragment_login"));
}

inline bool logged_in_view(MainWindow *window)
{
    return window->findChild<KyMainCommonMenu *>()->isVisible() && !login_page(window)->isVisible();
}

inline bool logged_out_view(MainWindow *window)
{
    return !window->findChild<KyMainCommonMenu *>()->isVisible() && login_page(window)->isVisible();
}

inline KyVidOzFragment *vidoz(MainWindow *window)
{
    return window->findChild<KyVidOzFragment *>();
}

// Clicks "获取验证码" on the login page and answers the box that reports the outcome; returns its text
// ("title: content"), empty when no box came within the wait.
inline QString request_sms_code(MainWindow *window, const QString &phone)
{
    QWidget *page = login_page(window);
    page->findChild<QLineEdit *>(QStringLiteral("input_phone_text"))->setText(phone);
    box_answerer answers;
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("button_getcode")), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !answers.seen.isEmpty(); }, wait_ms))
        return QString();
    return answers.texts().first();
}

// Phone login with the outbox code through the login page's widgets; true once the logged-in view shows.
inline bool log_in(MainWindow *window, const sandbox_service_process &service, const QString &phone)
{
    if (request_sms_code(window, phone).isEmpty())
        return false;
    const QString code = service.latest_code(QStringLiteral("sms"), phone);
    if (code.isEmpty())
        return false;
    QWidget *page = login_page(window);
    page->findChild<QLineEdit *>(QStringLiteral("input_code_text"))->setText(code);
    // "自动登录": the session is saved in the settings file.
    auto *auto_login = page->findChild<QAbstractButton *>(QStringLiteral("radio_auto_login"));
    if (!auto_login->isChecked())
        QTest::mouseClick(auto_login, Qt::LeftButton, {}, QPoint(6, auto_login->height() / 2));
    if (!auto_login->isChecked())
        return false;
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("button_login")), Qt::LeftButton);
    return QTest::qWaitFor([&] { return logged_in_view(window); }, wait_ms)
        && QTest::qWaitFor([] { return app_data::instance().lines.cur_line() != nullptr; }, wait_ms)
        && QTest::qWaitFor([] { return QFile::exists(clash_manager::instance()->config_file()); }, wait_ms);
}

// One click on the acceleration page's connect area; true once the core runs with the proxy set.
inline bool connect_core(MainWindow *window)
{
    KyVidOzFragment *page = vidoz(window);
    QTest::mouseClick(page->findChild<QWidget *>(QStringLiteral("group_normal")), Qt::LeftButton);
    return QTest::qWaitFor([&] { return page->proxy_state() == PROXY_RUNNING; }, wait_ms);
}

// The sandbox service behind a relay that can fault, and the sandbox core in its own folder; the
// client's API base is the relay.
class rig {
public:
    test_env &env;
    sandbox_service_process service;
    fault_relay relay;
    QTemporaryDir core_root;
    reserved_loopback_ports ports;
    int http_port = 0;

    explicit rig(test_env &environment)
        : env(environment)
    {
    }

    bool start()
    {
        http_port = ports.take();
        const int socks_port = ports.take();
        const int controller_port = ports.take();
        if (!http_port || !socks_port || !controller_port || !core_root.isValid()
            || !install_sandbox_core(core_dir()))
            return false;
        clash_manager::instance()->set_core_dir(core_dir());
        if (!service.start(
                sandbox_service_process::core_port_options(http_port, socks_port, controller_port)))
            return false;
        if (!relay.start(service.port()))
            return false;
        // The service names its own address as API base in the configuration; the relay stays
        // the base because the list learnt from the service is tried after the built-in one.
        app_data::instance().config.set_default_api_urls({ relay.base_url() });
        return true;
    }

    QString core_dir() const { return core_root.filePath(QStringLiteral("clash")); }
};

} // namespace whole_client
