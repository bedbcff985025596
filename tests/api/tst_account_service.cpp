/*
 * Tests account_service by calling api_service against a local HTTP responder that records every
 * request; initTestCase points the default API URLs at that responder. account_events logs each
 * account_service signal as a string, so a test can compare the whole sequence of signals. init
 * waits until no request is in flight, then clears the recorded requests and the session cookies,
 * so each test starts logged out with an empty record. Tests that replace the /app/userInfo reply
 * call set_default_replies at the end, because later tests rely on the default user with
 * subscription links.
 */
#include "api/account_service.h"
#include "api/ky.h"
#include "api/api_service.h"
#include "api/vpn_service.h"
#include "model/app_data.h"
#include "storage/app_settings.h"
#include "support/api_http_responder.h"
#include "support/api_test_env.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Every account_service signal, as "name(arguments)", in emission order.
class account_events : public QObject {
public:
    // Writes the bool as text in event strings such as "login(true,ok)".
    static QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

    account_events()
    {
        account_service *service = account_service::instance();
        // Builds one slot for each result signal: user_login_finished(false, "拒绝") is recorded as
        // "login(false,拒绝)".
        const auto result = [this](const char *name) {
            return [this, name](bool ok, const QString &msg) {
                events << QStringLiteral("%1(%2,%3)").arg(QLatin1String(name), flag(ok), msg);
            };
        };
        connect(service, &account_service::user_login_finished, this, result("login"));
        connect(service, &account_service::send_sms_finished, this, result("sms"));
        connect(service, &account_service::send_email_code_finished, this, result("email_code"));
        connect(service, &account_service::email_reg_finished, this, result("email_reg"));
        connect(service, &account_service::user_login_cookie_expired, this,
                [this] { events << QStringLiteral("expired"); });
        connect(service, &account_service::user_data_updated, this,
                [this](bool is_init) { events << QStringLiteral("user_data(%1)").arg(flag(is_init)); });
    }
    QStringList events;
};

// Expires one day ahead, well past login_cookie's one-hour margin. save_cookie therefore stores
// the cookie as persistent, and is_cookie_expired reports it as valid.
QByteArray cookie_header(const QByteArray &name, const QByteArray &value)
{
    const QByteArray expires
        = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::RFC2822Date).toLatin1();
    return name + '=' + value + "; Expires=" + expires + "; Path=/; HttpOnly";
}

// True once no request of the services is in flight: every reply has been handled.
bool quiet()
{
    // Subscription downloads and follow-up requests can outlive the signal a test waits for, so
    // tests wait on this counter before reading server.requests.
    return ky::requests_in_flight() == 0;
}

} // namespace

class tst_account_service : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void request_parameters_data();
    void request_parameters();
    void login_stores_cookies_and_loads_user();
    void login_without_set_cookie_stores_nothing();
    void reset_with_cookie_logs_in_first();
    void registration_refused();
    void user_data_is_init_sequence();
    void failed_user_data_emits_nothing();
    void expired_session_reported();
    void user_data_with_sub_fetches_subscriptions();

private:
    QList<QByteArray> paths() const;
    void set_default_replies();
    std::unique_ptr<api_test_env> env;
    api_http_responder server;
};

void tst_account_service::initTestCase()
{
    env = std::make_unique<api_test_env>();
    QVERIFY(env->is_valid());
    QVERIFY(server.start());
    // Every request of the services now goes to the local responder.
    app_data::instance().config.set_default_api_urls({ server.base_url() });
    set_default_replies();
}

void tst_account_service::set_default_replies()
{
    // The %1 placeholders point the subscription links back at the responder, so the downloads are
    // recorded too; the ssr link has a query of its own.
    server.set_reply("/app/userInfo", 200,
                     QStringLiteral(R"({"code":1,"msg":"ok","data":{"id":8,"vip_level":4,"subLink":{
        "ssr":"%1sub/ssr?token=t","clashr":"%1sub/clash"}}})")
                         .arg(server.base_url())
                         .toUtf8());
    // Empty bodies are enough, since the tests check only which downloads were requested.
    server.set_reply("/sub/ssr", 200, QByteArray());
    server.set_reply("/sub/clash", 200, QByteArray());
}

