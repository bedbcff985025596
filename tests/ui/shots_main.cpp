// Pictures of the main window: the logged-out view, the logged-in view on each page, the settings
// drop-down open, and the log window with lines. The data is what the sandbox service hands out.
#include "base/program_log.h"
#include "connect_fixture.h"
#include "core/clash_manager.h"
#include "core/clash_types.h"
#include "model/app_data.h"
#include "sandbox/service/service_catalogue.h"
#include "screenshots.h"
#include "ui/KyMainCommonMenu.h"
#include "ui/KyShopFragment.h"
#include "ui/KyWidget.h"
#include "ui/MainWindow.h"
#include "ui/build_info.h"
#include "ui/log_text_dialog.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QToolButton>

namespace {

// The sandbox service's plans as its shop reply carries them.
QJsonArray sandbox_plans()
{
    QJsonArray plans;
    for (const service_catalogue::plan &each : service_catalogue::plans()) {
        const QJsonObject content { { QStringLiteral("class_expire"), QString::number(each.days) },
                                    { QStringLiteral("fake_price"),
                                      QString::number(each.fake_price_cents / 100.0, 'f', 2) },
                                    { QStringLiteral("info"), each.info } };
        plans.append(QJsonObject {
            { QStringLiteral("id"), each.id },
            { QStringLiteral("name"), each.name },
            { QStringLiteral("price"), QString::number(each.price_cents / 100.0, 'f', 2) },
            { QStringLiteral("type"), each.type },
            { QStringLiteral("is_top"), each.is_top },
            { QStringLiteral("content"),
              QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact)) },
        });
    }
    return plans;
}

void sandbox_data()
{
    app_data &data = app_data::instance();
    data.notice.content
        = QStringLiteral("欢迎使用Tervan加速！本地沙盒服务中的线路、套餐和支付均为演示数据。");
    data.config.website = QStringLiteral("http://127.0.0.1:18880/");
    user_data &user = data.user;
    user.id = 10001;
    user.vip_level = 4;
    user.class_expire
        = QDateTime::currentDateTime().addDays(30).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    user.transfer_enable = 200LL * 1024 * 1024 * 1024;
    load_sandbox_lines();
    data.shop_info.init_data(sandbox_plans());
}

MainWindow *logged_out()
{
    sandbox_data();
    return new MainWindow(nullptr);
}

MainWindow *logged_in(int page)
{
    sandbox_data();
    auto *window = new MainWindow(nullptr);
    window->show_account_view(MainWindow::logged_in_view);
    window->findChild<KyMainCommonMenu *>()->select_tab(page, true);
    window->findChild<KyShopFragment *>()->on_shop_data_updated();
    return window;
}

void connect_state(int state)
{
    emit clash_manager::instance()->proxy_state_updated(state);
}

// The log window as it looks after a connect: the lines are written through the program log and
// taken by a main window's own log collection, whose log window is the picture.
QWidget *log_window()
{
    take_pending_log(); // what earlier windows logged
    MainWindow *window = logged_out();
    const QStringList lines = {
        QStringLiteral("start_process"),
        QStringLiteral("process_changed now: Starting"),
        QStringLiteral("process_changed now: Running"),
        QStringLiteral("set_sys_proxy_finished: 127.0.0.1:7890"),
    };
    for (const QString &line : lines)
        write_log(LOG_INFO, QStringLiteral("CLASH"), line);
    write_log(LOG_INFO, QStringLiteral("CLASH_CORE"),
              QStringLiteral("time=\"2026-12-13T01:00:00Z\" level=info msg=\"HTTP proxy listening at: "
                             "127.0.0.1:7890\""));
    window->collect_pending_log();
    write_log(LOG_INFO, QStringLiteral("Ky"), build_info::about_text());
    window->collect_pending_log();
    // Opened the user's way: ten clicks on the notice icon.
    auto *notice_icon = window->findChild<KyWidget *>(QStringLiteral("laba"));
    for (int i = 0; i < 10; ++i)
        emit notice_icon->clicked();
    // The tool deletes the picture's widget; its main window follows.
    log_text_dialog *dialog = window->log_window();
    QObject::connect(dialog, &QObject::destroyed, window, &QObject::deleteLater);
    return dialog;
}

const screenshot_registrar main_shots({
    { "main_logged_out", [] { return static_cast<QWidget *>(logged_out()); }, 300 },
    { "main_vidoz_disconnected",
      [] {
          connect_state(PROXY_STOPPED);
          return static_cast<QWidget *>(logged_in(0));
      },
      500 },
    { "main_vidoz_connected", [] { return static_cast<QWidget *>(logged_in(0)); }, 500,
      [](QWidget *) { connect_state(PROXY_RUNNING); } },
    { "main_shop",
      [] {
          connect_state(PROXY_STOPPED);
          return static_cast<QWidget *>(logged_in(1));
      },
      300 },
    { "main_settings_open", [] { return static_cast<QWidget *>(logged_in(0)); }, 200,
      [](QWidget *window) {
          QTest::mouseClick(window->findChild<QToolButton *>(QStringLiteral("button_settings")),
                            Qt::LeftButton);
      } },
    { "main_log_window", log_window, 100 },
});

} // namespace
