#include "platform/sys_proxy_record.h"

#include "platform/sys_proxy.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<sys_proxy_port_load> store_load { nullptr };
std::atomic<sys_proxy_port_save> store_save { nullptr };
// -1 until known.
std::atomic<int> known_port { -1 };

} // namespace

void set_sys_proxy_record(sys_proxy_port_load load, sys_proxy_port_save save)
{
    store_load.store(load);
    store_save.store(save);
    known_port.store(-1);
}

int recorded_proxy_port()
{
    int port = known_port.load();
    if (port >= 0)
        return port;
    const sys_proxy_port_load load = store_load.load();
    port = load ? load() : 0;
    if (port < 0 || port > 65535)
        port = 0;
    known_port.store(port);
    return port;
}

void record_proxy_port(int port)
{
    known_port.store(port);
    if (const sys_proxy_port_save save = store_save.load())
        save(port);
}

} // namespace platform
