/*
 * Gets the logged-on user's name from Windows as UTF-16 and converts it to UTF-8, falling back to
 * the USERNAME environment variable.
 */
#include "platform/user_name.h"

#include <cstdlib>
#include <windows.h>

namespace platform {

namespace {

std::string to_utf8(const wchar_t *text, int length)
{
    // With an explicit length the converted text carries no terminating NUL, so no byte needs
    // removing afterwards.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

} // namespace

std::string current_user_name()
{
    wchar_t buffer[257]; // UNLEN + 1
    DWORD size = 257;
    if (GetUserNameW(buffer, &size) && size > 0)
        return to_utf8(buffer, static_cast<int>(size - 1)); // size counts the terminating NUL
    if (const char *value = std::getenv("USERNAME"))
        return value;
    return {};
}

} // namespace platform
