#include "app/TervanApplication.h"
#include "app/command_line.h"
#include "app/high_dpi.h"
#include "app/quit_signal_watcher.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    const int answered = answer_command_line(argc, argv);
    if (answered >= 0)
        return answered;
    enable_high_dpi_scaling();
    // The client draws no OpenGL; on X the GLX integration would load Mesa (tens of megabytes and
    // a slower first window) for nothing. An explicit choice in the environment still wins.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    TervanApplication app(argc, argv);
    if (app.isSecondaryInstance()) {
        // The wake-up word the primary answers by restoring its main window; the secondary ends
        // whether or not it got through.
        app.sendToPrimary(QByteArrayLiteral("445501"), 100);
        app.exit(0);
        return 0;
    }
    // SIGTERM, SIGINT and SIGHUP (a desktop log-out) end the program the orderly way.
    quit_signal_watcher quit_signals;
    QObject::connect(&quit_signals, &quit_signal_watcher::quit_requested, &app,
                     &TervanApplication::quit_orderly);
    return app.run();
}
