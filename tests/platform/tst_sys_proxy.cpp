/*
 * Runs the Linux system-proxy code against real GSettings and KDE files inside a test_env folder
 * and reads the results back directly. read_proxy_settings and write_proxy_settings go straight to
 * the org.gnome.system.proxy schema, so a slot can set up what a user or earlier run left and
 * check what apply_sys_proxy, reset_sys_proxy and warm_up_sys_proxy changed. The applied port is
 * recorded in stored_port through the callbacks given to set_sys_proxy_record, and start_new_run
 * stands for a restart. Log lines are collected so the missing-schema test can count them. Slots
 * share one settings store, so most first write or reset the state they depend on.
 */
#include "platform/sys_proxy.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// GIO names a struct member "signals", which Qt defines as a keyword; this file declares none.
#undef signals
#include <atomic>
#include <gio/gio.h>
#include <mutex>
#include <string>
#include <vector>

// The system proxy setting on Linux: the GNOME and KDE settings written into a temporary
// configuration folder through the GSettings keyfile backend. The pure rules are in tst_proxy_rules.

namespace {

// Guards sink_lines, which collect_line fills and missing_schema_logged_once reads.
std::mutex sink_mutex;
std::vector<std::string> sink_lines;

// Registered as the log sink in initTestCase; each call appends one line.
void collect_line(const std::string &line)
{
    std::lock_guard<std::mutex> lock(sink_mutex);
    sink_lines.push_back(line);
}

// The record store a run keeps between starts; registering it again stands for a new run.
std::atomic<int> stored_port { 0 };
// The code under test reads and writes its record only through these two callbacks, so stored_port
// is what it would find after a restart.
int load_stored_port()
{
    return stored_port.load();
}
void save_stored_port(int port)
{
    stored_port.store(port);
}
// Sets the record a previous run would have left and registers the callbacks again; recorded_port
// 0 means no record.
void start_new_run(int recorded_port)
{
    stored_port.store(recorded_port);
    platform::set_sys_proxy_record(&load_stored_port, &save_stored_port);
}

const QStringList local_bypass { "localhost", "127.0.0.0/8", "::1" };

// g_settings_get_string returns a new copy that the caller must g_free, so it is converted before
// freeing.
QString gsettings_string(GSettings *settings, const char *key)
{
    gchar *value = g_settings_get_string(settings, key);
    const QString out = QString::fromUtf8(value);
    g_free(value);
    return out;
}

// One snapshot of the GNOME proxy schema: the mode, the http, https and socks child settings, and
// ignore-hosts.
struct proxy_values {
    QString mode;
    QString http_host;
    int http_port = 0;
    QString https_host;
    int https_port = 0;
    QString socks_host;
    int socks_port = 0;
    QStringList ignore_hosts;
};

// Reads through a fresh GSettings object, so the values come from the backend, not a cache.
proxy_values read_proxy_settings()
{
    proxy_values values;
    GSettings *settings = g_settings_new("org.gnome.system.proxy");
    values.mode = gsettings_string(settings, "mode");
    // g_settings_get_strv returns a NULL-terminated array, freed with g_strfreev once copied.
    gchar **hosts = g_settings_get_strv(settings, "ignore-hosts");
    for (gchar **host = hosts; *host; ++host)
        values.ignore_hosts << QString::fromUtf8(*host);
    g_strfreev(hosts);
    // Each protocol's host and port live in a child schema of that name; the child reference is
    // released after reading.
    const auto read_child = [settings](const char *name, QString &host, int &port) {
        GSettings *child = g_settings_get_child(settings, name);
        host = gsettings_string(child, "host");
        port = g_settings_get_int(child, "port");
        g_object_unref(child);
    };
    read_child("http", values.http_host, values.http_port);
    read_child("https", values.https_host, values.https_port);
    read_child("socks", values.socks_host, values.socks_port);
    g_object_unref(settings);
    return values;
}

// Writes a setting the way the user (or an earlier run) would, bypassing the code under test.
void write_proxy_settings(const proxy_values &values)
{
    GSettings *settings = g_settings_new("org.gnome.system.proxy");
    const auto write_child = [settings](const char *name, const QString &host, int port) {
        GSettings *child = g_settings_get_child(settings, name);
        g_settings_set_string(child, "host", host.toUtf8().constData());
        g_settings_set_int(child, "port", port);
        g_object_unref(child);
    };
    write_child("http", values.http_host, values.http_port);
    write_child("https", values.https_host, values.https_port);
    write_child("socks", values.socks_host, values.socks_port);
    // The QByteArrays stay in hosts so the pointers taken below remain valid until
    // g_settings_set_strv has used them.
    QList<QByteArray> hosts;
    for (const QString &host : values.ignore_hosts)
        hosts << host.toUtf8();
    std::vector<const char *> pointers;
    for (const QByteArray &host : hosts)
        pointers.push_back(host.constData());
    // g_settings_set_strv needs a NULL-terminated array; an empty list gives just the terminator.
    pointers.push_back(nullptr);
    g_settings_set_strv(settings, "ignore-hosts", pointers.data());
    g_settings_set_string(settings, "mode", values.mode.toUtf8().constData());
    // g_settings_sync flushes pending writes, so the keyfile holds these values before the code
    // under test runs.
    g_settings_sync();
    g_object_unref(settings);
}

} // namespace

