#pragma once

#include "sandbox/core/core_config.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

// State shared by the controller's threads and the data plane. The ports are set before the
// controller starts and never change afterwards; the mode can change at any time.
struct core_runtime {
    std::atomic<tunnel_mode> mode { tunnel_mode::rule };
    int port = 0; // as actually listening, 0 when off
    int socks_port = 0;
    int mixed_port = 0;
    bool ipv6 = false;
    std::string bind_address = "*";

    // Ends the controller's long-lived streams on shutdown.
    void request_stop()
    {
        {
            std::lock_guard<std::mutex> guard(stop_lock);
            stopping = true;
        }
        stop_signal.notify_all();
    }

    // Sleeps until the given time; false when a stop was requested meanwhile.
    bool sleep_until(std::chrono::steady_clock::time_point when)
    {
        std::unique_lock<std::mutex> guard(stop_lock);
        return !stop_signal.wait_until(guard, when, [this] { return stopping; });
    }

private:
    std::mutex stop_lock;
    std::condition_variable stop_signal;
    bool stopping = false;
};
