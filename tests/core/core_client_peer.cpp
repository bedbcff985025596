// A client without windows, run as a separate process by tst_core_lifecycle: it connects the way
// the client does (the downloaded configuration handed to the core manager, the core started, the
// system proxy set by the worker) and ends the way the client does on SIGTERM, SIGINT and SIGHUP
// (the orderly quit, then the settings synced). Arguments: CORE_DIR DOWNLOADED_CONFIG. Prints
// "running CORE_PID" once connected and "stopped" when a start fails; the program log goes to
// standard output as in the client.
#include "app/core_wiring.h"
#include "app/quit_signal_watcher.h"
#include "base/app_names.h"
#include "core/clash_manager.h"
#include "core/clash_types.h"
#include "core/when_core_settled.h"
#include "platform/sys_proxy.h"
#include "storage/app_settings.h"
#include "storage/sys_proxy_port_record.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    QCoreApplication::setOrganizationName(app_names::organization());
    QCoreApplication::setApplicationName(app_names::application());
    quit_signal_watcher quit_signals;
    if (!quit_signals.is_active())
        return 4;
    QObject::connect(&quit_signals, &quit_signal_watcher::quit_requested, &app,
                     [] { quit_when_core_settled(); });
    platform::set_sys_proxy_record(&load_sys_proxy_port, &save_sys_proxy_port);
    platform::reset_sys_proxy();

    clash_manager *manager = clash_manager::instance();
    manager->set_core_dir(QString::fromLocal8Bit(argv[1]));
    QFile downloaded(QString::fromLocal8Bit(argv[2]));
    if (!downloaded.open(QIODevice::ReadOnly) || !manager->update_clash_cfg(downloaded.readAll()))
        return 6;
    const QProcess *core = manager->findChild<QProcess *>();
    QObject::connect(manager, &clash_manager::proxy_state_updated, &app, [core](int state) {
        if (state == PROXY_RUNNING)
            std::printf("running %lld\n", static_cast<long long>(core->processId()));
        else if (state == PROXY_STOPPED)
            std::printf("stopped\n");
        std::fflush(stdout);
    });
    manager->start_process();
    const int status = app.exec();
    core_wiring::settle_core_before_exit();
    app_settings()->sync();
    return status;
}
