#include "app/TervanApplication.h"

#include "api/api_service.h"
#include "app/KySplashWindow.h"
#include "base/app_names.h"
#include "base/read_text_file.h"
#include "platform/sys_proxy.h"
#include "ui/MainWindow.h"

#include <QSystemTrayIcon>

TervanApplication::TervanApplication(int &argc, char *argv[])
    : SingleApplication(
        argc, argv, true,
        SingleApplication::PerUser | SingleApplication::IgnoreVersion | SingleApplication::IgnorePath, 1000)
{
    setOrganizationName(app_names::organization());
    setApplicationName(app_names::application());
    tray_icon = new QSystemTrayIcon();
    setStyleSheet(read_text_file(QStringLiteral(":/qss/ui.qss")));
    setQuitOnLastWindowClosed(false);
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

int TervanApplication::run()
{
    // An earlier run may have died while connected and left the system proxy pointing at its core.
    platform::reset_sys_proxy();
    KySplashWindow splash;
    splash.show();
    api_service::get_config();
    return exec();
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
