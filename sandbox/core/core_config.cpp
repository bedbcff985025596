/*
 * Turns the text of config.yaml into a core_config, or into a one-line error message. Every reader
 * helper reports a problem by calling fail, which throws config_error; parse_core_config catches
 * it along with yaml-cpp's own exceptions and turns either into *error and an empty result, so no
 * partly read configuration is returned. Absent or null keys fall back to defaults, while keys of
 * the wrong shape are errors. Proxies are read before groups into one shared name set, and group
 * members are checked only after both lists are complete, so a group may name a group defined
 * later in the file.
 */
#include "sandbox/core/core_config.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <yaml-cpp/yaml.h>

namespace {

// Takes the string by value and lowercases the copy; the cast to unsigned char keeps std::tolower
// defined for bytes above 0x7f.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Thrown by fail and caught only in parse_core_config; keeping it apart from yaml-cpp's exceptions
// lets the message pass through unchanged.
struct config_error {
    std::string what;
};

[[noreturn]] void fail(const std::string &what)
{
    throw config_error { what };
}

// Used for values that must be text; a map or list under key is reported with the key's name
// instead of being left to yaml-cpp.
std::string scalar_text(const YAML::Node &node, const std::string &key)
{
    if (!node.IsScalar())
        fail("'" + key + "' must be a text");
    return node.Scalar();
}

// A missing or null key means the port is off (0). The value is read as long long so that
// out-of-range numbers such as 70000 or -1 reach the range check instead of failing conversion,
// and both cases report the same message.
int read_port(const YAML::Node &root, const char *key)
{
    const YAML::Node node = root[key];
    if (!node || node.IsNull())
        return 0;
    long long value = 0;
    if (!node.IsScalar() || !YAML::convert<long long>::decode(node, value) || value < 0 || value > 65535)
        fail(std::string("'") + key + "' must be a port number from 0 to 65535");
    return static_cast<int>(value);
}

// Absent or null yields fallback; otherwise the scalar must be a value yaml-cpp's bool conversion
// accepts, or parsing stops.
bool read_bool(const YAML::Node &root, const char *key, bool fallback)
{
    const YAML::Node node = root[key];
    if (!node || node.IsNull())
        return fallback;
    bool value = false;
    if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value))
        fail(std::string("'") + key + "' must be true or false");
    return value;
}

// Null is treated like absent, so "key:" with no value gives fallback rather than an empty string.
std::string read_text(const YAML::Node &root, const char *key, const std::string &fallback)
{
    const YAML::Node node = root[key];
    if (!node || node.IsNull())
        return fallback;
    return scalar_text(node, key);
}

// Absent or null gives an empty list; each item must be a scalar, and the error names the list's
// key, not the item's position.
std::vector<std::string> read_text_list(const YAML::Node &root, const char *key)
{
    std::vector<std::string> out;
    const YAML::Node node = root[key];
    if (!node || node.IsNull())
        return out;
    if (!node.IsSequence())
        fail(std::string("'") + key + "' must be a list");
    for (const auto &item : node)
        out.push_back(scalar_text(item, key));
    return out;
}

// Maps the type word in the file to the display name stored in proxy_entry::type; a word not
// listed here rejects the proxy. The map is built once, on first use.
const std::map<std::string, std::string> &proxy_type_names()
{
    static const std::map<std::string, std::string> names = {
        { "ss", "Shadowsocks" }, { "ssr", "ShadowsocksR" }, { "vmess", "Vmess" },   { "socks5", "Socks5" },
        { "http", "Http" },      { "snell", "Snell" },      { "trojan", "Trojan" },
    };
    return names;
}

// Same role for groups: keys are the file's group types, values the names stored in
// proxy_group_entry::type.
const std::map<std::string, std::string> &group_type_names()
{
    static const std::map<std::string, std::string> names = {
        { "select", "Selector" },
        { "url-test", "URLTest" },
        { "fallback", "Fallback" },
        { "load-balance", "LoadBalance" },
    };
    return names;
}

// These names are reserved: no proxy or group may take them, though groups may still list DIRECT
// and REJECT as members.
bool is_builtin_name(const std::string &name)
{
    return name == "DIRECT" || name == "REJECT" || name == "GLOBAL";
}

// Adds each proxy name to names, which read_groups then extends, so a proxy and a group can never
// share a name.
void read_proxies(const YAML::Node &root, core_config &cfg, std::set<std::string> &names)
{
    const YAML::Node list = root["proxies"];
    if (!list || list.IsNull())
        return;
    if (!list.IsSequence())
        fail("'proxies' must be a list");
    int index = 0;
    for (const auto &item : list) {
        // Positions count from 0 and identify the entry in messages until its name is known.
        const std::string where = "proxy " + std::to_string(index++);
        if (!item.IsMap())
            fail(where + ": must be a map");
        proxy_entry proxy;
        proxy.name = read_text(item, "name", "");
        if (proxy.name.empty())
            fail(where + ": missing name");
        const std::string type = read_text(item, "type", "");
        const auto known = proxy_type_names().find(type);
        if (known == proxy_type_names().end())
            fail(where + ": unsupport proxy type: " + type);
        proxy.type = known->second;
        proxy.udp = read_bool(item, "udp", false);
        // Reserved and repeated names give the same message; insert's second is false when the
        // name was already in the set.
        if (is_builtin_name(proxy.name) || !names.insert(proxy.name).second)
            fail("proxy " + proxy.name + " is the duplicate name");
        cfg.proxies.push_back(std::move(proxy));
    }
}

