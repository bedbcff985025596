#pragma once
// The desktop proxy setting as it reached the GSettings keyfile on disk (tests run with
// GSETTINGS_BACKEND=keyfile below a temporary XDG_CONFIG_HOME).
#include <QFile>
#include <QString>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <glib.h>
#pragma pop_macro("signals")

struct desktop_proxy {
    QString mode;
    QString http_host;
    int http_port = 0;
    QString socks_host;
    int socks_port = 0;
};

// keyfile: test_env::gsettings_keyfile().
inline desktop_proxy read_desktop_proxy(const QString &keyfile)
{
    desktop_proxy proxy;
    const QByteArray path = QFile::encodeName(keyfile);
    GKeyFile *file = g_key_file_new();
    if (g_key_file_load_from_file(file, path.constData(), G_KEY_FILE_NONE, nullptr)) {
        const auto value = [file](const char *group, const char *key) {
            gchar *text = g_key_file_get_value(file, group, key, nullptr);
            const QString out = QString::fromUtf8(text);
            g_free(text);
            return out;
        };
        proxy.mode = value("system/proxy", "mode").remove(QLatin1Char('\''));
        proxy.http_host = value("system/proxy/http", "host").remove(QLatin1Char('\''));
        proxy.http_port = value("system/proxy/http", "port").toInt();
        proxy.socks_host = value("system/proxy/socks", "host").remove(QLatin1Char('\''));
        proxy.socks_port = value("system/proxy/socks", "port").toInt();
    }
    g_key_file_free(file);
    return proxy;
}
