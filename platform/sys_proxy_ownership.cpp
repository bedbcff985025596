/*
 * Parses proxy server texts into host and port pairs, decides whether they name a loopback proxy
 * on the recorded port, and builds bypass lists that include the local machine.
 * parse_proxy_servers splits the text into tokens and hands each to parse_entry. servers_are_ours
 * then checks the resulting pairs through is_loopback_host. The functions share no state, and the
 * bypass list is a function-local static built on first use.
 */
#include "platform/sys_proxy_ownership.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

bool is_ipv4_loopback(const std::string &host)
{
    // Four decimal parts of at most three digits, the first 127.
    int parts = 0;
    size_t start = 0;
    // The loop runs while start <= size, so a trailing dot yields an empty last part and fails.
    // After the last part, end is size, so start becomes size + 1 and the loop stops.
    while (start <= host.size()) {
        const size_t end = std::min(host.find('.', start), host.size());
        const std::string part = host.substr(start, end - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int value = std::atoi(part.c_str());
        if (value > 255 || (parts == 0 && value != 127))
            return false;
        ++parts;
        start = end + 1;
    }
    return parts == 4;
}

// Returns 0 for anything unreadable: empty, more than five characters, a non-digit, or a value
// above 65535, so "99999" gives 0.
int parse_port(const std::string &text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int port = std::atoi(text.c_str());
    return port <= 65535 ? port : 0;
}

proxy_server_entry parse_entry(std::string entry)
{
    const size_t scheme_end = entry.find("://");
    if (scheme_end != std::string::npos) {
        entry.erase(0, scheme_end + 3);
    } else {
        const size_t equals = entry.find('=');
        if (equals != std::string::npos)
            entry.erase(0, equals + 1);
    }
    while (!entry.empty() && entry.back() == '/')
        entry.pop_back();
    proxy_server_entry server;
    // "[::1]:7890", "::1" (no port), "host:port", "host port".
    if (!entry.empty() && entry.front() == '[') {
        const size_t close = entry.find(']');
        if (close == std::string::npos)
            return { entry, 0 };
        server.host = entry.substr(1, close - 1);
        if (close + 1 < entry.size() && (entry[close + 1] == ':' || entry[close + 1] == ' '))
            server.port = parse_port(entry.substr(close + 2));
        return server;
    }
    size_t separator = entry.find(' ');
    // A colon is the separator only when it is the only one, so a bare "::1" stays a host with
    // port 0.
    if (separator == std::string::npos && std::count(entry.begin(), entry.end(), ':') == 1)
        separator = entry.find(':');
    if (separator == std::string::npos)
        return { entry, 0 };
    server.host = entry.substr(0, separator);
    server.port = parse_port(entry.substr(separator + 1));
    return server;
}

} // namespace

bool is_loopback_host(const std::string &host)
{
    return host == "localhost" || host == "::1" || host == "[::1]" || is_ipv4_loopback(host);
}

bool servers_are_ours(const std::vector<proxy_server_entry> &servers, int port)
{
    if (port < 1)
        return false;
    bool any = false;
    for (const proxy_server_entry &server : servers) {
        if (server.host.empty())
            continue;
        // One server that is not loopback or has the wrong port makes the whole setting someone
        // else's, even if the others match.
        if (!is_loopback_host(server.host) || server.port != port)
            return false;
        any = true;
    }
    return any;
}

std::vector<proxy_server_entry> parse_proxy_servers(const std::string &text)
{
    // Tokens split at ';' and white space; a token of digits alone is the port of the one before
    // it (KDE's "http://host 8080").
    std::vector<std::string> tokens;
    std::string token;
    const auto flush = [&tokens, &token] {
        if (token.empty())
            return;
        if (!tokens.empty() && token.find_first_not_of("0123456789") == std::string::npos)
            tokens.back() += " " + token;
        else
            tokens.push_back(token);
        token.clear();
    };
    for (const char c : text) {
        if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n')
            flush();
        else
            token += c;
    }
    flush();
    std::vector<proxy_server_entry> servers;
    for (const std::string &entry : tokens)
        servers.push_back(parse_entry(entry));
    return servers;
}

const std::vector<std::string> &local_bypass_entries()
{
    static const std::vector<std::string> entries { "localhost", "127.0.0.0/8", "::1" };
    return entries;
}

std::vector<std::string> merged_bypass(const std::vector<std::string> &existing)
{
    std::vector<std::string> merged = existing;
    for (const std::string &entry : local_bypass_entries()) {
        // The linear search keeps existing entries in their order and adds no second copy of a
        // local entry.
        if (std::find(merged.begin(), merged.end(), entry) == merged.end())
            merged.push_back(entry);
    }
    return merged;
}

} // namespace platform
