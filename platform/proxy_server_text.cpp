/*
 * Picks one proxy endpoint from an HTTP and a SOCKS port, the HTTP port first, and formats it as
 * the per-connection server text.
 */
#include "platform/proxy_server_text.h"

namespace platform {

proxy_endpoint choose_proxy_endpoint(const std::string &host, int port, int socks_port)
{
    proxy_endpoint endpoint;
    if (port >= 1) {
        endpoint.kind = proxy_endpoint::http;
        endpoint.port = port;
    } else if (socks_port >= 1) {
        endpoint.kind = proxy_endpoint::socks;
        endpoint.port = socks_port;
    } else {
        // With neither port above 0, kind stays none and host stays empty.
        return endpoint;
    }
    endpoint.host = host;
    return endpoint;
}

std::string proxy_server_text(const std::string &host, int port, int socks_port)
{
    const proxy_endpoint endpoint = choose_proxy_endpoint(host, port, socks_port);
    switch (endpoint.kind) {
    case proxy_endpoint::http:
        return endpoint.host + ":" + std::to_string(endpoint.port);
    case proxy_endpoint::socks:
        return "socks5://" + endpoint.host + ":" + std::to_string(endpoint.port);
    // none falls through to the empty string.
    case proxy_endpoint::none:
        break;
    }
    return {};
}

} // namespace platform
