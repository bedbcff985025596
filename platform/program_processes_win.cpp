/*
 * Finds running processes whose image path matches a given program and whose token user equals
 * this process's, and ends them. open_own_copies walks a process snapshot, opens each candidate
 * and keeps only those is_own_copy accepts, holding their handles open so that every later wait or
 * termination acts on the process that was checked. end_own_processes first posts WM_CLOSE to
 * every match's windows, then waits for all of them against one shared grace deadline. It
 * terminates whatever still runs and waits a bounded time for those to exit. kill_own_process does
 * the same check and termination for a single id.
 */
#include "platform/program_processes.h"

#include <memory>
#include <string>
#include <vector>
#include <windows.h>
// After windows.h: the Toolhelp header relies on the types it declares.
#include <tlhelp32.h>

namespace platform {

namespace {

// Upper bound on waiting, after TerminateProcess, to see the processes exit; any still running
// past it keep the still_running outcome.
constexpr DWORD kill_wait_ms = 2000;

// Two passes: the first call with a null buffer returns the needed count, the second fills the
// buffer; a conversion failure (length 0) yields an empty string.
std::wstring to_utf16(const std::string &text)
{
    if (text.empty())
        return {};
    const int length
        = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], length);
    return out;
}

// Full, long form of a path, so "C:\PROGRA~1\x.exe" and "c:\program files\x.exe" compare equal
// (case is ignored when comparing).
std::wstring normalised_path(const std::wstring &path)
{
    std::wstring full(32768, L'\0');
    // On success the length excludes the terminator; when the buffer is too small the required
    // size is returned instead, hence the >= check, and the input is used unchanged.
    DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (length == 0 || length >= full.size())
        return path;
    full.resize(length);
    std::wstring long_form(32768, L'\0');
    // This fails when the path does not exist on disk, and then the full but short-named form is
    // returned.
    length = GetLongPathNameW(full.c_str(), &long_form[0], static_cast<DWORD>(long_form.size()));
    if (length == 0 || length >= long_form.size())
        return full;
    long_form.resize(length);
    return long_form;
}

bool same_path(const std::wstring &a, const std::wstring &b)
{
    // Ordinal comparison with case ignored (TRUE); lengths are passed explicitly, so no locale
    // rules apply.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE)
        == CSTR_EQUAL;
}

struct handle_closer {
    void operator()(HANDLE handle) const
    {
        // Both values mean no handle: OpenProcess reports failure as null,
        // CreateToolhelp32Snapshot as INVALID_HANDLE_VALUE.
        if (handle && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};
using unique_handle = std::unique_ptr<void, handle_closer>;

// The user SID of a process's token, copied out; empty on failure.
std::vector<unsigned char> token_user_sid(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    unique_handle token_guard(token);
    DWORD size = 0;
    // This first call is expected to fail and only report the buffer size TokenUser needs.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.data());
    if (!IsValidSid(user->User.Sid))
        return {};
    const DWORD sid_size = GetLengthSid(user->User.Sid);
    // The SID points into buffer, so it is copied out to outlive it.
    std::vector<unsigned char> sid(sid_size);
    if (!CopySid(sid_size, sid.data(), user->User.Sid))
        return {};
    return sid;
}

// Checked through an open handle: the handle keeps the process object, and so its id, from being
// reused, so what is checked here is what a later wait or TerminateProcess acts on.
bool is_own_copy(HANDLE process, const std::wstring &program, const std::vector<unsigned char> &our_sid)
{
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process, 0, &image[0], &size))
        return false;
    image.resize(size);
    if (!same_path(normalised_path(image), program))
        return false;
    std::vector<unsigned char> sid = token_user_sid(process);
    // Two failed lookups (both empty) never count as a match.
    return !sid.empty() && !our_sid.empty()
        && EqualSid(sid.data(), const_cast<unsigned char *>(our_sid.data()));
}

struct match {
    std::int64_t pid = 0;
    unique_handle process;
};

