#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Whether a process with this id exists now (it may belong to another user).
bool process_exists(std::int64_t pid);

// Absolute path of the program image the process runs; empty when the process is gone or hidden.
std::string process_image_path(std::int64_t pid);

// Ends the process at once (SIGKILL / TerminateProcess). True when the request was accepted.
bool kill_process(std::int64_t pid);

} // namespace platform
