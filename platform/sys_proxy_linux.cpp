#include "platform/proxy_server_text.h"
#include "platform/sys_proxy.h"
#include "platform/sys_proxy_log.h"
#include "platform/sys_proxy_ownership.h"
#include "platform/sys_proxy_record.h"

#include <cstdlib>
#include <fstream>
#include <gio/gio.h>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

// GNOME's proxy setting through GSettings, plus KDE's kioslaverc under a KDE session. Other
// desktops have no common setting; programs there read the environment, which a running session
// cannot change from outside.

namespace platform {

namespace {

constexpr const char *proxy_schema_id = "org.gnome.system.proxy";

// One caller at a time: the last call wins as a whole (mode and hosts together), and a reset
// decides whether the setting is ours and clears it in one step.
std::mutex settings_mutex;

// g_settings_new() aborts the process when the schema is not installed, so the schema is looked
// up first; without it there is no desktop proxy setting to write.
GSettingsSchema *lookup_proxy_schema()
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema
        = source ? g_settings_schema_source_lookup(source, proxy_schema_id, TRUE) : nullptr;
    if (!schema) {
        static std::once_flag logged;
        std::call_once(logged, [] {
            sys_proxy_write_log(
                "no desktop proxy setting: the GSettings schema org.gnome.system.proxy is not "
                "installed, the system proxy is left alone");
        });
    }
    return schema;
}

GSettings *child_settings(GSettingsSchema *parent_schema, GSettings *parent, const char *name)
{
    // g_settings_get_child() aborts on an unknown child too.
    gchar **children = g_settings_schema_list_children(parent_schema);
    bool found = false;
    for (gchar **child = children; child && *child && !found; ++child)
        found = g_strcmp0(*child, name) == 0;
    g_strfreev(children);
    return found ? g_settings_get_child(parent, name) : nullptr;
}

void set_host_port(GSettings *settings, const std::string &host, int port)
{
    if (!settings)
        return;
    g_settings_set_string(settings, "host", host.c_str());
    g_settings_set_int(settings, "port", port);
}

// The proxy settings object; empty when the schema is missing.
class gnome_proxy {
public:
    gnome_proxy()
        : schema(lookup_proxy_schema())
        , settings(schema ? g_settings_new_full(schema, nullptr, nullptr) : nullptr)
    {
    }
    ~gnome_proxy()
    {
        if (settings)
            g_object_unref(settings);
        if (schema)
            g_settings_schema_unref(schema);
    }
    gnome_proxy(const gnome_proxy &) = delete;
    gnome_proxy &operator=(const gnome_proxy &) = delete;

