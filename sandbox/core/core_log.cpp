/*
 * Writes log lines to standard output, filtered by a process-wide threshold. write drops lines
 * below the threshold, builds the whole line first from a local timestamp and an escaped message,
 * and only then takes a mutex, so lines from different threads never interleave. The threshold is
 * atomic, so it can be changed from any thread while others are logging.
 */
#include "sandbox/core/core_log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace core_log {
namespace {

// Stored as an int so it can be atomic; levels compare by their enum numbers.
std::atomic<int> current_threshold { static_cast<int>(level::info) };
// Held only around the write and flush of one finished line.
std::mutex output_lock;

// Whole seconds and "Z" for UTC, as the real core's logger prints them.
std::string rfc3339_now()
{
    const std::time_t secs = std::time(nullptr);
    std::tm local {};
    localtime_r(&secs, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    if (local.tm_gmtoff == 0)
        return std::string(stamp) + "Z";
    // strftime's %z gives +hhmm; RFC 3339 wants +hh:mm.
    char zone[8];
    std::strftime(zone, sizeof zone, "%z", &local);
    // For an offset of +0530, strftime gives "+0530", which is reassembled as "+05", ":" and "30".
    return std::string(stamp) + std::string(zone, 3) + ":" + std::string(zone + 3, 2);
}

// The message is quoted, so quotes, backslashes and control characters are escaped; a peer's
// bytes can never forge a second log line.
std::string quoted(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Other control bytes and DEL become \x followed by two hex digits, so byte 0x01
            // prints as \x01; bytes from 0x80 up pass through unchanged.
            if (c < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace

bool parse_level(const std::string &text, level *out)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // fatal is not listed, so a configuration cannot set the threshold to fatal.
    static const struct {
        const char *name;
        level lv;
    } names[] = { { "debug", level::debug },
                  { "info", level::info },
                  { "warning", level::warning },
                  { "error", level::error },
                  { "silent", level::silent } };
    for (const auto &n : names) {
        if (lower == n.name) {
            *out = n.lv;
            return true;
        }
    }
    return false;
}

const char *level_name(level lv)
{
    switch (lv) {
    case level::debug:
        return "debug";
    case level::info:
        return "info";
    case level::warning:
        return "warning";
    case level::error:
        return "error";
    case level::fatal:
        return "fatal";
    case level::silent:
        return "silent";
    }
    return "info";
}

void set_threshold(level lv)
{
    current_threshold = static_cast<int>(lv);
}

level threshold()
{
    return static_cast<level>(current_threshold.load());
}

void write(level lv, const std::string &message)
{
    // With threshold warning (2), info (1) is dropped and error (3) kept; silent (5) drops every
    // level except fatal.
    if (lv != level::fatal && static_cast<int>(lv) < current_threshold.load())
        return;
    const std::string line
        = "time=\"" + rfc3339_now() + "\" level=" + level_name(lv) + " msg=" + quoted(message) + "\n";
    std::lock_guard<std::mutex> guard(output_lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace core_log
