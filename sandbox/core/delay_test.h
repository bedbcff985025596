#pragma once

#include <string>

// The core's delay test for one proxy: a HEAD request to a URL through the stand-in's own relay.
// The stand-in cannot reach real lines; a target off loopback is replaced by the fallback URL (its
// own controller), so the figure measures the local relay and no test leaves the machine.
struct delay_result {
    enum class outcome { measured, timeout, failed };
    outcome result = outcome::failed;
    int delay_ms = 0;
};

// relay_port: the stand-in's HTTP (or mixed) listener, 0 to connect directly.
delay_result run_delay_test(const std::string &url, const std::string &fallback_url, int timeout_ms,
                            int relay_port);