class tst_sys_proxy : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void gnome_round_trip_data();
    void gnome_round_trip();
    void reset_keeps_hosts_and_only_clears_mode();
    void reset_clears_only_ours_data();
    void reset_clears_only_ours();
    void apply_records_port();
    void bypass_list_survives_apply_and_reset_data();
    void bypass_list_survives_apply_and_reset();
    void no_ports_leaves_setting_alone();
    void warm_up_changes_nothing_data();
    void warm_up_changes_nothing();
    void kde_file_rewritten_in_place();
    void missing_schema_logged_once();

private:
    // Points the configuration folder and GSettings keyfile at a temporary folder.
    test_env env;
    // The raw keyfile, or empty while it does not exist.
    QString keyfile_text() const;
};

void tst_sys_proxy::initTestCase()
{
    QVERIFY(env.is_valid());
    // The environment is set before the first GSettings use: GLib reads it once per process.
    QCOMPARE(QString::fromUtf8(g_get_user_config_dir()), env.config_dir());
    // Log lines from all later calls go to collect_line.
    platform::set_sys_proxy_log(&collect_line);
}

QString tst_sys_proxy::keyfile_text() const
{
    QFile file(env.gsettings_keyfile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// port and socks_port are applied; the other columns are what the GNOME schema must then hold.
void tst_sys_proxy::gnome_round_trip_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("socks_port");
    QTest::addColumn<QString>("http_host");
    QTest::addColumn<int>("http_port");
    QTest::addColumn<QString>("socks_host");
    QTest::addColumn<int>("expected_socks_port");

    // With both ports the HTTP one wins, and the socks child is cleared to an empty host and port
    // 0.
    QTest::newRow("http_and_socks") << 17890 << 17891 << "127.0.0.1" << 17890 << "" << 0;
    QTest::newRow("http_only") << 17892 << 0 << "127.0.0.1" << 17892 << "" << 0;
    QTest::newRow("socks_only") << 0 << 17893 << "" << 0 << "127.0.0.1" << 17893;
    // After a SOCKS-only apply the HTTP servers must not stay empty (and vice versa).
    QTest::newRow("http_after_socks") << 17894 << 0 << "127.0.0.1" << 17894 << "" << 0;
}

void tst_sys_proxy::gnome_round_trip()
{
    QFETCH(int, port);
    QFETCH(int, socks_port);
    QFETCH(QString, http_host);
    QFETCH(int, http_port);
    QFETCH(QString, socks_host);
    QFETCH(int, expected_socks_port);

    // Starting from mode none shows that the apply itself switched to manual.
    QCOMPARE(platform::reset_sys_proxy(), 0);
    QCOMPARE(read_proxy_settings().mode, QStringLiteral("none"));
    QCOMPARE(platform::apply_sys_proxy("127.0.0.1", port, socks_port), 0);

    const proxy_values values = read_proxy_settings();
    QCOMPARE(values.mode, QStringLiteral("manual"));
    QCOMPARE(values.http_host, http_host);
    QCOMPARE(values.http_port, http_port);
    // https always gets the same server as http.
    QCOMPARE(values.https_host, http_host);
    QCOMPARE(values.https_port, http_port);
    QCOMPARE(values.socks_host, socks_host);
    QCOMPARE(values.socks_port, expected_socks_port);
    QCOMPARE(values.ignore_hosts, local_bypass);

    // The setting reached the file in the temporary folder, not some other backend.
    const QString keyfile = keyfile_text();
    QVERIFY2(keyfile.contains("mode='manual'"), qPrintable(keyfile));
    // The written port is the HTTP one when set, else the SOCKS one, so socks_only looks for
    // port=17893.
    QVERIFY2(keyfile.contains(QStringLiteral("port=%1").arg(port > 0 ? port : socks_port)),
             qPrintable(keyfile));
}

// A reset changes only the mode; the servers written by the apply stay in the schema.
void tst_sys_proxy::reset_keeps_hosts_and_only_clears_mode()
{
    QCOMPARE(platform::apply_sys_proxy("127.0.0.1", 18080, 0), 0);
    QCOMPARE(platform::reset_sys_proxy(), 0);
    const proxy_values values = read_proxy_settings();
    QCOMPARE(values.mode, QStringLiteral("none"));
    QCOMPARE(values.http_host, QStringLiteral("127.0.0.1"));
    QCOMPARE(values.http_port, 18080);
    QVERIFY(keyfile_text().contains("mode='none'"));
    // Clearing twice is harmless and still writes the direct mode.
    QCOMPARE(platform::reset_sys_proxy(), 0);
    QCOMPARE(read_proxy_settings().mode, QStringLiteral("none"));
}

// The start-up repair and a disconnect clear a setting left by the core (a loopback host on the
// port recorded when it was applied) and leave every other setting as the user made it.
void tst_sys_proxy::reset_clears_only_ours_data()
{
    // Each row is written as if left behind, with recorded_port as the previous run's record and
    // mode_after as the mode expected after reset.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("http_host");
    QTest::addColumn<int>("http_port");
    QTest::addColumn<QString>("socks_host");
    QTest::addColumn<int>("socks_port");
    QTest::addColumn<int>("recorded_port");
    QTest::addColumn<QString>("mode_after");

    QTest::newRow("stale_core_setting") << "manual"
                                        << "127.0.0.1" << 17890 << "" << 0 << 17890 << "none";
    QTest::newRow("stale_core_socks") << "manual"
                                      << "" << 0 << "127.0.0.1" << 17891 << 17891 << "none";
    QTest::newRow("stale_localhost") << "manual"
                                     << "localhost" << 17890 << "" << 0 << 17890 << "none";
    // A non-loopback server, or loopback on another port, belongs to the user and keeps manual.
    QTest::newRow("user_company_proxy") << "manual"
                                        << "proxy.corp.example" << 8080 << "" << 0 << 17890 << "manual";
    QTest::newRow("user_loopback_other_port") << "manual"
                                              << "127.0.0.1" << 3128 << "" << 0 << 17890 << "manual";
    // With no record, even a loopback server on a matching port stays.
    QTest::newRow("nothing_recorded") << "manual"
                                      << "127.0.0.1" << 17890 << "" << 0 << 0 << "manual";
    // The HTTP server matches but SOCKS points elsewhere, so the setting as a whole is the user's.
    QTest::newRow("core_http_user_socks")
        << "manual"
        << "127.0.0.1" << 17890 << "socks.corp.example" << 1080 << 17890 << "manual";
    // Only a manual mode is cleared; auto stays even with matching servers.
    QTest::newRow("user_automatic") << "auto"
                                    << "127.0.0.1" << 17890 << "" << 0 << 17890 << "auto";
    // Already direct, so nothing changes, and sys_proxy_is_ours is false because the mode does not
    // change.
    QTest::newRow("already_direct") << "none"
                                    << "127.0.0.1" << 17890 << "" << 0 << 17890 << "none";
}

void tst_sys_proxy::reset_clears_only_ours()
{
    QFETCH(QString, mode);
    QFETCH(QString, http_host);
    QFETCH(int, http_port);
    QFETCH(QString, socks_host);
    QFETCH(int, socks_port);
    QFETCH(int, recorded_port);
    QFETCH(QString, mode_after);

    proxy_values before;
    before.mode = mode;
    before.http_host = before.https_host = http_host;
    before.http_port = before.https_port = http_port;
    before.socks_host = socks_host;
    before.socks_port = socks_port;
    before.ignore_hosts = QStringList { "intranet" };
    // The setting is written before start_new_run so the recorded port describes it as a previous
    // run would.
    write_proxy_settings(before);
    start_new_run(recorded_port);

    // sys_proxy_is_ours must agree with whether the reset clears the mode in this row.
    QCOMPARE(platform::sys_proxy_is_ours(), mode_after != mode);
    QCOMPARE(platform::reset_sys_proxy(), 0);
    const proxy_values after = read_proxy_settings();
    QCOMPARE(after.mode, mode_after);
    // Servers and bypass entries stay either way; only the mode is ever cleared.
    QCOMPARE(after.http_host, http_host);
    QCOMPARE(after.http_port, http_port);
    QCOMPARE(after.socks_host, socks_host);
    QCOMPARE(after.ignore_hosts, QStringList { "intranet" });
    // Nothing of ours is in effect any more: a later reset leaves even a matching setting alone.
    QCOMPARE(stored_port.load(), 0);
    // A user's manual setting kept by the reset must also not be reported as ours afterwards.
    if (mode_after == mode && mode == "manual") {
        QVERIFY(!platform::sys_proxy_is_ours());
    }
}

// Each apply saves the port it wrote, HTTP when set and SOCKS otherwise: ports 0 and 17895 record
// 17895, ports 17896 and 17897 record 17896.
void tst_sys_proxy::apply_records_port()
{
    start_new_run(0);
    QCOMPARE(platform::apply_sys_proxy("127.0.0.1", 0, 17895), 0);
    QCOMPARE(stored_port.load(), 17895);
    QVERIFY(platform::sys_proxy_is_ours());
    QCOMPARE(platform::apply_sys_proxy("127.0.0.1", 17896, 17897), 0);
    QCOMPARE(stored_port.load(), 17896);

    // A new run that crashed before resetting finds its record and clears its own setting.
    start_new_run(17896);
    QVERIFY(platform::sys_proxy_is_ours());
    QCOMPARE(platform::reset_sys_proxy(), 0);
    QCOMPARE(read_proxy_settings().mode, QStringLiteral("none"));
    // The reset drops the record once the setting is gone.
    QCOMPARE(stored_port.load(), 0);
}

// The user's list before connecting, and the list expected while connected, which also stays after
// the reset.
void tst_sys_proxy::bypass_list_survives_apply_and_reset_data()
{
    QTest::addColumn<QStringList>("user_list");
    QTest::addColumn<QStringList>("while_connected");

    QTest::newRow("default_list") << local_bypass << local_bypass;
    QTest::newRow("company_entries") << QStringList { "*.corp.example", "10.0.0.0/8", "localhost" }
                                     << QStringList { "*.corp.example", "10.0.0.0/8", "localhost",
                                                      "127.0.0.0/8", "::1" };
    QTest::newRow("empty_list") << QStringList() << local_bypass;
}

void tst_sys_proxy::bypass_list_survives_apply_and_reset()
{
    QFETCH(QStringList, user_list);
    QFETCH(QStringList, while_connected);

    proxy_values user;
    user.mode = QStringLiteral("none");
    user.ignore_hosts = user_list;
    write_proxy_settings(user);
    start_new_run(0);

    QCOMPARE(platform::apply_sys_proxy("127.0.0.1", 17898, 0), 0);
    QCOMPARE(read_proxy_settings().ignore_hosts, while_connected);
    // Connecting twice adds nothing more.
    QCOMPARE(platform::apply_sys_proxy("127.0.0.1", 17898, 0), 0);
    QCOMPARE(read_proxy_settings().ignore_hosts, while_connected);
    // The reset restores the mode but leaves the merged list, so the local entries added on
    // connect remain.
    QCOMPARE(platform::reset_sys_proxy(), 0);
    const proxy_values after = read_proxy_settings();
    QCOMPARE(after.mode, QStringLiteral("none"));
    QCOMPARE(after.ignore_hosts, while_connected);
}

// Applying with both ports zero returns 0 but writes nothing, so the keyfile stays byte for byte
// the same.
void tst_sys_proxy::no_ports_leaves_setting_alone()
{
    QCOMPARE(platform::apply_sys_proxy("127.0.0.1", 18081, 0), 0);
    const QString before = keyfile_text();
    QCOMPARE(platform::apply_sys_proxy("127.0.0.1", 0, 0), 0);
    QCOMPARE(keyfile_text(), before);
    QCOMPARE(read_proxy_settings().mode, QStringLiteral("manual"));
    QCOMPARE(read_proxy_settings().http_port, 18081);
}

void tst_sys_proxy::warm_up_changes_nothing_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("recorded_port");

    QTest::newRow("user_proxy") << "manual"
                                << "proxy.corp.example" << 0;
    // A loopback setting still recorded from a crashed run is left alone by warm-up; only a reset
    // clears it.
    QTest::newRow("ours_still_set") << "manual"
                                    << "127.0.0.1" << 18086;
    QTest::newRow("direct") << "none"
                            << "" << 0;
    QTest::newRow("automatic") << "auto"
                               << "" << 0;
}

