/*
 * Tests the ky request layer against a local api_http_responder: the masked log line for each
 * parameter, the wire layout of GET and POST requests, the cookie header, the JSON envelope that
 * parse_reply_2_json builds from successful, refused, malformed, failed and timed-out replies, the
 * lifetime and count of replies in flight, and a receiver deleted before its reply. reply_sink
 * stands in for a service slot and records what it was given. init runs before every test and
 * clears recorded requests and cookies and restores a 30-second transfer timeout, so one test's
 * settings do not carry into the next.
 */
#include "api/account_service.h"
#include "api/ky.h"
#include "model/app_data.h"
#include "support/api_http_responder.h"
#include "support/api_test_env.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// Receives replies the way a service slot does and keeps what the reader made of them.
class reply_sink : public QObject {
    Q_OBJECT
public:
    // Parses the reply the way a service would, keeps the ok flag and the envelope object, counts
    // the call and watches the reply's destruction; done is emitted last, so a waiter sees every
    // field already set.
    void on_reply(QNetworkReply *reply)
    {
        QJsonDocument doc;
        ok = ky::parse_reply_2_json(reply, doc);
        envelope = doc.object();
        ++handled;
        // Connected inside the handler, so a reply deleted after the handler returns is still
        // counted.
        connect(reply, &QObject::destroyed, this, [this] { ++replies_destroyed; });
        emit done();
    }

    // Result of the last parse: true only for an envelope with code 1, going by the cases below.
    bool ok = false;
    QJsonObject envelope;
    // Number of replies handled; tests that send several requests poll this instead of the done
    // spy.
    int handled = 0;
    // Counts replies whose QObject was destroyed after reaching the handler.
    int replies_destroyed = 0;

signals:
    void done();
};

// A cookie expiring minutes_ahead minutes from now; 600 gives ten hours, well past any test's run.
QNetworkCookie make_cookie(const QByteArray &name, const QByteArray &value, int minutes_ahead)
{
    QNetworkCookie cookie(name, value);
    cookie.setExpirationDate(QDateTime::currentDateTime().addSecs(minutes_ahead * 60));
    return cookie;
}

} // namespace

class tst_ky : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void param_line_masks_secrets_data();
    void param_line_masks_secrets();
    void request_wire_format_data();
    void request_wire_format();
    void form_encoding_keeps_reserved_characters();
    void cookie_header_carries_the_session();
    void reply_envelope_data();
    void reply_envelope();
    void unreachable_server_is_a_network_error();
    void time_out_is_reported();
    void replies_are_released();
    void receiver_gone_before_reply();

private:
    std::unique_ptr<api_test_env> env;
    api_http_responder server;
};

void tst_ky::initTestCase()
{
    env = std::make_unique<api_test_env>();
    QVERIFY(env->is_valid());
    QVERIFY(server.start());
}

void tst_ky::init()
{
    server.requests.clear();
    app_data::instance().cookie.set_cookies({});
    // Restores the timeout that time_out_is_reported lowers to 300 ms.
    ky::set_transfer_timeout_ms(30000);
}

void tst_ky::param_line_masks_secrets_data()
{
    // E-mails keep their first character and domain, phones their first three and last four
    // digits, an unlisted key such as type keeps its value even when it is an address, and every
    // secret key becomes six asterisks whatever its value.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("line");
    // Personal data: recognisable to its owner, not readable in clear.
    QTest::newRow("email") << "email"
                           << "someone@example.com"
                           << "param: email s***@example.com";
    QTest::newRow("phone") << "phone"
                           << "13800138000"
                           << "param: phone 138****8000";
    QTest::newRow("type") << "type"
                          << "someone@example.com"
                          << "param: type someone@example.com";
    // One row per secret key, each with the same address value, so only the key decides the
    // masking.
    for (const char *secret :
         { "passwd", "repasswd", "password", "code", "phoneCode", "emailcode", "emailCode" })
        QTest::newRow(secret) << secret << "someone@example.com"
                              << QStringLiteral("param: %1 ******").arg(QLatin1String(secret));
}

void tst_ky::param_line_masks_secrets()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, line);
    QCOMPARE(ky::param_line(key, value), line);
}

