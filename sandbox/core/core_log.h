#pragma once

#include <string>

// Log lines on standard output in the real core's format:
//   time="2026-01-02T03:04:05Z" level=info msg="..."
// Safe from any thread; every line is flushed at once because the client reads a pipe.
namespace core_log {

enum class level { debug = 0, info = 1, warning = 2, error = 3, fatal = 4, silent = 5 };

// Accepts the configuration's names (debug, info, warning, error, silent), case-insensitively.
bool parse_level(const std::string &text, level *out);
const char *level_name(level lv);

void set_threshold(level lv);
level threshold();

// Fatal lines are written whatever the threshold is.
void write(level lv, const std::string &message);

inline void debug(const std::string &m)
{
    write(level::debug, m);
}
inline void info(const std::string &m)
{
    write(level::info, m);
}
inline void warning(const std::string &m)
{
    write(level::warning, m);
}
inline void error(const std::string &m)
{
    write(level::error, m);
}
inline void fatal(const std::string &m)
{
    write(level::fatal, m);
}

} // namespace core_log
