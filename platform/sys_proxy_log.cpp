/*
 * Sends the system proxy code's log lines to a sink the program installs, or to standard error
 * when none is set.
 */
#include "platform/sys_proxy_log.h"

#include "platform/sys_proxy.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

std::atomic<sys_proxy_log_sink> log_sink { nullptr };

} // namespace

void set_sys_proxy_log(sys_proxy_log_sink sink)
{
    log_sink.store(sink);
}

void sys_proxy_write_log(const std::string &line)
{
    if (const sys_proxy_log_sink sink = log_sink.load()) {
        sink(line);
        return;
    }
    // With no sink set, each line goes to stderr with a newline added.
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace platform
