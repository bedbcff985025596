#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Finding and ending the running copies of one program that belong to the current user, e.g. proxy
// cores left behind by an earlier run of the client that was killed before it could stop them.
//
// A process counts only when both hold:
//   - its program image is exactly `program_path` (after resolving the path: symlinks on Unix, the
//     full long path without case on Windows); a Linux image replaced on disk since it started
//     still counts ("PATH (deleted)");
//   - it runs as the current user (Linux: real and effective uid both ours, read from
//     /proc/PID/status; Windows: the token's user SID equals ours).
// Processes of other users and of other programs are never signalled. Each process is checked
// again right before it is signalled, so a process id reused in between is left alone.

// Ids of the matching processes, in no particular order; this process itself is never listed.
std::vector<std::int64_t> find_own_processes(const std::string &program_path);

struct ended_process {
    std::int64_t pid = 0;
    enum outcome_t {
        graceful, // ended after the polite request (SIGTERM; WM_CLOSE to its windows on Windows)
        forced, // did not end within the grace period, killed (SIGKILL / TerminateProcess)
        still_running // could not be ended (kill refused, or still alive after the kill bound)
    } outcome
        = still_running;
};

// Ends every matching process except `spare_pid` (e.g. a core this process started itself): asks
// each to end, waits up to `grace_ms` for all of them together, then kills the rest and waits a
// further bounded moment (at most 2 s) for them to go. On Windows a process without a window cannot
// be asked, so it is killed without waiting. Blocks the calling thread for at most grace_ms + 2 s.
std::vector<ended_process> end_own_processes(const std::string &program_path, int grace_ms,
                                             std::int64_t spare_pid = 0);

// Kills `pid` at once (SIGKILL / TerminateProcess) when it is one of the matching processes, e.g.
// the core whose id an earlier run recorded; any other process, also one that reused that id, is
// left alone. True when the kill was sent.
bool kill_own_process(std::int64_t pid, const std::string &program_path);

} // namespace platform
