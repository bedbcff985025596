#pragma once

#include <string>

namespace platform {

// Which single server the system proxy points at for a core listening on these ports. The HTTP
// port wins when both are set; with neither set there is nothing to point at.
struct proxy_endpoint {
    enum kind_t { none, http, socks } kind = none;
    std::string host;
    int port = 0;
};

proxy_endpoint choose_proxy_endpoint(const std::string &host, int port, int socks_port);

// The server text of the per-connection setting: "host:port", or "socks5://host:port" when only
// the SOCKS port is set; empty when neither port is above 0.
std::string proxy_server_text(const std::string &host, int port, int socks_port);

} // namespace platform