void tst_ky::request_wire_format_data()
{
    QTest::addColumn<bool>("is_get");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");

    // The base URL's trailing slash before the path is folded away by the lenient URL parse.
    const QStringList login_keys { "passwd", "email", "code" };
    // A GET without parameters still ends in "?", and the parameters go out sorted by key both in
    // the query and in the POST body.
    QTest::newRow("get_no_params") << true << QStringList() << QByteArray("/app/userInfo?") << QByteArray();
    QTest::newRow("get_sorted") << true << login_keys
                                << QByteArray("/app/userInfo?code=v-code&email=v-email&passwd=v-passwd")
                                << QByteArray();
    QTest::newRow("post_sorted") << false << login_keys << QByteArray("/app/userInfo")
                                 << QByteArray("code=v-code&email=v-email&passwd=v-passwd");
    QTest::newRow("post_no_params") << false << QStringList() << QByteArray("/app/userInfo") << QByteArray();
}

void tst_ky::request_wire_format()
{
    QFETCH(bool, is_get);
    QFETCH(QStringList, keys);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);

    server.set_reply("/app/userInfo", 200, R"({"code":1,"msg":"ok"})");
    ky::param_map params;
    for (const QString &key : keys)
        ky::add_param(params, key, QStringLiteral("v-") + key);
    // Adds a second value for the first key, or for "x" when there are none; the expected targets
    // show only "v-" values, so the first value stays. With no keys, the params are cleared again
    // and nothing is sent.
    ky::add_param(params, keys.value(0, QStringLiteral("x")), QStringLiteral("second value"));
    if (keys.isEmpty())
        params.clear();

    reply_sink sink;
    QSignalSpy done(&sink, &reply_sink::done);
    const QString url = server.base_url() + QStringLiteral("/app/userInfo");
    if (is_get)
        ky::web_get(url, params, &sink, &reply_sink::on_reply);
    else
        ky::web_post(url, params, &sink, &reply_sink::on_reply);
    // done is emitted by the sink only after on_reply has stored the parse result.
    QVERIFY(done.wait());

    QCOMPARE(server.requests.size(), 1);
    const api_recorded_request &request = server.requests.first();
    QCOMPARE(request.method, QByteArray(is_get ? "GET" : "POST"));
    QCOMPARE(request.target, target);
    QCOMPARE(request.body, body);
    // The form content type is sent on GET as well as POST; with cookies cleared by init, no
    // cookie header is sent.
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QVERIFY(!request.headers.contains("cookie"));
    QVERIFY(sink.ok);
}

void tst_ky::form_encoding_keeps_reserved_characters()
{
    server.set_reply("/auth/login", 200, R"({"code":1,"msg":"ok"})");
    ky::param_map params;
    ky::add_param(params, QStringLiteral("passwd"), QStringLiteral("a+b&c=d %"));
    ky::add_param(params, QStringLiteral("email"), QStringLiteral("用户@例子.cn"));
    reply_sink sink;
    QSignalSpy done(&sink, &reply_sink::done);
    // The password mixes the form delimiters "+", "&", "=", space and "%", and the address has
    // non-ASCII characters, to check that both survive the round trip.
    ky::web_post(server.base_url() + QStringLiteral("auth/login"), params, &sink, &reply_sink::on_reply);
    QVERIFY(done.wait());

    QCOMPARE(server.requests.size(), 1);
    // Decoding the raw body with QUrlQuery must give back the exact original values.
    const QUrlQuery decoded(QString::fromLatin1(server.requests.first().body));
    QCOMPARE(decoded.queryItemValue(QStringLiteral("passwd"), QUrl::FullyDecoded),
             QStringLiteral("a+b&c=d %"));
    QCOMPARE(decoded.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded),
             QStringLiteral("用户@例子.cn"));
    // A literal "+" would read as a blank on the server side.
    QVERIFY(!server.requests.first().body.contains('+'));
}

