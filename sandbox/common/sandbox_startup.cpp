/*
 * Turns option text into a host and port or a bounded number, tells whether a host is a loopback
 * address, binds a guarded_server and prints host:port with IPv6 brackets.
 */
#include "sandbox/common/sandbox_startup.h"

#include "sandbox/common/guarded_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>

namespace sandbox_startup {

bool is_loopback_host(const std::string &host)
{
    if (host == "localhost" || host == "::1")
        return true;
    in_addr v4 {};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Digits only, so signs, spaces and empty text fail, and at most 18 digits keeps strtoll clear of
// overflow; 080 gives 80.
bool parse_number(const std::string &text, long long min, long long max, long long *out)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < min || value > max)
        return false;
    *out = value;
    return true;
}

// A leading bracket takes the host up to the closing bracket, which must be followed by a colon;
// otherwise exactly one colon is allowed, so an unbracketed IPv6 address fails. [::1]:8080 gives
// ::1 and 8080.
bool parse_address(const std::string &text, int min_port, std::string *host, int *port, std::string *error)
{
    std::string h;
    std::string p;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            *error = "expected HOST:PORT, got \"" + text + "\"";
            return false;
        }
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) {
            *error = "expected HOST:PORT, got \"" + text + "\"";
            return false;
        }
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
    }
    long long value = 0;
    if (!parse_number(p, min_port, 65535, &value)) {
        *error = "bad port in \"" + text + "\"";
        return false;
    }
    *host = h;
    *port = int(value);
    return true;
}

int bind(guarded_server &server, const std::string &host, int port, std::string *error)
{
    std::string reason;
    // localhost is replaced because open() accepts only numeric hosts.
    const int bound = server.open(host == "localhost" ? "127.0.0.1" : host, port, &reason);
    // A bound port of 0 also counts as failure.
    if (bound <= 0)
        *error = "cannot listen on " + address_text(host, port) + ": " + reason;
    return bound;
}

std::string address_text(const std::string &host, int port)
{
    // Hosts containing a colon get brackets, so ::1 with 8080 gives [::1]:8080.
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace sandbox_startup
