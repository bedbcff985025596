#pragma once

#include "sandbox/core/traffic_meter.h"

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The data plane: HTTP proxy, SOCKS5 and mixed listeners on loopback. Every accepted
// connection is relayed directly to the destination it asks for, and its bytes are counted.
// Runs on the io_context's thread only.
class relay_server {
public:
    enum class kind { http, socks, mixed };

    struct options {
        std::chrono::milliseconds handshake_timeout { 10000 };
        std::chrono::milliseconds connect_timeout { 10000 };
        size_t max_sessions = 1024;
    };

    // route_note adds to each connection's log line what the configured mode would have done.
    relay_server(asio::io_context &io, traffic_meter &meter, options opts,
                 std::function<std::string()> route_note);
    ~relay_server();

    relay_server(const relay_server &) = delete;
    relay_server &operator=(const relay_server &) = delete;

    // Listens on 127.0.0.1:port; returns the port, or 0 after logging why it could not.
    int listen(kind k, int port);

    // Closes the listeners and every open connection.
    void close();

    struct shared_state;

private:
    void accept_next(size_t listener);

    asio::io_context &io;
    std::shared_ptr<shared_state> state;
    struct listener {
        kind k;
        std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
        std::unique_ptr<asio::steady_timer> retry;
    };
    std::vector<listener> listeners;
};
