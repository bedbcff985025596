#pragma once

#include "sandbox/core/core_log.h"

#include <optional>
#include <string>
#include <vector>

enum class tunnel_mode { rule, global, direct };

// Case-insensitive, as the real core reads both the file and PATCH /configs.
bool parse_tunnel_mode(const std::string &text, tunnel_mode *out);
const char *tunnel_mode_name(tunnel_mode mode);

struct proxy_entry {
    std::string name;
    std::string type; // the core's display name: "Shadowsocks", "Vmess", ...
    bool udp = false;
};

struct proxy_group_entry {
    std::string name;
    std::string type; // "Selector", "URLTest", "Fallback" or "LoadBalance"
    std::vector<std::string> members;
};

// What this stand-in takes from config.yaml. Everything is validated while parsing, so the
// rest of the program can trust names and ports.
struct core_config {
    int port = 0;
    int socks_port = 0;
    int mixed_port = 0;
    int redir_port = 0;
    int tproxy_port = 0;
    bool allow_lan = false;
    bool ipv6 = false;
    std::string bind_address = "*";
    tunnel_mode mode = tunnel_mode::rule;
    core_log::level log_level = core_log::level::info;
    std::optional<std::string> external_controller; // absent: no REST controller
    std::string secret;
    std::vector<std::string> authentication;
    std::vector<proxy_entry> proxies;
    std::vector<proxy_group_entry> groups;
    std::vector<std::string> rules;
};

// Parses the text of config.yaml; on failure returns nothing and sets *error to a one-line reason.
std::optional<core_config> parse_core_config(const std::string &text, std::string *error);
