#include "app/TervanApplication.h"

#include "api/api_service.h"
#include "api/config_service.h"
#include "app/KySplashWindow.h"
#include "app/core_folder.h"
#include "app/core_wiring.h"
#include "base/app_names.h"
#include "base/read_text_file.h"
#include "core/when_core_settled.h"
#include "platform/sys_proxy.h"
#include "storage/app_settings.h"
#include "storage/sys_proxy_port_record.h"
#include "ui/MainWindow.h"
#include "ui/picture_loader.h"

#include <QPointer>
#include <QSystemTrayIcon>

TervanApplication::TervanApplication(int &argc, char *argv[])
    : SingleApplication(
        argc, argv, true,
        SingleApplication::PerUser | SingleApplication::IgnoreVersion | SingleApplication::IgnorePath, 1000)
{
    setOrganizationName(app_names::organization());
    setApplicationName(app_names::application());
    tray_icon = new QSystemTrayIcon();
    // Before the first style sheet: its pictures are chosen as the pages' own are.
    use_plain_pictures_below_twin_ratio();
    setStyleSheet(read_text_file(QStringLiteral(":/qss/ui.qss")));
    setQuitOnLastWindowClosed(false);
    core_wiring::connect_subscription_to_core();
}

TervanApplication::~TervanApplication()
{
    // Both were created without parent; they must go before the QApplication part does.
    delete main_window;
    delete tray_icon;
}

TervanApplication *TervanApplication::instance()
{
    return qobject_cast<TervanApplication *>(QCoreApplication::instance());
}

void TervanApplication::repair_left_overs()
{
    // The port of the proxy setting we apply is kept in the settings, so that the repair below
    // and every later clear touch only our own setting, never a proxy the user set.
    platform::set_sys_proxy_record(&load_sys_proxy_port, &save_sys_proxy_port);
    // An earlier run may have died while connected and left the system proxy pointing at its core.
    platform::reset_sys_proxy();
}

int TervanApplication::run()
{
    repair_left_overs();
    // Installed for all users, the core's folder beside the client is not the user's to write in.
    core_folder::use_writable_folder();
    // Asked first: the request travels while the splash is built and shown; its answer is handled
    // only once the event loop runs, after the splash is connected to it.
    api_service::get_config();
    // The splash goes as soon as the main window is up; kept until the loop ends, its window and
    // animation would hold memory for the whole run. Queued, so the splash finishes its own slot first.
    QPointer<KySplashWindow> splash = new KySplashWindow();
    connect(config_service::instance(), &config_service::config_updated, splash, &QObject::deleteLater,
            Qt::QueuedConnection);
    splash->show();
    const int status = exec();
    delete splash.data();
    // The proxy must never be left pointing at a core that is gone.
    core_wiring::settle_core_before_exit();
    // The settings object is never destroyed, so a save still deferred would be lost at exit.
    app_settings()->sync();
    return status;
}

void TervanApplication::quit_orderly()
{
    quit_when_core_settled();
}

void TervanApplication::open_main_window()
{
    if (!main_window) {
        main_window = new MainWindow(tray_icon);
        // The main window lives in the widget layer, which cannot see the single-instance base.
        connect(this, &SingleApplication::receivedMessage, main_window, &MainWindow::show_normal);
    }
    main_window->show();
}
