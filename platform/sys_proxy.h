#pragma once
// Placeholder declarations until the system proxy layer is built.
#include <string>

namespace platform {
int reset_sys_proxy();
int apply_sys_proxy(const std::string &host, int port, int socks_port);
} // namespace platform
