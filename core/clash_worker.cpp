#include "core/clash_worker.h"

#include "platform/sys_proxy.h"

void clash_worker::set_sys_proxy(int port, int socks_port)
{
    platform::apply_sys_proxy("127.0.0.1", port, socks_port);
    emit set_sys_proxy_finished();
}

void clash_worker::clear_sys_proxy()
{
    platform::reset_sys_proxy();
    emit clear_sys_proxy_finished();
}
