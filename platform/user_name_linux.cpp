/*
 * Takes the effective user's name from the password database, falling back to the USER then
 * USERNAME environment variables.
 */
#include "platform/user_name.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

std::string current_user_name()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 when there is no fixed limit, so 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd *result = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result
        && result->pw_name)
        return result->pw_name;
    for (const char *key : { "USER", "USERNAME" }) {
        if (const char *value = std::getenv(key))
            return value;
    }
    return {};
}

} // namespace platform
