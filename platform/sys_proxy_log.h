#pragma once
// Internal to the system proxy code of this folder.
#include <string>

namespace platform {

void sys_proxy_write_log(const std::string &line);

} // namespace platform