// Made ready while the core starts, before anything is to be written: whatever the desktop has,
// the user's own or ours, stays exactly as it is.
void tst_sys_proxy::warm_up_changes_nothing()
{
    QFETCH(QString, mode);
    QFETCH(QString, host);
    QFETCH(int, recorded_port);

    proxy_values user;
    user.mode = mode;
    user.http_host = host;
    // Rows without a recorded port get 3128, so the keyfile has servers to compare.
    user.http_port = recorded_port > 0 ? recorded_port : 3128;
    user.https_host = host;
    user.https_port = user.http_port;
    user.ignore_hosts = QStringList { "intranet.example" };
    write_proxy_settings(user);
    start_new_run(recorded_port);
    const QString before = keyfile_text();
    // An empty keyfile would make the comparison below pass without checking anything.
    QVERIFY(!before.isEmpty());

    platform::warm_up_sys_proxy();

    QCOMPARE(keyfile_text(), before);
    const proxy_values after = read_proxy_settings();
    QCOMPARE(after.mode, mode);
    QCOMPARE(after.http_host, host);
    QCOMPARE(after.http_port, user.http_port);
    QCOMPARE(after.ignore_hosts, user.ignore_hosts);
    // Warm-up must not clear or rewrite the record either.
    QCOMPARE(stored_port.load(), recorded_port);
    QCOMPARE(platform::sys_proxy_is_ours(), recorded_port > 0);
}

