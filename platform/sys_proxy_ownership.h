#pragma once

#include <string>
#include <vector>

namespace platform {

// Telling the system proxy setting this program applied (a loopback host on the port it recorded)
// from one the user made, and keeping the user's own bypass entries. Pure functions, the same on
// every system.

struct proxy_server_entry {
    std::string host;
    int port = 0;
};

// "localhost", any 127.0.0.0/8 address, "::1" (bracketed or not).
bool is_loopback_host(const std::string &host);

// Whether a manual setting naming these servers is ours: at least one server, and every server a
// loopback host on `port`. Entries with an empty host are unset protocols and do not count. Never
// true for a port below 1 (nothing recorded).
bool servers_are_ours(const std::vector<proxy_server_entry> &servers, int port);

// The servers of a proxy server text as WinINet and KDE keep it: entries separated by ';' or white
// space, each "host:port", "scheme=host:port", "scheme://host:port" or KDE's "scheme://host port";
// IPv6 hosts in brackets. An entry without a readable port has port 0.
std::vector<proxy_server_entry> parse_proxy_servers(const std::string &text);

// The bypass entries the core needs: the local machine by name and by both loopback addresses.
const std::vector<std::string> &local_bypass_entries();

// `existing` in its order, followed by each of local_bypass_entries() it lacks.
std::vector<std::string> merged_bypass(const std::vector<std::string> &existing);

} // namespace platform
