/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes on a non-blocking self-pipe whose read end the event
 * loop watches. The handler stores the signal number and writes one byte. take_quit_request drains
 * the pipe and reports the last stored signal. install runs once per process.
 */
#include "platform/quit_requests.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {

// Both ends stay -1 until install succeeds; the handler writes to index 1, the event loop reads
// index 0.
int pipe_fds[2] = { -1, -1 };
std::atomic<int> last_request { 0 };

void on_signal(int signal)
{
    // write may change errno, and the interrupted code may be reading errno, so it is restored.
    const int saved_errno = errno;
    last_request.store(signal);
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a pending request; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(pipe_fds[1], &byte, 1);
    errno = saved_errno;
}

bool install()
{
    // Non-blocking matters on both ends: the handler never blocks on a full pipe, and the drain
    // loop in take_quit_request stops when the pipe is empty.
    if (::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    struct sigaction action { };
    action.sa_handler = &on_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls elsewhere in the program carry on.
    action.sa_flags = SA_RESTART;
    for (const int signal : { SIGTERM, SIGINT, SIGHUP }) {
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    return true;
}

} // namespace

std::intptr_t install_quit_request_handlers()
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] { installed = install(); });
    return installed ? pipe_fds[0] : -1;
}

int take_quit_request()
{
    if (pipe_fds[0] < 0)
        return 0;
    unsigned char buffer[64];
    bool any = false;
    // Reads until the pipe is empty (read then fails with EAGAIN), so many signals collapse into
    // one request.
    while (::read(pipe_fds[0], buffer, sizeof buffer) > 0)
        any = true;
    return any ? last_request.load() : 0;
}

void quit_request_handled() { }

} // namespace platform