// The file puts other sections and keys around Proxy Settings, so the rewrite must replace only
// the proxy keys.
void tst_sys_proxy::kde_file_rewritten_in_place()
{
    const QString path = env.config_dir() + QStringLiteral("/kioslaverc");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Cache]\nMaxCacheSize=5000\n\n[Proxy Settings]\nProxyType=0\nAuthMode=0\nhttpProxy=old\n"
                   "NoProxyFor=intranet\n\n"
                   "[Other]\nkey=value\n");
    }
    // KDE appears in the desktop list without being its first entry, and the KDE file must still
    // be written.
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:KDE");
    QCOMPARE(platform::apply_sys_proxy("127.0.0.1", 18082, 18083), 0);
    QFile applied(path);
    QVERIFY(applied.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(applied.readAll());
    applied.close();
    QVERIFY2(text.contains("ProxyType=1\n"), qPrintable(text));
    QVERIFY2(text.contains("httpProxy=http://127.0.0.1 18082\n"), qPrintable(text));
    QVERIFY2(text.contains("httpsProxy=http://127.0.0.1 18082\n"), qPrintable(text));
    // The user's bypass entries stay, the core's local addresses are added.
    QVERIFY2(text.contains("NoProxyFor=intranet,localhost,127.0.0.0/8,::1\n"), qPrintable(text));
    QVERIFY2(!text.contains("httpProxy=old"), qPrintable(text));
    // The section and ProxyType each appear once: existing keys are replaced in place, not
    // appended.
    QCOMPARE(text.count("[Proxy Settings]"), 1);
    QCOMPARE(text.count("ProxyType="), 1);
    for (const char *kept : { "MaxCacheSize=5000\n", "AuthMode=0\n", "[Other]\nkey=value\n" })
        QVERIFY2(text.contains(kept), qPrintable(text));

    QCOMPARE(platform::reset_sys_proxy(), 0);
    QVERIFY(applied.open(QIODevice::ReadOnly));
    const QString reset = QString::fromUtf8(applied.readAll());
    // The reset writes ProxyType=0, again replacing the key rather than adding one.
    QVERIFY2(reset.contains("ProxyType=0\n"), qPrintable(reset));
    QCOMPARE(reset.count("ProxyType="), 1);
    QVERIFY2(reset.contains("[Other]\nkey=value\n"), qPrintable(reset));
    applied.close();

    // A proxy the user set in KDE is not the core's, and stays.
    QVERIFY(applied.open(QIODevice::WriteOnly | QIODevice::Truncate));
    applied.write("[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy.corp.example 8080\n");
    applied.close();
    // The record says 18082, but the file names a non-loopback server, so the reset must leave
    // ProxyType=1.
    start_new_run(18082);
    QCOMPARE(platform::reset_sys_proxy(), 0);
    QVERIFY(applied.open(QIODevice::ReadOnly));
    const QString user = QString::fromUtf8(applied.readAll());
    QVERIFY2(user.contains("ProxyType=1\n"), qPrintable(user));
    // Unset so later slots do not write the KDE file.
    qunsetenv("XDG_CURRENT_DESKTOP");
    // The GNOME setting is written as well under KDE.
    QCOMPARE(read_proxy_settings().mode, QStringLiteral("none"));
}

