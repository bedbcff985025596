#include "platform/proxy_server_text.h"
#include "platform/sys_proxy.h"
#include "platform/sys_proxy_log.h"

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

// One writer at a time, so that the last call wins as a whole (mode and hosts together).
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

int write_gnome(const proxy_endpoint *endpoint)
{
    GSettingsSchema *schema = lookup_proxy_schema();
    if (!schema)
        return -1;
    GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
    bool ok = true;
    if (!endpoint) {
        ok = g_settings_set_string(settings, "mode", "none");
    } else {
        GSettings *http = child_settings(schema, settings, "http");
        GSettings *https = child_settings(schema, settings, "https");
        GSettings *socks = child_settings(schema, settings, "socks");
        // One server for everything: the protocols not pointed at the core are emptied, so a
        // SOCKS server left from an earlier run cannot take traffic past the core.
        const bool use_http = endpoint->kind == proxy_endpoint::http;
        set_host_port(http, use_http ? endpoint->host : std::string(), use_http ? endpoint->port : 0);
        set_host_port(https, use_http ? endpoint->host : std::string(), use_http ? endpoint->port : 0);
        set_host_port(socks, use_http ? std::string() : endpoint->host, use_http ? 0 : endpoint->port);
        const char *const ignore_hosts[] = { "localhost", nullptr };
        ok = g_settings_set_strv(settings, "ignore-hosts", ignore_hosts);
        // The mode goes last, so a reader never sees "manual" with stale hosts.
        ok = g_settings_set_string(settings, "mode", "manual") && ok;
        for (GSettings *child : { http, https, socks }) {
            if (child)
                g_object_unref(child);
        }
    }
    g_settings_sync();
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    return ok ? 0 : -1;
}

bool running_under_kde()
{
    const char *desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop && std::string(desktop).find("KDE") != std::string::npos;
}

// Rewrites the [Proxy Settings] group of kioslaverc, keeping every other line of the file.
// KIO programs read it when they start; running ones are not notified.
int write_kde(const proxy_endpoint *endpoint)
{
    const std::string path = std::string(g_get_user_config_dir()) + "/kioslaverc";
    std::vector<std::pair<std::string, std::string>> values;
    if (!endpoint) {
        values = { { "ProxyType", "0" } };
    } else {
        const std::string port = std::to_string(endpoint->port);
        const bool use_http = endpoint->kind == proxy_endpoint::http;
        const std::string http = use_http ? "http://" + endpoint->host + " " + port : std::string();
        const std::string socks = use_http ? std::string() : "socks://" + endpoint->host + " " + port;
        values = { { "ProxyType", "1" },    { "httpProxy", http },         { "httpsProxy", http },
                   { "socksProxy", socks }, { "NoProxyFor", "localhost" }, { "ReversedException", "false" } };
    }

    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    std::vector<std::string> out;
    bool in_group = false;
    bool group_seen = false;
    auto emit_values = [&out, &values] {
        for (const auto &value : values)
            out.push_back(value.first + "=" + value.second);
    };
    for (const std::string &line : lines) {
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

int write_setting(const proxy_endpoint *endpoint)
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    int result = write_gnome(endpoint);
    if (running_under_kde())
        result = write_kde(endpoint);
    return result;
}

} // namespace

int reset_sys_proxy()
{
    return write_setting(nullptr);
}

int apply_sys_proxy(const std::string &host, int port, int socks_port)
{
    const proxy_endpoint endpoint = choose_proxy_endpoint(host, port, socks_port);
    if (endpoint.kind == proxy_endpoint::none)
        return 0;
    return write_setting(&endpoint);
}

} // namespace platform
