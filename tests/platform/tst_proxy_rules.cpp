/*
 * Table tests for the desktop-independent proxy rules. proxy_server_text and choose_proxy_endpoint
 * turn the HTTP and SOCKS ports into the server setting. parse_proxy_servers with servers_are_ours
 * decides whether a found setting points at the loopback port that was recorded. merged_bypass
 * adds the core's local entries to the user's list. Each slot builds its inputs from one row and
 * compares the result directly.
 */
#include "platform/proxy_server_text.h"
#include "platform/sys_proxy_ownership.h"

#include <QStringList>
#include <QtTest>

#include <string>
#include <vector>

// The rules of the system proxy setting that are the same on every system: which server the setting
// names, which setting is ours to clear, and the bypass entries the core needs. Built and run on Linux and
// on Windows alike.

class tst_proxy_rules : public QObject {
    Q_OBJECT
private slots:
    void server_text_data();
    void server_text();
    void ownership_data();
    void ownership();
    void merged_bypass_data();
    void merged_bypass();
};

namespace {

// The entries merged_bypass appends when absent, in this order.
const QStringList local_bypass { "localhost", "127.0.0.0/8", "::1" };

} // namespace

void tst_proxy_rules::server_text_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("socks_port");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");

    // A port of zero or below counts as unset; with both unset the text is empty and no endpoint
    // is chosen.
    QTest::newRow("both_zero") << 0 << 0 << "" << int(platform::proxy_endpoint::none);
    QTest::newRow("both_negative") << -1 << -7 << "" << int(platform::proxy_endpoint::none);
    QTest::newRow("socks_only") << 0 << 7891 << "socks5://127.0.0.1:7891"
                                << int(platform::proxy_endpoint::socks);
    QTest::newRow("socks_with_negative_http")
        << -1 << 1080 << "socks5://127.0.0.1:1080" << int(platform::proxy_endpoint::socks);
    QTest::newRow("http_only") << 7890 << 0 << "127.0.0.1:7890" << int(platform::proxy_endpoint::http);
    // When both ports are set the HTTP one is chosen and SOCKS is dropped.
    QTest::newRow("both_set_http_wins")
        << 7890 << 7891 << "127.0.0.1:7890" << int(platform::proxy_endpoint::http);
    QTest::newRow("port_one") << 1 << 0 << "127.0.0.1:1" << int(platform::proxy_endpoint::http);
}

void tst_proxy_rules::server_text()
{
    QFETCH(int, port);
    QFETCH(int, socks_port);
    QFETCH(QString, text);
    QFETCH(int, kind);

    QCOMPARE(QString::fromStdString(platform::proxy_server_text("127.0.0.1", port, socks_port)), text);
    const platform::proxy_endpoint endpoint = platform::choose_proxy_endpoint("127.0.0.1", port, socks_port);
    QCOMPARE(int(endpoint.kind), kind);
    // The host is checked only when an endpoint was chosen.
    if (kind != platform::proxy_endpoint::none)
        QCOMPARE(endpoint.host, std::string("127.0.0.1"));
}

// recorded_port is the port saved when the setting was applied; 0 means nothing was recorded, so
// no setting counts as ours.
void tst_proxy_rules::ownership_data()
{
    QTest::addColumn<QString>("server_text");
    QTest::addColumn<int>("recorded_port");
    QTest::addColumn<bool>("ours");

    QTest::newRow("plain_http") << "127.0.0.1:7890" << 7890 << true;
    QTest::newRow("socks_scheme") << "socks5://127.0.0.1:7891" << 7891 << true;
    // With per-protocol entries every server must be loopback on the recorded port; a single
    // server elsewhere makes the whole setting not ours, as one_protocol_elsewhere shows.
    QTest::newRow("per_protocol_all_ours") << "http=127.0.0.1:7890;https=127.0.0.1:7890" << 7890 << true;
    // The host-space-port form is the one the KDE file uses, as in tst_sys_proxy.
    QTest::newRow("kde_host_space_port") << "http://127.0.0.1 7890" << 7890 << true;
    QTest::newRow("localhost") << "localhost:7890" << 7890 << true;
    QTest::newRow("other_loopback_address") << "127.1.2.3:7890" << 7890 << true;
    QTest::newRow("ipv6_loopback") << "[::1]:7890" << 7890 << true;
    QTest::newRow("other_port") << "127.0.0.1:7891" << 7890 << false;
    QTest::newRow("nothing_recorded") << "127.0.0.1:7890" << 0 << false;
    QTest::newRow("company_proxy") << "proxy.corp.example:7890" << 7890 << false;
    QTest::newRow("one_protocol_elsewhere")
        << "http=127.0.0.1:7890;https=proxy.corp.example:8080" << 7890 << false;
    // A host name that merely starts with a loopback address is not loopback.
    QTest::newRow("loopback_lookalike_name") << "127.0.0.1.corp.example:7890" << 7890 << false;
    QTest::newRow("not_loopback_first_octet") << "128.0.0.1:7890" << 7890 << false;
    QTest::newRow("out_of_range_octet") << "127.0.0.256:7890" << 7890 << false;
    QTest::newRow("no_port") << "127.0.0.1" << 7890 << false;
    // 72426 exceeds 65535, so the text has no valid port.
    QTest::newRow("port_out_of_range") << "127.0.0.1:72426" << 7890 << false;
    QTest::newRow("empty_text") << "" << 7890 << false;
}

void tst_proxy_rules::ownership()
{
    QFETCH(QString, server_text);
    QFETCH(int, recorded_port);
    QFETCH(bool, ours);

    QCOMPARE(
        platform::servers_are_ours(platform::parse_proxy_servers(server_text.toStdString()), recorded_port),
        ours);
}

void tst_proxy_rules::merged_bypass_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QStringList>("merged");

    QTest::newRow("empty") << QStringList() << local_bypass;
    QTest::newRow("gnome_default") << local_bypass << local_bypass;
    QTest::newRow("user_entries_first")
        << QStringList { "*.corp.example", "10.0.0.0/8" }
        << QStringList { "*.corp.example", "10.0.0.0/8", "localhost", "127.0.0.0/8", "::1" };
    // Entries already present are not added again and keep the user's position; the missing ones
    // follow in the order of local_bypass.
    QTest::newRow("partly_present_no_duplicates")
        << QStringList { "::1", "intranet" } << QStringList { "::1", "intranet", "localhost", "127.0.0.0/8" };
}

void tst_proxy_rules::merged_bypass()
{
    QFETCH(QStringList, existing);
    QFETCH(QStringList, merged);

    // merged_bypass works on std::string, so the lists are converted each way.
    std::vector<std::string> in;
    for (const QString &entry : existing)
        in.push_back(entry.toStdString());
    QStringList out;
    for (const std::string &entry : platform::merged_bypass(in))
        out << QString::fromStdString(entry);
    QCOMPARE(out, merged);
}

QTEST_GUILESS_MAIN(tst_proxy_rules)
#include "tst_proxy_rules.moc"
