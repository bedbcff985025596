#pragma once

#include <string>

namespace platform {

// Makes the system proxy direct. Returns the result of the last system call (non-zero is success
// on Windows; 0 success, -1 failure elsewhere); no caller needs it.
int reset_sys_proxy();

// Points the system proxy at host:port (or socks5 at host:socks_port when port is below 1), with
// "localhost" bypassed. With both ports below 1 nothing is touched and 0 is returned.
int apply_sys_proxy(const std::string &host, int port, int socks_port);

// Where the system proxy code writes its few log lines (the platform layer knows no program
// log). The sink may be called from any thread; null restores the default, standard error.
using sys_proxy_log_sink = void (*)(const std::string &line);
void set_sys_proxy_log(sys_proxy_log_sink sink);

} // namespace platform
