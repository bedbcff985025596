// The client in a process of its own, for tst_fault_killed_client, with its core in the "clash"
// folder beside it as installed.
//   killed_client_peer connect CONFIG_FILE: connects and prints "running PID" with the core's id,
//       then waits to be killed.
//   killed_client_peer start: starts as the client does up to its main window and ends.
// Both print "primary: 1" or "primary: 0" first.

#include "app/TervanApplication.h"
#include "core/clash_manager.h"
#include "core/clash_types.h"
#include "storage/app_settings.h"

#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    const QByteArray mode = argv[1];
    TervanApplication app(argc, argv);
    std::printf("primary: %d\n", app.isPrimary() ? 1 : 0);
    std::fflush(stdout);
    // As run() begins; among other things it records the port of the proxy setting we apply.
    app.repair_left_overs();
    if (mode == "start") {
        app.open_main_window();
        return 0;
    }
    if (mode != "connect" || argc < 3)
        return 2;
    QFile config(QString::fromLocal8Bit(argv[2]));
    clash_manager *manager = clash_manager::instance();
    if (!config.open(QIODevice::ReadOnly) || !manager->update_clash_cfg(config.readAll()))
        return 3;
    QObject::connect(manager, &clash_manager::proxy_state_updated, &app, [](int state) {
        if (state == PROXY_RUNNING) {
            std::printf("running %lld\n", app_settings()->value(QStringLiteral("clash_pid")).toLongLong());
            std::fflush(stdout);
        }
    });
    manager->start_process();
    // Bounded: the test kills it long before.
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(4); });
    return app.exec();
}
