/*
 * Drives clash_ext_api against an http_fake controller on loopback and checks, for each call, the
 * method, target, Host, Content-Type, Authorization and body that reach the wire. Other tests feed
 * queued answers through answer_to into clash_manager's reply slots, then count the signals
 * emitted and the ports, mode and current proxy the manager reports. init builds a new fake
 * controller and client before every test function, so queued replies and recorded requests never
 * carry over. clash_manager is one shared instance, so its state does carry over between tests.
 * Emptying the program log in init lets a test read only its own lines.
 */
#include "base/program_log.h"
#include "core/clash_ext_api.h"
#include "core/clash_manager.h"
#include "support/http_fake.h"
#include "support/loopback_ports.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

// The REST client against a recording stand-in controller: requests byte for byte, and what the
// manager's reply slots make of the answers.
class tst_clash_ext_api : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void requests_on_the_wire_data();
    void requests_on_the_wire();
    void controller_address_forms_data();
    void controller_address_forms();
    void silent_controller_times_out();
    void secret_goes_with_every_request();
    void configs_reply_data();
    void configs_reply();
    void configs_log_hides_proxy_credentials();
    void mode_switch_reply_data();
    void mode_switch_reply();
    void proxies_one_reply_data();
    void proxies_one_reply();

private:
    // Temporary folder that holds the manager's core directory for the whole run.
    test_env root;
    // Held by unique_ptr so that init's replacement destroys the previous test's controller and
    // client.
    std::unique_ptr<http_fake> controller;
    std::unique_ptr<clash_ext_api> api;
    // Sends through the client, waits for the answer and hands it to the manager's reply slot.
    void answer_to(QNetworkReply *reply, void (clash_manager::*slot)(QNetworkReply *));
};

void tst_clash_ext_api::initTestCase()
{
    QVERIFY(root.is_valid());
    clash_manager::instance()->set_core_dir(QDir(root.path()).filePath("clash"));
}

void tst_clash_ext_api::init()
{
    controller = std::make_unique<http_fake>();
    // A controller answers a request without a body of its own with 204 and nothing else.
    controller->set_default_reply(204, QByteArray());
    // Fails the test when the fake cannot listen on loopback.
    QVERIFY(controller->start());
    api = std::make_unique<clash_ext_api>();
    api->set_controller(QString::fromLatin1(controller->address()));
    // Drops log lines from earlier tests so configs_log_hides_proxy_credentials sees only its own.
    take_pending_log();
}

void tst_clash_ext_api::answer_to(QNetworkReply *reply, void (clash_manager::*slot)(QNetworkReply *))
{
    // The spy is attached before isFinished is checked, so a finish that happens in between is
    // still caught by the wait.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(reply->isFinished() || finished.wait(10000));
    (clash_manager::instance()->*slot)(reply);
    // The reply is deleted here; callers pass a newly made reply and must not use it afterwards.
    delete reply;
}

void tst_clash_ext_api::requests_on_the_wire_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("content_type");
    QTest::addColumn<QByteArray>("body");

    // Requests without a body are still expected to carry the form content type; the write calls
    // use application/raw with a JSON body indented by four spaces.
    QTest::newRow("configs") << "configs"
                             << "" << QByteArray("GET") << QByteArray("/configs")
                             << QByteArray("application/x-www-form-urlencoded") << QByteArray();
    QTest::newRow("proxies_Proxy") << "proxies"
                                   << "Proxy" << QByteArray("GET") << QByteArray("/proxies/Proxy")
                                   << QByteArray("application/x-www-form-urlencoded") << QByteArray();
    QTest::newRow("switch_plain_name")
        << "proxy_switch"
        << "HK 01" << QByteArray("PUT") << QByteArray("/proxies/Proxy") << QByteArray("application/raw")
        << QByteArray("{\n    \"name\": \"HK 01\"\n}\n");
    // A name with blanks and non-ASCII text travels in the body only, as UTF-8.
    QTest::newRow("switch_chinese_name")
        << "proxy_switch" << QString::fromUtf8("香港 高速GB001 - 备注") << QByteArray("PUT")
        << QByteArray("/proxies/Proxy") << QByteArray("application/raw")
        << QByteArray("{\n    \"name\": \"香港 高速GB001 - 备注\"\n}\n");
    QTest::newRow("switch_name_with_quote")
        << "proxy_switch"
        << "a\"b\\c" << QByteArray("PUT") << QByteArray("/proxies/Proxy") << QByteArray("application/raw")
        << QByteArray("{\n    \"name\": \"a\\\"b\\\\c\"\n}\n");
    QTest::newRow("mode_global") << "mode_switch"
                                 << "Global" << QByteArray("PATCH") << QByteArray("/configs")
                                 << QByteArray("application/raw")
                                 << QByteArray("{\n    \"mode\": \"Global\"\n}\n");
}