void tst_ky::cookie_header_carries_the_session()
{
    server.set_reply("/app/shop", 200, R"({"code":1,"msg":"ok","data":[]})");
    // Both cookies expire ten hours ahead, so both go into the header.
    app_data::instance().cookie.set_cookies(
        { make_cookie("uid", "42", 600), make_cookie("key", "s3cr3t-session", 600) });
    reply_sink sink;
    QSignalSpy done(&sink, &reply_sink::done);
    ky::web_get(server.base_url() + QStringLiteral("/app/shop"), {}, &sink, &reply_sink::on_reply);
    ky::web_post(server.base_url() + QStringLiteral("/app/shop"), {}, &sink, &reply_sink::on_reply);
    // Two requests are in flight together, so the handled count is polled until both replies are
    // in.
    QTRY_COMPARE(sink.handled, 2);

    QCOMPARE(server.requests.size(), 2);
    for (const api_recorded_request &request : qAsConst(server.requests))
        QCOMPARE(request.headers.value("cookie"), QByteArray("uid=42; key=s3cr3t-session"));
}

void tst_ky::reply_envelope_data()
{
    // A msg ending in "*" is matched as a prefix followed by at least one more character. The
    // session is wiped only for status 403 with the not-logged-in message: the same message under
    // 200 and other 403 bodies leave it. Non-JSON, empty and array bodies give the "Unknown error"
    // message, and a 500 gives a network error even with a code-1 body.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<bool>("session_wiped");

    QTest::newRow("success") << 200 << QByteArray(R"({"code":1,"msg":"好","data":{}})") << true << 1 << "好"
                             << false;
    QTest::newRow("server_refusal") << 200 << QByteArray(R"({"code":0,"msg":"验证码错误"})") << false << 0
                                    << "验证码错误" << false;
    QTest::newRow("code_2_kept") << 200 << QByteArray(R"({"code":2,"msg":"其他"})") << false << 2 << "其他"
                                 << false;
    QTest::newRow("not_logged_in_403")
        << 403 << QByteArray(R"({"code":0,"msg":"未登录"})") << false << 0 << "未登录" << true;
    QTest::newRow("not_logged_in_200")
        << 200 << QByteArray(R"({"code":0,"msg":"未登录"})") << false << 0 << "未登录" << false;
    QTest::newRow("other_json_403") << 403 << QByteArray(R"({"code":0,"msg":"禁止"})") << false << 0
                                    << "网络错误: *" << false;
    QTest::newRow("non_json_403") << 403 << QByteArray("<html>forbidden</html>") << false << 0
                                  << "网络错误: *" << false;
    QTest::newRow("non_json_200") << 200 << QByteArray("<html>hello</html>") << false << 0
                                  << "网络错误: Unknown error" << false;
    QTest::newRow("empty_body") << 200 << QByteArray() << false << 0 << "网络错误: Unknown error" << false;
    QTest::newRow("array_body") << 200 << QByteArray(R"([{"code":1}])") << false << 0
                                << "网络错误: Unknown error" << false;
    QTest::newRow("server_error_json")
        << 500 << QByteArray(R"({"code":1,"msg":"ok"})") << false << 0 << "网络错误: *" << false;
}

void tst_ky::reply_envelope()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(int, code);
    QFETCH(QString, msg);
    QFETCH(bool, session_wiped);

    login_cookie &session = app_data::instance().cookie;
    // The cookie is saved as well as set, so the wipe can be checked on a freshly loaded copy
    // below.
    session.set_cookies({ make_cookie("key", "value", 600) });
    session.save_cookie();
    QSignalSpy expired(account_service::instance(), &account_service::user_login_cookie_expired);

    server.set_reply("/app/userInfo", status, body);
    reply_sink sink;
    QSignalSpy done(&sink, &reply_sink::done);
    ky::web_get(server.base_url() + QStringLiteral("/app/userInfo"), {}, &sink, &reply_sink::on_reply);
    QVERIFY(done.wait());

    QCOMPARE(sink.ok, ok);
    QCOMPARE(sink.envelope.value(QStringLiteral("code")).toInt(), code);
    const QString got = sink.envelope.value(QStringLiteral("msg")).toString();
    if (msg.endsWith(QLatin1Char('*'))) {
        // For "网络错误: *", chopped(1) gives the prefix; the size check needs at least one character
        // after it.
        QVERIFY2(got.startsWith(msg.chopped(1)) && got.size() > msg.size() - 1, qPrintable(got));
    } else {
        QCOMPARE(got, msg);
    }
    QCOMPARE(session.cookies().isEmpty(), session_wiped);
    // The expiry signal fires exactly once when the session is wiped, and never otherwise.
    QCOMPARE(expired.count(), session_wiped ? 1 : 0);
    if (session_wiped) {
        // A fresh login_cookie loading from storage must find no cookies, so the wipe reached the
        // saved copy too.
        login_cookie restarted;
        restarted.load_cookie();
        QVERIFY(restarted.cookies().isEmpty());
    }
}