    GSettingsSchema *const schema;
    GSettings *const settings;
};

std::string get_string(GSettings *settings, const char *key)
{
    gchar *value = g_settings_get_string(settings, key);
    std::string out = value ? value : "";
    g_free(value);
    return out;
}

std::vector<std::string> get_strv(GSettings *settings, const char *key)
{
    std::vector<std::string> out;
    gchar **values = g_settings_get_strv(settings, key);
    for (gchar **value = values; value && *value; ++value)
        out.emplace_back(*value);
    g_strfreev(values);
    return out;
}

// The mode is "manual" and every server set is a loopback host on our port.
bool gnome_is_ours(const gnome_proxy &gnome, int port)
{
    if (get_string(gnome.settings, "mode") != "manual")
        return false;
    std::vector<proxy_server_entry> servers;
    for (const char *name : { "http", "https", "socks" }) {
        if (GSettings *child = child_settings(gnome.schema, gnome.settings, name)) {
            servers.push_back({ get_string(child, "host"), g_settings_get_int(child, "port") });
            g_object_unref(child);
        }
    }
    return servers_are_ours(servers, port);
}

int apply_gnome(const proxy_endpoint &endpoint)
{
    gnome_proxy gnome;
    if (!gnome.settings)
        return -1;
    // One change set instead of eight writes (each an fsync and a rename with the keyfile and dconf
    // backends); children made after g_settings_delay() share the parent's delayed backend.
    g_settings_delay(gnome.settings);
    GSettings *http = child_settings(gnome.schema, gnome.settings, "http");
    GSettings *https = child_settings(gnome.schema, gnome.settings, "https");
    GSettings *socks = child_settings(gnome.schema, gnome.settings, "socks");
    // One server for everything: the protocols not pointed at the core are emptied, so a SOCKS
    // server left from an earlier run cannot take traffic past the core.
    const bool use_http = endpoint.kind == proxy_endpoint::http;
    set_host_port(http, use_http ? endpoint.host : std::string(), use_http ? endpoint.port : 0);
    set_host_port(https, use_http ? endpoint.host : std::string(), use_http ? endpoint.port : 0);
    set_host_port(socks, use_http ? std::string() : endpoint.host, use_http ? 0 : endpoint.port);
    // The user's own bypass entries stay; the core's local addresses are added to them.
    const std::vector<std::string> hosts = merged_bypass(get_strv(gnome.settings, "ignore-hosts"));
    std::vector<const char *> host_pointers;
    for (const std::string &host : hosts)
        host_pointers.push_back(host.c_str());
    host_pointers.push_back(nullptr);
    bool ok = g_settings_set_strv(gnome.settings, "ignore-hosts", host_pointers.data());
    // Applied together, so a reader never sees "manual" with stale hosts.
    ok = g_settings_set_string(gnome.settings, "mode", "manual") && ok;
    g_settings_apply(gnome.settings);
    for (GSettings *child : { http, https, socks }) {
        if (child)
            g_object_unref(child);
    }
    g_settings_sync();
    return ok ? 0 : -1;
}

// Only the mode changes: hosts and bypass entries stay for the next apply or for the user.
int reset_gnome(int port)
{
    gnome_proxy gnome;
    if (!gnome.settings)
        return -1;
    const std::string mode = get_string(gnome.settings, "mode");
    if (mode == "none")
        return 0;
    if (!gnome_is_ours(gnome, port)) {
        sys_proxy_write_log("system proxy (mode " + mode + ") is not the core's setting, left as it is");
        return 0;
    }
    const bool ok = g_settings_set_string(gnome.settings, "mode", "none");
    g_settings_sync();
    return ok ? 0 : -1;
}

bool running_under_kde()
{
    const char *desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop && std::string(desktop).find("KDE") != std::string::npos;
}

std::string kioslaverc_path()
{
    return std::string(g_get_user_config_dir()) + "/kioslaverc";
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The values of the [Proxy Settings] group.
std::vector<std::pair<std::string, std::string>> read_kde_values()
{
    std::vector<std::pair<std::string, std::string>> values;
    bool in_group = false;
    for (const std::string &line : read_lines(kioslaverc_path())) {
        if (!line.empty() && line.front() == '[') {
            in_group = line == "[Proxy Settings]";
            continue;
        }
        const size_t equals = line.find('=');
        if (in_group && equals != std::string::npos)
            values.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    return values;
}

std::string kde_value(const std::vector<std::pair<std::string, std::string>> &values, const std::string &key)
{
    for (const auto &value : values) {
        if (value.first == key)
            return value.second;
    }
    return {};
}

// Rewrites the [Proxy Settings] group of kioslaverc with `values`, keeping every other line of the
// file. KIO programs read it when they start; running ones are not notified.
int write_kde(const std::vector<std::pair<std::string, std::string>> &values)
{
    const std::string path = kioslaverc_path();
    std::vector<std::string> out;
    bool in_group = false;
    bool group_seen = false;
    auto emit_values = [&out, &values] {
        for (const auto &value : values)
            out.push_back(value.first + "=" + value.second);
    };
    for (const std::string &line : read_lines(path)) {
        if (!line.empty() && line.front() == '[') {
            in_group = line == "[Proxy Settings]";
            out.push_back(line);
            if (in_group) {
                group_seen = true;
                emit_values();
            }
            continue;
        }
        if (in_group) {
            const std::string key = line.substr(0, line.find('='));
            bool replaced = false;
            for (const auto &value : values)
                replaced = replaced || key == value.first;
            if (replaced)
                continue;
        }
        out.push_back(line);
    }
    if (!group_seen) {
        if (!out.empty() && !out.back().empty())
            out.emplace_back();
        out.emplace_back("[Proxy Settings]");
        emit_values();
    }

    std::string text;
    for (const std::string &line : out)
        text += line + '\n';
    // Replaced whole through a temporary file: a crash or a full disk never loses the user's other
    // KDE settings kept in the same file.
    GError *error = nullptr;
    if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
        sys_proxy_write_log(std::string("kioslaverc not written: ")
                            + (error ? error->message : "unknown error"));
        g_clear_error(&error);
        return -1;
    }
    return 0;
}

std::vector<std::string> split_list(const std::string &text)
{
    std::vector<std::string> entries;
    std::istringstream in(text);
    for (std::string entry; std::getline(in, entry, ',');) {
        const size_t first = entry.find_first_not_of(' ');
        if (first != std::string::npos)
            entries.push_back(entry.substr(first, entry.find_last_not_of(' ') - first + 1));
    }
    return entries;
}

int apply_kde(const proxy_endpoint &endpoint)
{
    const auto current = read_kde_values();
    std::string bypass;
    for (const std::string &entry : merged_bypass(split_list(kde_value(current, "NoProxyFor"))))
        bypass += (bypass.empty() ? "" : ",") + entry;
    const std::string port = std::to_string(endpoint.port);
    const bool use_http = endpoint.kind == proxy_endpoint::http;
    const std::string http = use_http ? "http://" + endpoint.host + " " + port : std::string();
    const std::string socks = use_http ? std::string() : "socks://" + endpoint.host + " " + port;
    return write_kde({ { "ProxyType", "1" },
                       { "httpProxy", http },
                       { "httpsProxy", http },
                       { "socksProxy", socks },
                       { "NoProxyFor", bypass },
                       { "ReversedException", "false" } });
}

// Type 1 is the manual setting; the servers read "http://127.0.0.1 7890".
bool kde_is_ours(const std::vector<std::pair<std::string, std::string>> &values, int port)
{
    std::vector<proxy_server_entry> servers;
    for (const char *key : { "httpProxy", "httpsProxy", "socksProxy" }) {
        for (const proxy_server_entry &server : parse_proxy_servers(kde_value(values, key)))
            servers.push_back(server);
    }
    return kde_value(values, "ProxyType") == "1" && servers_are_ours(servers, port);
}

int reset_kde(int port)
{
    const auto current = read_kde_values();
    const std::string type = kde_value(current, "ProxyType");
    if (type.empty() || type == "0")
        return 0;
    if (!kde_is_ours(current, port)) {
        sys_proxy_write_log("KDE proxy (type " + type + ") is not the core's setting, left as it is");
        return 0;
    }
    return write_kde({ { "ProxyType", "0" } });
}

} // namespace

int reset_sys_proxy()
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    const int port = recorded_proxy_port();
    // Without a record nothing of ours can be in effect. This is the usual start-up: it spares the
    // program loading GIO and the desktop's setting store before its first window.
    if (port < 1)
        return 0;
    int result = reset_gnome(port);
    if (running_under_kde())
        result = reset_kde(port);
    record_proxy_port(0);
    return result;
}

int apply_sys_proxy(const std::string &host, int port, int socks_port)
{
    const proxy_endpoint endpoint = choose_proxy_endpoint(host, port, socks_port);
    if (endpoint.kind == proxy_endpoint::none)
        return 0;
    std::lock_guard<std::mutex> lock(settings_mutex);
    // Recorded before the setting is written: a crash in between leaves a record of a setting that
    // was never made, which the next start only compares against, never a setting without record.
    record_proxy_port(endpoint.port);
    int result = apply_gnome(endpoint);
    if (running_under_kde())
        result = apply_kde(endpoint);
    return result;
}

void warm_up_sys_proxy()
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    // Reading a key makes the backend load its store; nothing is written.
    gnome_proxy gnome;
    if (gnome.settings)
        g_free(g_settings_get_string(gnome.settings, "mode"));
}

bool sys_proxy_is_ours()
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    const int port = recorded_proxy_port();
    gnome_proxy gnome;
    if (gnome.settings && gnome_is_ours(gnome, port))
        return true;
    return running_under_kde() && kde_is_ours(read_kde_values(), port);
}

} // namespace platform
