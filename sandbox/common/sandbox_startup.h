#pragma once

#include <string>

class guarded_server;

// Start-up pieces both stand-ins use: reading addresses and numbers from their options, binding
// their HTTP server and naming the port they got (port 0 picks a free one, so a test can start
// them without guessing a free port first).
namespace sandbox_startup {

// localhost, ::1 and 127.0.0.0/8.
bool is_loopback_host(const std::string &host);

// "HOST:PORT" or "[V6]:PORT"; ":PORT" gives an empty host. The port lies in min_port..65535.
bool parse_address(const std::string &text, int min_port, std::string *host, int *port, std::string *error);

// A plain decimal in min..max.
bool parse_number(const std::string &text, long long min, long long max, long long *out);

// Binds the server; returns the port it got, or -1 with the reason in error.
int bind(guarded_server &server, const std::string &host, int port, std::string *error);

// "127.0.0.1:8080", "[::1]:8080".
std::string address_text(const std::string &host, int port);

} // namespace sandbox_startup
