#include "app/core_wiring.h"

#include "api/vpn_service.h"
#include "core/clash_manager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace core_wiring {

void connect_subscription_to_core()
{
    vpn_service *service = vpn_service::instance();
    QObject::connect(service, &vpn_service::clash_cfg_downloaded, service,
                     [service](const QByteArray &bytes) {
                         if (clash_manager::instance()->update_clash_cfg(bytes))
                             service->clash_cfg_accepted();
                     });
}

void quit_when_core_settled()
{
    if (!clash_manager::exists()) {
        QCoreApplication::quit();
        return;
    }
    clash_manager *manager = clash_manager::instance();
    manager->stop_process(true);
    if (manager->is_settled()) {
        QCoreApplication::quit();
        return;
    }
    auto *once = new QObject(manager);
    QObject::connect(manager, &clash_manager::settled, once, [once] {
        once->deleteLater();
        QCoreApplication::quit();
    });
}

void settle_core_before_exit()
{
    if (!clash_manager::exists())
        return;
    clash_manager *manager = clash_manager::instance();
    manager->stop_process(true);
    if (manager->is_settled())
        return;
    QEventLoop loop;
    QObject::connect(manager, &clash_manager::settled, &loop, &QEventLoop::quit);
    // The kill bound ends the core; this only guards against a system proxy call that never returns.
    QTimer::singleShot(manager->stop_timeout() + 10000, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace core_wiring