void tst_ky::unreachable_server_is_a_network_error()
{
    // Listening on port 0 gets a free port from the system; closing at once leaves a port that
    // refuses connections.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();

    reply_sink sink;
    QSignalSpy done(&sink, &reply_sink::done);
    ky::web_get(QStringLiteral("http://127.0.0.1:%1/").arg(port) + QStringLiteral("/app/config"), {}, &sink,
                &reply_sink::on_reply);
    QVERIFY(done.wait());
    QVERIFY(!sink.ok);
    QCOMPARE(sink.envelope.value(QStringLiteral("code")).toInt(), 0);
    // The envelope carries code 0 and the Qt error string after the "网络错误: " prefix.
    QCOMPARE(sink.envelope.value(QStringLiteral("msg")).toString(),
             QStringLiteral("网络错误: Connection refused"));
}

void tst_ky::time_out_is_reported()
{
    api_canned_reply silent;
    // The responder never answers this path, so only the transfer timeout can end the request.
    silent.hang = true;
    server.set_reply("/app/notice", silent);
    ky::set_transfer_timeout_ms(300);

    reply_sink sink;
    QSignalSpy done(&sink, &reply_sink::done);
    QElapsedTimer clock;
    clock.start();
    ky::web_get(server.base_url() + QStringLiteral("/app/notice"), {}, &sink, &reply_sink::on_reply);
    QVERIFY(done.wait(10000));
    // At least 250 ms must pass, so the error comes from the 300 ms timeout and not from an
    // immediate failure.
    QVERIFY(clock.elapsed() >= 250);
    QVERIFY(!sink.ok);
    QCOMPARE(sink.envelope.value(QStringLiteral("code")).toInt(), 0);
    QCOMPARE(sink.envelope.value(QStringLiteral("msg")).toString(), QStringLiteral("网络错误: 请求超时"));
}

void tst_ky::replies_are_released()
{
    server.set_reply("/app/userInfo", 200, R"({"code":1,"msg":"ok"})");
    constexpr int rounds = 25;
    reply_sink sink;
    for (int i = 0; i < rounds; ++i)
        ky::web_get(server.base_url() + QStringLiteral("/app/userInfo"), {}, &sink, &reply_sink::on_reply);
    // All 25 requests are sent before the event loop runs, so all are counted in flight at once.
    QCOMPARE(ky::requests_in_flight(), rounds);
    // One access manager serves every request: none is made per request.
    QVERIFY(sink.findChildren<QNetworkAccessManager *>().isEmpty());

    QTRY_COMPARE(sink.handled, rounds);
    // Each handled reply is later destroyed, and the in-flight count falls back to zero.
    QTRY_COMPARE(sink.replies_destroyed, rounds);
    QCOMPARE(ky::requests_in_flight(), 0);
    QVERIFY(sink.ok);
}

void tst_ky::receiver_gone_before_reply()
{
    server.set_reply("/app/userInfo", 200, R"({"code":1,"msg":"ok"})");
    int calls = 0;
    auto gone = std::make_unique<reply_sink>();
    // The connection ends when gone is destroyed, so the lambda does not touch calls after this
    // function returns.
    connect(gone.get(), &reply_sink::done, this, [&calls] { ++calls; });
    ky::web_get(server.base_url() + QStringLiteral("/app/userInfo"), {}, gone.get(), &reply_sink::on_reply);
    // The receiver is deleted while its request is still pending.
    gone.reset();

    // A later request to the same server completes; the request of the deleted receiver went with it.
    reply_sink alive;
    ky::web_get(server.base_url() + QStringLiteral("/app/userInfo"), {}, &alive, &reply_sink::on_reply);
    QTRY_COMPARE(alive.handled, 1);
    QTRY_COMPARE(ky::requests_in_flight(), 0);
    // The deleted receiver's handler never ran, so done was never emitted for it.
    QCOMPARE(calls, 0);
}

QTEST_GUILESS_MAIN(tst_ky)
#include "tst_ky.moc"
