#include "platform/program_processes.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int kill_wait_ms = 2000;

std::string resolved_path(const std::string &path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

// Real and effective uid from /proc/PID/status. The owner of /proc/PID itself is not used: a
// process that changed its credentials is not dumpable, and its /proc entries then belong to root.
bool owned_by_us(std::int64_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 4, "Uid:") != 0)
            continue;
        std::istringstream fields(line.substr(4));
        long long real = -1;
        long long effective = -1;
        if (!(fields >> real >> effective))
            return false;
        return real == static_cast<long long>(::getuid()) && effective == static_cast<long long>(::geteuid());
    }
    return false;
}

// A zombie has no image any more, so an ended process that was not reaped yet no longer matches.
bool runs_program(std::int64_t pid, const std::string &program)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return false;
    const std::string image(target, static_cast<size_t>(length));
    return image == program || image == program + " (deleted)";
}

bool is_own_copy(std::int64_t pid, const std::string &program)
{
    // The image first: one readlink rules out nearly every process, where the owner check reads and
    // parses a status file; a connection waits for this scan.
    return pid != ::getpid() && runs_program(pid, program) && owned_by_us(pid);
}

// A process file descriptor pins the process: once it is open, a check of /proc/PID that still
// passes is about this very process, and a signal sent through it can never reach a process that
// reused the id later. -1 where the kernel has no pidfd.
int open_pidfd(std::int64_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

struct target {
    std::int64_t pid = 0;
    int pidfd = -1;
    bool gone = false;
    ended_process::outcome_t outcome = ended_process::still_running;
};

bool send_signal(target &t, int signal, const std::string &program)
{
#ifdef SYS_pidfd_send_signal
    if (t.pidfd >= 0) {
        if (!is_own_copy(t.pid, program))
            return false;
        return ::syscall(SYS_pidfd_send_signal, t.pidfd, signal, nullptr, 0) == 0;
    }
#endif
    // Without a pidfd the check and the signal are two steps; the window is as small as it gets.
    return is_own_copy(t.pid, program) && ::kill(static_cast<pid_t>(t.pid), signal) == 0;
}

bool has_ended(const target &t, const std::string &program)
{
    if (t.pidfd >= 0) {
        pollfd entry { t.pidfd, POLLIN, 0 };
        return ::poll(&entry, 1, 0) > 0;
    }
    return !is_own_copy(t.pid, program);
}

// Polls until every target has ended or the time is up; marks the ended ones with `outcome`.
void wait_for_end(std::vector<target> &targets, int wait_ms, ended_process::outcome_t outcome,
                  const std::string &program)
{
    const auto deadline = clock_type::now() + std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0);
    for (;;) {
        bool all_gone = true;
        for (target &t : targets) {
            if (!t.gone && has_ended(t, program)) {
                t.gone = true;
                t.outcome = outcome;
            }
            all_gone = all_gone && t.gone;
        }
        if (all_gone || clock_type::now() >= deadline)
            return;
        ::usleep(20000);
    }
}

} // namespace

std::vector<std::int64_t> find_own_processes(const std::string &program_path)
{
    std::vector<std::int64_t> found;
    const std::string program = resolved_path(program_path);
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        if (pid <= 0 || pid > INT_MAX || !end || *end != '\0')
            continue;
        if (is_own_copy(pid, program))
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

std::vector<ended_process> end_own_processes(const std::string &program_path, int grace_ms,
                                             std::int64_t spare_pid)
{
    const std::string program = resolved_path(program_path);
    std::vector<target> targets;
    for (const std::int64_t pid : find_own_processes(program)) {
        if (pid == spare_pid)
            continue;
        target t;
        t.pid = pid;
        t.pidfd = open_pidfd(pid);
        // Asked politely first: the core then closes its listeners and saves its selections. A
        // refused request means the process ended or changed hands since it was found.
        if (send_signal(t, SIGTERM, program))
            targets.push_back(t);
        else if (t.pidfd >= 0)
            ::close(t.pidfd);
    }
    wait_for_end(targets, grace_ms, ended_process::graceful, program);
    bool killed_any = false;
    for (target &t : targets) {
        if (!t.gone)
            killed_any = send_signal(t, SIGKILL, program) || killed_any;
    }
    if (killed_any)
        wait_for_end(targets, kill_wait_ms, ended_process::forced, program);

    std::vector<ended_process> ended;
    for (const target &t : targets) {
        if (t.pidfd >= 0)
            ::close(t.pidfd);
        ended.push_back({ t.pid, t.outcome });
    }
    return ended;
}

bool kill_own_process(std::int64_t pid, const std::string &program_path)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    target t;
    t.pid = pid;
    t.pidfd = open_pidfd(pid);
    const bool sent = send_signal(t, SIGKILL, resolved_path(program_path));
    if (t.pidfd >= 0)
        ::close(t.pidfd);
    return sent;
}

} // namespace platform