void tst_account_service::init()
{
    // Lets requests left over from the previous test finish, so they are not recorded as this
    // test's requests.
    QTRY_VERIFY(quiet());
    server.requests.clear();
    app_data::instance().cookie.set_cookies({});
}

QList<QByteArray> tst_account_service::paths() const
{
    QList<QByteArray> result;
    for (const api_recorded_request &request : server.requests)
        result << request.path;
    return result;
}

// The operation number selects a branch of the switch in request_parameters. The expected form
// bodies list their keys in alphabetical order and percent-encode '@' and '+', so "pw+1" is sent
// as "pw%2B1".
void tst_account_service::request_parameters_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("event");

    QTest::newRow("email_login") << 0 << QByteArray("POST") << QByteArray("/auth/login")
                                 << QByteArray("code=&email=a%40b.cn&passwd=pw%2B1") << "login(false,拒绝)";
    QTest::newRow("phone_login") << 1 << QByteArray("POST") << QByteArray("/app/phoneLogin")
                                 << QByteArray("device=&phone=13800000001&phoneCode=123456&type=1")
                                 << "login(false,拒绝)";
    QTest::newRow("email_register") << 2 << QByteArray("POST") << QByteArray("/auth/register")
                                    << QByteArray(
                                           "code=&email=a%40b.cn&emailcode=654321&passwd=pw&repasswd=pw")
                                    << "email_reg(false,拒绝)";
    QTest::newRow("email_reset") << 3 << QByteArray("POST") << QByteArray("/app/emailReset")
                                 << QByteArray(
                                        "email=a%40b.cn&emailCode=111111&password=np&repasswd=np&type=3")
                                 << "email_reg(false,拒绝)";
    QTest::newRow("send_email_code") << 4 << QByteArray("POST") << QByteArray("/app/sendEmailCode")
                                     << QByteArray("email=a%40b.cn&type=3") << "email_code(false,拒绝)";
    QTest::newRow("send_sms") << 5 << QByteArray("POST") << QByteArray("/sendSms")
                              << QByteArray("phone=13800000001&type=1") << "sms(false,拒绝)";
}

void tst_account_service::request_parameters()
{
    QFETCH(int, operation);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QString, event);

    // Each endpoint refuses with code 0, so each operation ends with exactly one failure event and
    // sends no follow-up request.
    for (const char *path : { "/auth/login", "/app/phoneLogin", "/auth/register", "/app/emailReset",
                              "/app/sendEmailCode", "/sendSms" })
        server.set_reply(path, 200, R"({"code":0,"msg":"拒绝"})");
    // Logins, registration and reset start from a logged-out state.
    app_data::instance().cookie.set_cookies({ QNetworkCookie("key", "old") });
    // Operations 0–3 (the logins, registration and reset) must clear the session; the code sender
    // and SMS sender (4 and 5) keep it and send the cookie.
    const bool clears_session = operation <= 3;

    account_events recorder;
    switch (operation) {
    case 0:
        api_service::email_login(QStringLiteral("a@b.cn"), QStringLiteral("pw+1"));
        break;
    case 1:
        api_service::phone_login(QStringLiteral("13800000001"), QStringLiteral("123456"), QString(),
                                 QStringLiteral("1"));
        break;
    case 2:
        api_service::email_register(QStringLiteral("a@b.cn"), QStringLiteral("654321"), QStringLiteral("pw"),
                                    QString());
        break;
    case 3:
        api_service::email_reset(QStringLiteral("a@b.cn"), QStringLiteral("111111"), QStringLiteral("np"));
        break;
    case 4:
        api_service::send_email_code(QStringLiteral("a@b.cn"), QStringLiteral("3"));
        break;
    case 5:
        api_service::send_sms(QStringLiteral("13800000001"), QStringLiteral("1"));
        break;
    }
    // Checked at once, before the reply arrives, so the session is cleared as soon as the request
    // is sent.
    QCOMPARE(app_data::instance().cookie.cookies().isEmpty(), clears_session);
    QTRY_COMPARE(recorder.events, QStringList { event });

    // A single request shows that the refusal caused no follow-up request.
    QCOMPARE(server.requests.size(), 1);
    const api_recorded_request &request = server.requests.first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.target, target);
    QCOMPARE(request.body, body);
    QCOMPARE(request.headers.contains("cookie"), !clears_session);
}