// Without the schema g_settings_new() would abort; the calls must refuse and log only once. GLib
// reads the schema folders once per process, so this runs in a child with no schemas at all.
void tst_sys_proxy::missing_schema_logged_once()
{
    // In the child run this branch does the checks; the parent only starts it and reads its exit
    // status.
    if (qEnvironmentVariableIsSet("TERVAN_SYS_PROXY_CHILD")) {
        platform::warm_up_sys_proxy();
        // Each call returns -1 instead of aborting, and warm-up, two applies and a reset together
        // log a single line.
        QCOMPARE(platform::apply_sys_proxy("127.0.0.1", 18084, 0), -1);
        QCOMPARE(platform::reset_sys_proxy(), -1);
        QCOMPARE(platform::apply_sys_proxy("127.0.0.1", 0, 18085), -1);
        std::lock_guard<std::mutex> lock(sink_mutex);
        QCOMPARE(sink_lines.size(), size_t(1));
        QVERIFY(QString::fromStdString(sink_lines.front()).contains("org.gnome.system.proxy"));
        // No keyfile is created when the schema is missing.
        QVERIFY(!QFile::exists(env.gsettings_keyfile()));
        return;
    }
    QTemporaryDir no_schemas;
    QVERIFY(no_schemas.isValid());
    QProcessEnvironment child_env = QProcessEnvironment::systemEnvironment();
    child_env.insert("TERVAN_SYS_PROXY_CHILD", "1");
    // Both data folders point at an empty directory and GSETTINGS_SCHEMA_DIR is removed, so GLib
    // finds no schema at all.
    child_env.insert("XDG_DATA_DIRS", no_schemas.path());
    child_env.insert("XDG_DATA_HOME", no_schemas.path());
    child_env.remove("GSETTINGS_SCHEMA_DIR");
    QProcess child;
    child.setProcessEnvironment(child_env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The argument runs only this slot in the child, which re-enters it and takes the branch
    // above.
    child.start(QCoreApplication::applicationFilePath(), { "missing_schema_logged_once" });
    QVERIFY(child.waitForFinished(60000));
    // The child's merged output is shown if it failed.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAll().constData());
}

QTEST_GUILESS_MAIN(tst_sys_proxy)
#include "tst_sys_proxy.moc"
