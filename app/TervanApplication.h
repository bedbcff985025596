#pragma once

#include "app/SingleApplication.h"

class MainWindow;
class QSystemTrayIcon;

// The application object: one primary instance per user, the tray icon, the application style sheet,
// and the start-up sequence that opens the main window once the service configuration has arrived.
class TervanApplication : public SingleApplication {
    Q_OBJECT
public:
    TervanApplication(int &argc, char *argv[]);
    ~TervanApplication() override;

    // Start-up sequence; returns the event loop's exit status.
    int run();

    // The first step of run(): what an earlier run killed while connected left behind (the system
    // proxy pointing at its core) is put right. The core itself is ended by the core manager.
    void repair_left_overs();

    // The one way to end the program ("退出", end of session): stops the core, waits until the
    // system proxy is cleared, then ends the event loop.
    void quit_orderly();

    // Creates the main window (once) and shows it.
    void open_main_window();

    // The running application object, or null when the process has another kind of application.
    static TervanApplication *instance();

    QSystemTrayIcon *tray_icon = nullptr;
    MainWindow *main_window = nullptr;
};
