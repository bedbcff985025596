#pragma once

#include <string>

namespace platform {

// Name of the logged-on user, UTF-8: the system's own answer first, then the environment
// ("USERNAME" on Windows, "USER" then "USERNAME" elsewhere). Empty when nothing is known.
std::string current_user_name();

} // namespace platform
