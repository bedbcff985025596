#include "app/core_wiring.h"

#include "api/vpn_service.h"
#include "core/clash_manager.h"
#include "core/when_core_settled.h"
#include "platform/sys_proxy.h"
#include "storage/app_settings.h"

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

void settle_core_before_exit()
{
    // After the orderly quit there is nothing left to stop.
    if (!clash_manager::exists() || clash_manager::instance()->is_settled())
        return;
    QEventLoop loop;
    bool settled = false;
    when_core_settled(&loop, [&loop, &settled] {
        settled = true;
        loop.quit();
    });
    if (settled)
        return;
    // The kill bound ends the core; this only guards against a system proxy call that never returns.
    QTimer::singleShot(clash_manager::instance()->stop_timeout() + 10000, &loop, &QEventLoop::quit);
    loop.exec();
}

void end_with_session()
{
    if (clash_manager::exists())
        clash_manager::instance()->end_now();
    platform::reset_sys_proxy();
    app_settings()->sync();
}

} // namespace core_wiring