void tst_clash_ext_api::requests_on_the_wire()
{
    QFETCH(QString, call);
    QFETCH(QString, argument);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, content_type);
    QFETCH(QByteArray, body);

    QNetworkReply *reply = nullptr;
    if (call == "configs")
        reply = api->configs();
    else if (call == "proxies")
        reply = api->proxies(argument);
    else if (call == "proxy_switch")
        reply = api->proxy_switch("Proxy", argument);
    else
        reply = api->mode_switch(argument);
    // Owned here so the reply is deleted when the test ends, even after a failed check.
    std::unique_ptr<QNetworkReply> owned(reply);

    // Polls the event loop until the fake has recorded the request, for up to the default five
    // seconds.
    QTRY_COMPARE(controller->requests.size(), 1);
    const http_fake_request request = controller->requests.front();
    QCOMPARE(request.method, method);
    QCOMPARE(request.target, target);
    QCOMPARE(request.headers.value("host"), controller->address());
    QCOMPARE(request.headers.value("content-type"), content_type);
    // No secret was set, so no Authorization header may be sent.
    QVERIFY(!request.headers.contains("authorization"));
    QCOMPARE(request.body, body);
    // For Global the body is 25 bytes: brace, newline, four spaces, the 16 characters "mode":
    // "Global", newline, brace, newline.
    if (call == "mode_switch")
        QCOMPARE(request.body.size(), 25);
}

void tst_clash_ext_api::controller_address_forms_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("host_sent");
    QTest::newRow("ip_and_port") << QByteArray("127.0.0.1") << QByteArray("127.0.0.1");
    QTest::newRow("localhost") << QByteArray("localhost") << QByteArray("localhost");
    // A port given alone, as ":port", must be sent to 127.0.0.1.
    QTest::newRow("port_only") << QByteArray("") << QByteArray("127.0.0.1");
    // Every interface: the client still goes to loopback, never to the wildcard address.
    QTest::newRow("ipv4_wildcard") << QByteArray("0.0.0.0") << QByteArray("127.0.0.1");
    // The IPv6 wildcard in brackets must also end up at 127.0.0.1.
    QTest::newRow("ipv6_wildcard") << QByteArray("[::]") << QByteArray("127.0.0.1");
}

// Every form the core accepts for "external-controller" reaches it over plain HTTP.
void tst_clash_ext_api::controller_address_forms()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, host_sent);
    // Replaces the address init set, keeping the fake's port.
    api->set_controller(QString::fromLatin1(host + ":" + QByteArray::number(controller->port())));
    std::unique_ptr<QNetworkReply> reply(api->configs());
    QTRY_COMPARE(controller->requests.size(), 1);
    QCOMPARE(controller->requests.front().target, QByteArray("/configs"));
    QCOMPARE(controller->requests.front().headers.value("host"),
             host_sent + ":" + QByteArray::number(controller->port()));
}

// A controller that takes the request and never answers does not keep it pending forever.
void tst_clash_ext_api::silent_controller_times_out()
{
    // The fake records the request but never answers it.
    controller->queue_unanswered();
    // 300 ms is well inside the 5 s wait below, so only the client's own timeout can end the
    // request.
    api->set_timeout_ms(300);
    std::unique_ptr<QNetworkReply> reply(api->configs());
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
    QVERIFY(reply->error() != QNetworkReply::NoError);
    // Exactly one request arrived, so the call is not retried after the timeout.
    QCOMPARE(controller->requests.size(), 1);
}

void tst_clash_ext_api::secret_goes_with_every_request()
{
    // All five calls, reads and writes alike, must carry the same Bearer header.
    api->set_secret(QStringLiteral("0123abcd"));
    std::unique_ptr<QNetworkReply> configs(api->configs());
    std::unique_ptr<QNetworkReply> proxies(api->proxies("Proxy"));
    std::unique_ptr<QNetworkReply> put(api->proxy_switch("Proxy", "a"));
    std::unique_ptr<QNetworkReply> patch(api->mode_switch("Rule"));
    std::unique_ptr<QNetworkReply> version(api->version());
    QTRY_COMPARE(controller->requests.size(), 5);
    for (const http_fake_request &request : qAsConst(controller->requests))
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer 0123abcd"));
}

void tst_clash_ext_api::configs_reply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<int>("updated");

    const QByteArray rule = "{\"port\":7890,\"socks-port\":7891,\"mode\":\"rule\",\"allow-lan\":false}\n";
    // The mode differs only in case from the installed Rule, so it counts as unchanged and
    // configs_updated fires once.
    QTest::newRow("same_mode_other_case") << rule << 200 << true << 1;
    // With the core stopped, a different mode still replaces the ports but emits nothing and sends
    // no switch request.
    QTest::newRow("other_mode_while_stopped")
        << QByteArray("{\"port\":7890,\"socks-port\":7891,\"mode\":\"global\"}\n") << 200 << true << 0;
    QTest::newRow("mode_missing_counts_as_rule")
        << QByteArray("{\"port\":7890,\"socks-port\":7891}\n") << 200 << true << 1;
    QTest::newRow("not_json") << QByteArray("<html>") << 200 << false << 0;
    QTest::newRow("json_array") << QByteArray("[1,2]") << 200 << false << 0;
    QTest::newRow("unauthorized") << QByteArray("{\"message\":\"Unauthorized\"}\n") << 401 << false << 0;
}

