/*
 * Linux versions of the process checks, built on kill and the /proc/PID/exe link.
 */
#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

bool valid_pid(std::int64_t pid)
{
    return pid > 0 && pid <= INT_MAX;
}

} // namespace

bool process_exists(std::int64_t pid)
{
    if (!valid_pid(pid))
        return false;
    // Signal 0 only tests whether the process exists; EPERM means it is there but belongs to
    // another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string process_image_path(std::int64_t pid)
{
    if (!valid_pid(pid))
        return {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    return std::string(target, static_cast<size_t>(length));
}

bool kill_process(std::int64_t pid)
{
    return valid_pid(pid) && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

} // namespace platform
