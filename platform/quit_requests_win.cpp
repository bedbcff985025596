#include "platform/quit_requests.h"

#include <atomic>
#include <mutex>
#include <windows.h>

namespace platform {

namespace {

// Log-off and shut-down give a console handler about five seconds before the process is ended.
constexpr DWORD orderly_end_wait_ms = 4500;

HANDLE request_event = nullptr;
HANDLE handled_event = nullptr;
std::atomic<int> last_request { 0 };

BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        last_request.store(static_cast<int>(event));
        SetEvent(request_event);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends as soon as this returns, so it waits here for the orderly end.
        last_request.store(static_cast<int>(event));
        SetEvent(request_event);
        WaitForSingleObject(handled_event, orderly_end_wait_ms);
        return TRUE;
    default:
        return FALSE;
    }
}

bool install()
{
    // Manual reset: the request stays visible until take_quit_request() clears it.
    request_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    handled_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return request_event && handled_event && SetConsoleCtrlHandler(&on_console_event, TRUE);
}

} // namespace

std::intptr_t install_quit_request_handlers()
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] { installed = install(); });
    return installed ? reinterpret_cast<std::intptr_t>(request_event) : -1;
}

int take_quit_request()
{
    if (!request_event || WaitForSingleObject(request_event, 0) != WAIT_OBJECT_0)
        return 0;
    ResetEvent(request_event);
    return last_request.load();
}

void quit_request_handled()
{
    if (handled_event)
        SetEvent(handled_event);
}

} // namespace platform