void tst_account_service::login_stores_cookies_and_loads_user()
{
    api_canned_reply welcome;
    welcome.body = R"({"code":1,"msg":"登录成功","data":{}})";
    // Two Set-Cookie headers in one reply: both cookies must be kept.
    welcome.headers
        = { { "Set-Cookie", cookie_header("uid", "8") }, { "Set-Cookie", cookie_header("key", "k3y") } };
    server.set_reply("/app/phoneLogin", welcome);

    login_cookie &session = app_data::instance().cookie;
    // Auto-login on makes save_cookie persist the cookies; the phone account is set directly so
    // that save_accounts has a value to store.
    session.set_auto_login(true);
    session._phone_acc = QStringLiteral("13800000002");
    account_events recorder;
    api_service::phone_login(QStringLiteral("13800000002"), QStringLiteral("123456"), QString(),
                             QStringLiteral("1"));
    // Only the first two events are checked: the login result, then a user-data event of either
    // kind.
    QTRY_VERIFY(recorder.events.size() >= 2);
    QCOMPARE(recorder.events.at(0), QStringLiteral("login(true,登录成功)"));
    QVERIFY(recorder.events.at(1).startsWith(QStringLiteral("user_data(")));

    QCOMPARE(session.cookies().size(), 2);
    QCOMPARE(app_settings()->value(QStringLiteral("phone_acc")).toString(), QStringLiteral("13800000002"));
    // A fresh record loads its state from the settings, which proves both one-day cookies were
    // written and read back as unexpired.
    login_cookie restarted;
    QVERIFY(!restarted.is_cookie_expired());
    QCOMPARE(restarted.cookies().size(), 2);

    QTRY_VERIFY(quiet());
    QVERIFY(paths().contains("/app/userInfo"));
    // The follow-up /app/userInfo request must carry both cookies, in the order the reply set
    // them.
    for (const api_recorded_request &request : qAsConst(server.requests)) {
        if (request.path == "/app/userInfo")
            QCOMPARE(request.headers.value("cookie"), QByteArray("uid=8; key=k3y"));
    }
}

void tst_account_service::login_without_set_cookie_stores_nothing()
{
    // The login succeeds but sets no cookie, so no session is stored and no user-data request
    // follows.
    server.set_reply("/auth/login", 200, R"({"code":1,"msg":"ok"})");
    account_events recorder;
    api_service::email_login(QStringLiteral("a@b.cn"), QStringLiteral("pw"));
    QTRY_COMPARE(recorder.events, QStringList { QStringLiteral("login(true,ok)") });
    QTRY_VERIFY(quiet());
    QVERIFY(app_data::instance().cookie.cookies().isEmpty());
    QCOMPARE(paths(), QList<QByteArray> { "/auth/login" });
}

// A reset reply that sets a cookie acts as a login: first a login event whose message "succ" does
// not come from the reply, then the reset result, then the user data.
void tst_account_service::reset_with_cookie_logs_in_first()
{
    api_canned_reply reset;
    reset.body = R"({"code":1,"msg":"重置成功"})";
    reset.headers = { { "Set-Cookie", cookie_header("key", "fresh") } };
    server.set_reply("/app/emailReset", reset);

    account_events recorder;
    api_service::email_reset(QStringLiteral("a@b.cn"), QStringLiteral("111111"), QStringLiteral("np"));
    QTRY_COMPARE(recorder.events.size(), 3);
    QCOMPARE(recorder.events.at(0), QStringLiteral("login(true,succ)"));
    QCOMPARE(recorder.events.at(1), QStringLiteral("email_reg(true,重置成功)"));
    QVERIFY(recorder.events.at(2).startsWith(QStringLiteral("user_data(")));
    QCOMPARE(app_data::instance().cookie.cookies().size(), 1);
}

