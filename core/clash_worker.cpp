#include "core/clash_worker.h"

#include "core/clash_manager.h"
#include "platform/sys_proxy.h"

void clash_worker::set_sys_proxy()
{
    // The manager's ports are atomics, so this thread never reads the JSON object the GUI thread
    // replaces.
    const clash_manager *manager = clash_manager::instance();
    platform::apply_sys_proxy("127.0.0.1", manager->core_port(), manager->core_socks_port());
    emit set_sys_proxy_finished();
}

void clash_worker::clear_sys_proxy()
{
    platform::reset_sys_proxy();
    emit clear_sys_proxy_finished();
}
