#include "platform/proxy_server_text.h"
#include "platform/sys_proxy.h"

#include <QtTest>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>
#include <windows.h>
#include <wininet.h>

// The system proxy setting on Windows: the WinINet per-connection options of the default connection,
// applied, read back through WinINet and cleared. The user's own setting is saved first and put back at
// the end. Wine keeps the server text and whether the proxy is on, but drops the DIRECT flag beside
// PROXY and the bypass list; the checks of those two are skipped under Wine only.

namespace {

std::mutex sink_mutex;
std::vector<std::string> sink_lines;

void collect_line(const std::string &line)
{
    std::lock_guard<std::mutex> lock(sink_mutex);
    sink_lines.push_back(line);
}

// The record store a run keeps between starts; registering it again stands for a new run.
std::atomic<int> stored_port { 0 };
int load_stored_port()
{
    return stored_port.load();
}
void save_stored_port(int port)
{
    stored_port.store(port);
}
void start_new_run(int recorded_port)
{
    stored_port.store(recorded_port);
    platform::set_sys_proxy_record(&load_stored_port, &save_stored_port);
}

bool under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

QString take_text(wchar_t *text)
{
    const QString out = text ? QString::fromWCharArray(text) : QString();
    // WinINet allocates the texts it returns; the caller frees them.
    if (text)
        GlobalFree(text);
    return out;
}

struct wininet_setting {
    bool read = false;
    DWORD flags = 0;
    QString server;
    QString bypass;
    QString autoconfig_url;
};

wininet_setting read_setting()
{
    INTERNET_PER_CONN_OPTIONW options[4] {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    INTERNET_PER_CONN_OPTION_LISTW list {};
    list.dwSize = sizeof list;
    list.dwOptionCount = 4;
    list.pOptions = options;
    DWORD size = sizeof list;
    wininet_setting setting;
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size))
        return setting;
    setting.read = true;
    setting.flags = options[0].Value.dwValue;
    setting.server = take_text(options[1].Value.pszValue);
    setting.bypass = take_text(options[2].Value.pszValue);
    setting.autoconfig_url = take_text(options[3].Value.pszValue);
    return setting;
}

// Writes the setting as a user (or the Internet Options dialog) would; empty texts are left out.
bool write_setting(const wininet_setting &setting)
{
    std::wstring server = setting.server.toStdWString();
    std::wstring bypass = setting.bypass.toStdWString();
    std::wstring autoconfig_url = setting.autoconfig_url.toStdWString();
    INTERNET_PER_CONN_OPTIONW options[4] {};
    DWORD count = 0;
    options[count].dwOption = INTERNET_PER_CONN_FLAGS;
    options[count++].Value.dwValue = setting.flags;
    if (!server.empty()) {
        options[count].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
        options[count++].Value.pszValue = &server[0];
    }
    if (!bypass.empty()) {
        options[count].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
        options[count++].Value.pszValue = &bypass[0];
    }
    if (!autoconfig_url.empty()) {
        options[count].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
        options[count++].Value.pszValue = &autoconfig_url[0];
    }
    INTERNET_PER_CONN_OPTION_LISTW list {};
    list.dwSize = sizeof list;
    list.dwOptionCount = count;
    list.pOptions = options;
    return InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list);
}

} // namespace

class tst_sys_proxy_win : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void apply_round_trip_data();
    void apply_round_trip();
    void apply_sets_direct_beside_proxy_and_local_bypass();
    void reset_clears_only_ours_data();
    void reset_clears_only_ours();
    void crashed_run_clears_its_setting_next_time();
    void no_ports_leaves_setting_alone();

private:
    wininet_setting users_setting;
};

void tst_sys_proxy_win::initTestCase()
{
    users_setting = read_setting();
    QVERIFY(users_setting.read);
    platform::set_sys_proxy_log(&collect_line);
}

void tst_sys_proxy_win::cleanupTestCase()
{
    if (users_setting.read)
        write_setting(users_setting);
    platform::set_sys_proxy_log(nullptr);
}

void tst_sys_proxy_win::apply_round_trip_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("socks_port");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("recorded");

    QTest::newRow("http_and_socks") << 17890 << 17891 << "127.0.0.1:17890" << 17890;
    QTest::newRow("http_only") << 17892 << 0 << "127.0.0.1:17892" << 17892;
    QTest::newRow("socks_only") << 0 << 17893 << "socks5://127.0.0.1:17893" << 17893;
    QTest::newRow("http_after_socks") << 17894 << 0 << "127.0.0.1:17894" << 17894;
}

void tst_sys_proxy_win::apply_round_trip()
{
    QFETCH(int, port);
    QFETCH(int, socks_port);
    QFETCH(QString, server);
    QFETCH(int, recorded);

    start_new_run(0);
    QVERIFY(write_setting({ true, PROXY_TYPE_DIRECT, QString(), QString(), QString() }));
    // Non-zero is success on Windows.
    QVERIFY(platform::apply_sys_proxy("127.0.0.1", port, socks_port) != 0);
    const wininet_setting applied = read_setting();
    QVERIFY(applied.read);
    QVERIFY(applied.flags & PROXY_TYPE_PROXY);
    QCOMPARE(applied.server, server);
    QCOMPARE(stored_port.load(), recorded);
    QVERIFY(platform::sys_proxy_is_ours());

    QVERIFY(platform::reset_sys_proxy() != 0);
    const wininet_setting reset = read_setting();
    QVERIFY(!(reset.flags & PROXY_TYPE_PROXY));
    QVERIFY(reset.flags & PROXY_TYPE_DIRECT);
    QCOMPARE(stored_port.load(), 0);
    QVERIFY(!platform::sys_proxy_is_ours());
}

