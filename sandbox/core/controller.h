#pragma once

#include "sandbox/core/core_runtime.h"
#include "sandbox/core/proxy_registry.h"
#include "sandbox/core/traffic_meter.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class guarded_server;

// The REST external controller, as the real core answers it: JSON replies with a trailing
// newline, {"message":...} for errors, 204 without a body for changes.
class controller {
public:
    controller(core_runtime &runtime, proxy_registry &registry, traffic_meter &meter, std::string secret);
    ~controller();

    controller(const controller &) = delete;
    controller &operator=(const controller &) = delete;

    // Binds the "external-controller" address and serves on a thread of its own. Returns false
    // after logging when the address is unusable, or not on loopback without allow_lan.
    bool start(const std::string &address, bool allow_lan);
    void stop();

private:
    void add_routes();

    core_runtime &runtime;
    proxy_registry &registry;
    traffic_meter &meter;
    std::string secret;
    std::string own_url; // "http://127.0.0.1:PORT", the delay test's loopback target
    std::atomic<int> traffic_streams { 0 };
    std::unique_ptr<guarded_server> server;
    std::thread thread;
};
