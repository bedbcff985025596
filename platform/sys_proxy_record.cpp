/*
 * Keeps the port of the proxy setting this program applied, cached in an atomic and read from or
 * written to a store through callbacks the program installs. set_sys_proxy_record clears the cache
 * so the next read asks the new store.
 */
#include "platform/sys_proxy_record.h"

#include "platform/proxy_server_text.h"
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
    // A missing load callback or an out-of-range answer counts as 0, which is then cached, so the
    // store is read only once.
    port = load ? load() : 0;
    if (port < 0 || port > 65535)
        port = 0;
    known_port.store(port);
    return port;
}

void record_sys_proxy(const std::string &host, int port, int socks_port)
{
    const proxy_endpoint endpoint = choose_proxy_endpoint(host, port, socks_port);
    if (endpoint.kind != proxy_endpoint::none)
        record_proxy_port(endpoint.port);
}

void record_proxy_port(int port)
{
    // The store holds it already (each write is a settings sync with its file flushes).
    if (known_port.exchange(port) == port)
        return;
    if (const sys_proxy_port_save save = store_save.load())
        save(port);
}

} // namespace platform