void tst_account_service::registration_refused()
{
    // The refusal carries a Set-Cookie header, which must be ignored.
    api_canned_reply refused;
    refused.body = R"({"code":0,"msg":"邮箱验证码错误"})";
    refused.headers = { { "Set-Cookie", cookie_header("key", "ignored") } };
    server.set_reply("/auth/register", refused);
    account_events recorder;
    api_service::email_register(QStringLiteral("a@b.cn"), QStringLiteral("1"), QStringLiteral("pw"),
                                QString());
    QTRY_COMPARE(recorder.events, QStringList { QStringLiteral("email_reg(false,邮箱验证码错误)") });
    QVERIFY(app_data::instance().cookie.cookies().isEmpty());
}

// The first reply reports user_data(false) and leaves user.is_init true, so the second reports
// user_data(true). The false argument means no subscription downloads, so only the two
// /app/userInfo paths are recorded.
void tst_account_service::user_data_is_init_sequence()
{
    app_data::instance().user.is_init = false;
    account_events recorder;
    api_service::user_info(false);
    QTRY_COMPARE(recorder.events, QStringList { QStringLiteral("user_data(false)") });
    QVERIFY(app_data::instance().user.is_init);
    QCOMPARE(app_data::instance().user.id, 8);
    api_service::user_info(false);
    QTRY_COMPARE(recorder.events,
                 (QStringList { QStringLiteral("user_data(false)"), QStringLiteral("user_data(true)") }));
    QTRY_VERIFY(quiet());
    QCOMPARE(paths(), (QList<QByteArray> { "/app/userInfo", "/app/userInfo" }));
}

void tst_account_service::failed_user_data_emits_nothing()
{
    // A refusal that carries data: id 99 must not be applied, and neither signal fires.
    server.set_reply("/app/userInfo", 200, R"({"code":0,"msg":"失败","data":{"id":99}})");
    app_data::instance().user.is_init = false;
    account_events recorder;
    QSignalSpy lines(vpn_service::instance(), &vpn_service::router_line_updated);
    api_service::user_info(true);
    QTRY_VERIFY(quiet());
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(recorder.events.isEmpty());
    QVERIFY(!app_data::instance().user.is_init);
    QCOMPARE(lines.count(), 0);
    QVERIFY(app_data::instance().user.id != 99);
    // Restores the default /app/userInfo reply for the tests that follow.
    set_default_replies();
}

void tst_account_service::expired_session_reported()
{
    // A 403 reply with a stored cookie must be reported only as "expired" and must clear the
    // session.
    server.set_reply("/app/userInfo", 403, R"({"code":0,"msg":"未登录"})");
    app_data::instance().cookie.set_cookies({ QNetworkCookie("key", "stale") });
    account_events recorder;
    api_service::user_info(false);
    QTRY_COMPARE(recorder.events, QStringList { QStringLiteral("expired") });
    QVERIFY(app_data::instance().cookie.cookies().isEmpty());
    set_default_replies();
}

void tst_account_service::user_data_with_sub_fetches_subscriptions()
{
    app_data::instance().cookie.set_cookies({ QNetworkCookie("key", "v") });
    QSignalSpy lines(vpn_service::instance(), &vpn_service::router_line_updated);
    api_service::user_info(true);
    // Waits for the line update that follows the subscription downloads requested by
    // user_info(true).
    QVERIFY(lines.wait());
    QTRY_VERIFY(quiet());
    // The two downloads use connections of their own, so they may reach the server in either order.
    QCOMPARE(server.requests.size(), 3);
    QCOMPARE(server.requests.first().path, QByteArray("/app/userInfo"));
    QStringList downloads;
    for (int i = 1; i < server.requests.size(); ++i) {
        // Targets keep their query, and the client appends "?" to each link, even to one that
        // already has a query.
        downloads << QString::fromLatin1(server.requests.at(i).target);
        QCOMPARE(server.requests.at(i).headers.value("cookie"), QByteArray("key=v"));
    }
    // Sorted so that the comparison does not depend on which download arrived first.
    downloads.sort();
    QCOMPARE(downloads, (QStringList { QStringLiteral("/sub/clash?"), QStringLiteral("/sub/ssr?token=t?") }));
}

QTEST_GUILESS_MAIN(tst_account_service)
#include "tst_account_service.moc"