void tst_clash_ext_api::configs_reply()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(bool, replaced);
    QFETCH(int, updated);

    clash_manager *manager = clash_manager::instance();
    // Ports of 0 and mode Rule, so an accepted reply shows as 7890 and 7891 and a refused one
    // leaves 0.
    QVERIFY(manager->update_clash_cfg("port: 0\nsocks-port: 0\nmode: Rule\nproxies: [{name: a}]\n"));
    QCOMPARE(manager->mode(), MODE_RULE);
    controller->queue_reply(status, reply);
    QSignalSpy spy(manager, &clash_manager::configs_updated);
    answer_to(api->configs(), &clash_manager::configs_reply);
    QCOMPARE(spy.count(), updated);
    QCOMPARE(manager->core_port(), replaced ? 7890 : 0);
    QCOMPARE(manager->core_socks_port(), replaced ? 7891 : 0);
    // Stopped core: a differing mode is not sent.
    QCOMPARE(controller->requests.size(), 1);
}

// The core reports its local proxy's "user:password" pairs among its settings.
void tst_clash_ext_api::configs_log_hides_proxy_credentials()
{
    clash_manager *manager = clash_manager::instance();
    controller->queue_reply(
        200, "{\"authentication\":[\"alice:s3cret\",\"bob:pa:ss\"],\"mode\":\"rule\",\"port\":7890}\n");
    QSignalSpy spy(manager, &clash_manager::configs_updated);
    answer_to(api->configs(), &clash_manager::configs_reply);
    QCOMPARE(spy.count(), 1);
    const QString log = take_pending_log();
    QVERIFY2(log.contains("[CLASH]: configs updated, json: "), qPrintable(log));
    // "bob:pa:ss" must become "bob:******", so the mask keeps the text before the first colon and
    // hides the rest.
    QVERIFY2(log.contains("\"alice:******\""), qPrintable(log));
    QVERIFY2(log.contains("\"bob:******\""), qPrintable(log));
    QVERIFY2(!log.contains("s3cret") && !log.contains("pa:ss"), qPrintable(log));
    // Only the log line is masked; the manager keeps what the core said.
    QCOMPARE(manager->core_configs().value("authentication").toArray().at(0).toString(),
             QStringLiteral("alice:s3cret"));
}

void tst_clash_ext_api::mode_switch_reply_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("updated");

    // Only the 204 row counts as a success; 200 with a body and the error statuses emit nothing.
    QTest::newRow("no_content") << false << 204 << QByteArray() << 1;
    QTest::newRow("body_invalid") << false << 400 << QByteArray("{\"message\":\"Body invalid\"}\n") << 0;
    QTest::newRow("ok_with_body") << false << 200 << QByteArray("{}") << 0;
    QTest::newRow("unauthorized") << false << 401 << QByteArray("{\"message\":\"Unauthorized\"}\n") << 0;
    // No answer at all is not a success, even though the body is empty.
    QTest::newRow("connection_refused") << true << 0 << QByteArray() << 0;
}

void tst_clash_ext_api::mode_switch_reply()
{
    QFETCH(bool, refused);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(int, updated);

    // Made for every row, but only refused rows point the client at its closed port.
    const closed_loopback_port refusing;
    if (refused)
        api->set_controller(QStringLiteral("127.0.0.1:%1").arg(refusing.port()));
    else
        controller->queue_reply(status, reply);
    QSignalSpy spy(clash_manager::instance(), &clash_manager::configs_updated);
    answer_to(api->mode_switch("Rule"), &clash_manager::mode_switch_reply);
    QCOMPARE(spy.count(), updated);
}

void tst_clash_ext_api::proxies_one_reply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("updated");

    // The Selector group reply must change curr_proxy to now b and emit curr_proxy_updated once.
    QTest::newRow("group")
        << 200
        << QByteArray("{\"all\":[\"a\",\"b\"],\"name\":\"Proxy\",\"now\":\"b\",\"type\":\"Selector\"}\n")
        << 1;
    QTest::newRow("not_found") << 404 << QByteArray("{\"message\":\"Resource not found\"}\n") << 0;
    QTest::newRow("not_json") << 200 << QByteArray("now: b") << 0;
}

void tst_clash_ext_api::proxies_one_reply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(int, updated);

    clash_manager *manager = clash_manager::instance();
    // Kept so that rows with no update can show curr_proxy is unchanged.
    const QJsonObject before = manager->curr_proxy();
    controller->queue_reply(status, reply);
    QSignalSpy spy(manager, &clash_manager::curr_proxy_updated);
    answer_to(api->proxies("Proxy"), &clash_manager::proxies_one_reply);
    QCOMPARE(spy.count(), updated);
    if (updated)
        QCOMPARE(manager->curr_proxy().value("now").toString(), QStringLiteral("b"));
    else
        QCOMPARE(manager->curr_proxy(), before);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_clash_ext_api)
#include "tst_clash_ext_api.moc"
