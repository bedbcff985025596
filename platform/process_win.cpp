/*
 * Windows versions of the process checks; each opens a handle with just the access it needs and
 * closes it before returning.
 */
#include "platform/process.h"

#include <windows.h>

namespace platform {

namespace {

HANDLE open_process(std::int64_t pid, DWORD access)
{
    // Process ids are DWORDs, so values outside 1..0xFFFFFFFF are refused before OpenProcess.
    if (pid <= 0 || pid > 0xFFFFFFFFLL)
        return nullptr;
    return OpenProcess(access, FALSE, static_cast<DWORD>(pid));
}

} // namespace

bool process_exists(std::int64_t pid)
{
    HANDLE process = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION);
    // Access denied means the process exists but this user cannot open it.
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
}

std::string process_image_path(std::int64_t pid)
{
    HANDLE process = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION);
    if (!process)
        return {};
    wchar_t path[32768];
    DWORD size = sizeof path / sizeof path[0];
    std::string out;
    // size goes in as the buffer's capacity in wide characters and comes back as the path's length
    // without the terminator. The first conversion only measures the bytes needed, and the second
    // fills the string, so it holds no trailing zero.
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        int bytes
            = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<size_t>(bytes > 0 ? bytes : 0));
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(size), out.data(), bytes, nullptr,
                                nullptr);
    }
    CloseHandle(process);
    return out;
}

bool kill_process(std::int64_t pid)
{
    HANDLE process = open_process(pid, PROCESS_TERMINATE);
    if (!process)
        return false;
    const bool ok = TerminateProcess(process, 1) != 0;
    CloseHandle(process);
    return ok;
}

} // namespace platform