// spare_pid is skipped as well; callers pass 0 to spare none, since id 0 is skipped anyway.
std::vector<match> open_own_copies(const std::string &program_path, std::int64_t spare_pid)
{
    std::vector<match> found;
    const std::wstring program = normalised_path(to_utf16(program_path));
    const std::vector<unsigned char> our_sid = token_user_sid(GetCurrentProcess());
    // Without a path or our SID nothing can be proved ours, so nothing is returned.
    if (program.empty() || our_sid.empty())
        return found;
    unique_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        const DWORD pid = entry.th32ProcessID;
        if (pid == 0 || pid == self || static_cast<std::int64_t>(pid) == spare_pid)
            continue;
        HANDLE process
            = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (!process)
            continue; // another user's process, or one that just ended
        unique_handle guard(process);
        if (is_own_copy(process, program, our_sid))
            found.push_back({ static_cast<std::int64_t>(pid), std::move(guard) });
    }
    return found;
}

struct close_request {
    DWORD pid;
    int posted;
};

BOOL CALLBACK post_close(HWND window, LPARAM parameter)
{
    auto *request = reinterpret_cast<close_request *>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == request->pid && PostMessageW(window, WM_CLOSE, 0, 0))
        ++request->posted;
    // TRUE keeps the enumeration going, so every top-level window of the process gets the message.
    return TRUE;
}

// The polite request Windows has: WM_CLOSE to each of the process's top-level windows. A console
// program without a window cannot be asked; false then.
bool ask_to_close(std::int64_t pid)
{
    close_request request { static_cast<DWORD>(pid), 0 };
    EnumWindows(&post_close, reinterpret_cast<LPARAM>(&request));
    return request.posted > 0;
}

bool wait_ended(HANDLE process, ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    // A deadline already passed gives a zero wait, which just polls whether the process has ended.
    const DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    return WaitForSingleObject(process, wait) == WAIT_OBJECT_0;
}

} // namespace

std::vector<std::int64_t> find_own_processes(const std::string &program_path)
{
    std::vector<std::int64_t> ids;
    for (const match &m : open_own_copies(program_path, 0))
        ids.push_back(m.pid);
    return ids;
}

std::vector<ended_process> end_own_processes(const std::string &program_path, int grace_ms,
                                             std::int64_t spare_pid)
{
    std::vector<match> matches = open_own_copies(program_path, spare_pid);
    std::vector<ended_process> ended(matches.size());
    std::vector<bool> asked(matches.size());
    for (size_t i = 0; i < matches.size(); ++i) {
        ended[i].pid = matches[i].pid;
        asked[i] = ask_to_close(matches[i].pid);
    }
    // The grace period starts once all requests are posted and is shared: with grace_ms 3000 and
    // three processes the waits total about 3 s, not 9. A negative grace counts as 0.
    const ULONGLONG grace_deadline = GetTickCount64() + static_cast<ULONGLONG>(grace_ms > 0 ? grace_ms : 0);
    for (size_t i = 0; i < matches.size(); ++i) {
        // Processes that could not be asked are not waited on here and go straight to termination.
        if (asked[i] && wait_ended(matches[i].process.get(), grace_deadline))
            ended[i].outcome = ended_process::graceful;
    }
    bool killed_any = false;
    for (size_t i = 0; i < matches.size(); ++i) {
        if (ended[i].outcome == ended_process::still_running)
            killed_any = TerminateProcess(matches[i].process.get(), 1) != 0 || killed_any;
    }
    // When no termination succeeded, the second wait is skipped and those processes keep
    // still_running.
    if (killed_any) {
        const ULONGLONG kill_deadline = GetTickCount64() + kill_wait_ms;
        for (size_t i = 0; i < matches.size(); ++i) {
            if (ended[i].outcome == ended_process::still_running
                && wait_ended(matches[i].process.get(), kill_deadline))
                ended[i].outcome = ended_process::forced;
        }
    }
    return ended;
}

bool kill_own_process(std::int64_t pid, const std::string &program_path)
{
    // The id must fit a DWORD and must not be this process.
    if (pid <= 0 || pid > static_cast<std::int64_t>(MAXDWORD)
        || static_cast<DWORD>(pid) == GetCurrentProcessId())
        return false;
    const std::wstring program = normalised_path(to_utf16(program_path));
    const std::vector<unsigned char> our_sid = token_user_sid(GetCurrentProcess());
    if (program.empty() || our_sid.empty())
        return false;
    // Checked and ended through one handle, so a process that reused the id cannot be hit.
    unique_handle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    return process && is_own_copy(process.get(), program, our_sid) && TerminateProcess(process.get(), 1) != 0;
}

} // namespace platform