void read_groups(const YAML::Node &root, core_config &cfg, std::set<std::string> &names)
{
    const YAML::Node list = root["proxy-groups"];
    if (!list || list.IsNull())
        return;
    if (!list.IsSequence())
        fail("'proxy-groups' must be a list");
    int index = 0;
    for (const auto &item : list) {
        const std::string where = "proxy group " + std::to_string(index++);
        if (!item.IsMap())
            fail(where + ": must be a map");
        proxy_group_entry group;
        group.name = read_text(item, "name", "");
        if (group.name.empty())
            fail(where + ": missing name");
        const std::string type = read_text(item, "type", "");
        const auto known = group_type_names().find(type);
        if (known == group_type_names().end())
            fail(where + ": unsupported group type: " + type);
        group.type = known->second;
        // Members are only collected here; whether they exist is checked in check_group_members
        // once every name is known.
        group.members = read_text_list(item, "proxies");
        if (group.members.empty())
            fail("proxy group " + group.name + ": 'proxies' missing");
        if (is_builtin_name(group.name) || !names.insert(group.name).second)
            fail("proxy group " + group.name + " is the duplicate name");
        cfg.groups.push_back(std::move(group));
    }
}

// Members must exist and groups must not contain themselves through other groups; a loop
// would make resolving the proxy in use recurse forever.
void check_group_members(const core_config &cfg, const std::set<std::string> &names)
{
    std::map<std::string, const proxy_group_entry *> groups;
    for (const auto &g : cfg.groups)
        groups[g.name] = &g;
    for (const auto &g : cfg.groups) {
        for (const auto &member : g.members) {
            if (member != "DIRECT" && member != "REJECT" && !names.count(member))
                fail("proxy group " + g.name + ": '" + member + "' not found");
        }
    }
    // Three-state depth-first search: a member still active is on the current path. For A listing
    // B and B listing A, visit(A) marks A active, descends into B, finds A active and fails naming
    // group B.
    enum { unvisited, active, done };
    std::map<std::string, int> state;
    std::function<void(const proxy_group_entry &)> visit = [&](const proxy_group_entry &g) {
        state[g.name] = active;
        for (const auto &member : g.members) {
            const auto found = groups.find(member);
            // Members that are proxies or DIRECT/REJECT end no path and need no visit.
            if (found == groups.end())
                continue;
            if (state[member] == active)
                fail("loop is detected in proxy group " + g.name);
            if (state[member] == unvisited)
                visit(*found->second);
        }
        state[g.name] = done;
    };
    // Starting from every unvisited group covers groups that no other group reaches; done groups
    // are skipped, so each is walked once.
    for (const auto &g : cfg.groups) {
        if (state[g.name] == unvisited)
            visit(g);
    }
}

} // namespace

bool parse_tunnel_mode(const std::string &text, tunnel_mode *out)
{
    // Case-insensitive: "Global" and "GLOBAL" both give tunnel_mode::global; on false, *out is
    // left untouched.
    const std::string l = lower(text);
    if (l == "rule")
        *out = tunnel_mode::rule;
    else if (l == "global")
        *out = tunnel_mode::global;
    else if (l == "direct")
        *out = tunnel_mode::direct;
    else
        return false;
    return true;
}

const char *tunnel_mode_name(tunnel_mode mode)
{
    switch (mode) {
    case tunnel_mode::global:
        return "global";
    case tunnel_mode::direct:
        return "direct";
    // rule breaks out of the switch so it shares the final return, which also answers any value
    // outside the enum.
    case tunnel_mode::rule:
        break;
    }
    return "rule";
}

std::optional<core_config> parse_core_config(const std::string &text, std::string *error)
{
    // Both config_error from fail and YAML::Exception from malformed text end in the catches below
    // with *error set.
    try {
        // Text made only of spaces, tabs and line breaks gets its own message instead of reaching
        // YAML::Load.
        if (text.find_first_not_of(" \t\r\n") == std::string::npos)
            fail("configuration file is empty");
        const YAML::Node root = YAML::Load(text);
        if (!root.IsMap())
            fail("top level must be a map");
        core_config cfg;
        cfg.port = read_port(root, "port");
        cfg.socks_port = read_port(root, "socks-port");
        cfg.mixed_port = read_port(root, "mixed-port");
        cfg.redir_port = read_port(root, "redir-port");
        cfg.tproxy_port = read_port(root, "tproxy-port");
        cfg.allow_lan = read_bool(root, "allow-lan", false);
        cfg.ipv6 = read_bool(root, "ipv6", false);
        cfg.bind_address = read_text(root, "bind-address", "*");
        const std::string mode = read_text(root, "mode", "rule");
        if (!parse_tunnel_mode(mode, &cfg.mode))
            fail("invalid mode: " + mode);
        const std::string level = read_text(root, "log-level", "info");
        if (!core_log::parse_level(level, &cfg.log_level))
            fail("invalid log-level: " + level);
        // An empty string here counts as no key: external_controller stays empty and no controller
        // is configured.
        if (root["external-controller"] && !root["external-controller"].IsNull()) {
            const std::string addr = scalar_text(root["external-controller"], "external-controller");
            if (!addr.empty())
                cfg.external_controller = addr;
        }
        cfg.secret = read_text(root, "secret", "");
        cfg.authentication = read_text_list(root, "authentication");
        std::set<std::string> names;
        // Order matters: groups are read after proxies into the same set, and membership and loops
        // are checked only after both.
        read_proxies(root, cfg, names);
        read_groups(root, cfg, names);
        check_group_members(cfg, names);
        cfg.rules = read_text_list(root, "rules");
        return cfg;
    } catch (const config_error &e) {
        *error = e.what;
    } catch (const YAML::Exception &e) {
        *error = e.what();
    }
    // Reached only after one of the catches has set *error.
    return std::nullopt;
}