// Windows keeps direct connections allowed beside the proxy and the local machine bypassed.
void tst_sys_proxy_win::apply_sets_direct_beside_proxy_and_local_bypass()
{
    if (under_wine())
        QSKIP("Wine drops the DIRECT flag beside PROXY and the bypass list of the per-connection setting");
    start_new_run(0);
    QVERIFY(platform::apply_sys_proxy("127.0.0.1", 17895, 0) != 0);
    const wininet_setting applied = read_setting();
    QCOMPARE(applied.flags, DWORD(PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY));
    QCOMPARE(applied.bypass, QStringLiteral("localhost"));
    QVERIFY(platform::reset_sys_proxy() != 0);
    QCOMPARE(read_setting().flags, DWORD(PROXY_TYPE_DIRECT));
}

// The start-up repair and a disconnect clear a setting left by the core (a loopback host on the port
// recorded when it was applied) and leave every other setting as the user made it.
void tst_sys_proxy_win::reset_clears_only_ours_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("recorded_port");
    QTest::addColumn<bool>("cleared");

    const int manual = PROXY_TYPE_PROXY;
    QTest::newRow("stale_core_setting") << manual << "127.0.0.1:17890" << 17890 << true;
    QTest::newRow("stale_core_socks") << manual << "socks5://127.0.0.1:17891" << 17891 << true;
    QTest::newRow("stale_localhost") << manual << "localhost:17890" << 17890 << true;
    QTest::newRow("user_company_proxy") << manual << "proxy.corp.example:8080" << 17890 << false;
    QTest::newRow("user_loopback_other_port") << manual << "127.0.0.1:3128" << 17890 << false;
    QTest::newRow("nothing_recorded") << manual << "127.0.0.1:17890" << 0 << false;
    QTest::newRow("core_http_user_socks")
        << manual << "http=127.0.0.1:17890;socks=socks.corp.example:1080" << 17890 << false;
    QTest::newRow("already_direct") << int(PROXY_TYPE_DIRECT) << "127.0.0.1:17890" << 17890 << false;
}

void tst_sys_proxy_win::reset_clears_only_ours()
{
    QFETCH(int, flags);
    QFETCH(QString, server);
    QFETCH(int, recorded_port);
    QFETCH(bool, cleared);

    QVERIFY(write_setting({ true, DWORD(flags), server, QString(), QString() }));
    const QString stored = read_setting().server;
    if (under_wine() && stored != server)
        QSKIP(qPrintable(QStringLiteral("Wine keeps the server list \"%1\" as \"%2\"").arg(server, stored)));
    QCOMPARE(stored, server);
    start_new_run(recorded_port);
    const bool on = flags & PROXY_TYPE_PROXY;

    QCOMPARE(platform::sys_proxy_is_ours(), cleared);
    QVERIFY(platform::reset_sys_proxy() != 0);
    const wininet_setting after = read_setting();
    QCOMPARE(bool(after.flags & PROXY_TYPE_PROXY), on && !cleared);
    // The server text stays either way; only the flags are ever cleared.
    QCOMPARE(after.server, server);
    // Nothing of ours is in effect any more: a later reset leaves even a matching setting alone.
    QCOMPARE(stored_port.load(), 0);
    QVERIFY(!platform::sys_proxy_is_ours());
}

void tst_sys_proxy_win::crashed_run_clears_its_setting_next_time()
{
    start_new_run(0);
    QVERIFY(platform::apply_sys_proxy("127.0.0.1", 17896, 17897) != 0);
    QCOMPARE(stored_port.load(), 17896);

    // A new run that crashed before resetting finds its record and clears its own setting.
    start_new_run(17896);
    QVERIFY(platform::sys_proxy_is_ours());
    QVERIFY(platform::reset_sys_proxy() != 0);
    QVERIFY(!(read_setting().flags & PROXY_TYPE_PROXY));
    QCOMPARE(stored_port.load(), 0);
}

void tst_sys_proxy_win::no_ports_leaves_setting_alone()
{
    const wininet_setting user { true, PROXY_TYPE_PROXY, QStringLiteral("proxy.corp.example:8080"), QString(),
                                 QString() };
    QVERIFY(write_setting(user));
    start_new_run(0);
    QCOMPARE(platform::apply_sys_proxy("127.0.0.1", 0, 0), 0);
    const wininet_setting after = read_setting();
    QVERIFY(after.flags & PROXY_TYPE_PROXY);
    QCOMPARE(after.server, user.server);
    QCOMPARE(stored_port.load(), 0);
}

QTEST_GUILESS_MAIN(tst_sys_proxy_win)
#include "tst_sys_proxy_win.moc"
