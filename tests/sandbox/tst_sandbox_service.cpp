/*
 * Drives the sandbox service binary over HTTP and raw TCP to check its API replies, login codes,
 * sessions, pricing, subscriptions, request limits, logging and command line. call() sends one
 * form-encoded request through a fresh QNetworkAccessManager and gathers status, body, parsed JSON
 * and Set-Cookie into an http_reply, whose cookie() gives the value for the next request's Cookie
 * header. raw_exchange() talks to the port over a bare socket for heads that QNetworkAccessManager
 * would never send. service_process adds URL builders and login helpers that read verification
 * codes back from the service's outbox page. Most slots share the one service started in
 * initTestCase, so slots that change account state use phone numbers or addresses of their own,
 * while slots needing other flags start a private instance.
 */
#include "support/sandbox_processes.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <yaml-cpp/yaml.h>

namespace {

// Both paths are resolved once at static initialisation; initTestCase and command_line start the
// service path, and sandbox_core_accepts_served_config skips itself when the core path does not
// exist.
const QString service_program = sandbox_service_process::program();
const QString core_program = sandbox_core_process::program();
// Bytes in a gibibyte, 1073741824; the purchase test expects transfer_enable to grow by 200 of
// them, 214748364800 bytes, compared as a double.
constexpr qint64 gib = 1024LL * 1024 * 1024;

// Snapshot of one exchange made by call(). status stays -1 when no reply came within the wait, and
// json is an empty object whenever the body is not a JSON object, so the accessors then return
// empty values and -1.
struct http_reply {
    int status = -1;
    QByteArray body;
    QJsonObject json;
    QByteArray set_cookie;

    QString msg() const { return json.value(QStringLiteral("msg")).toString(); }
    // Defaults to -1 so a missing or non-numeric code field is told apart from the service's 0 for
    // a refusal and 1 for success.
    int code() const { return json.value(QStringLiteral("code")).toInt(-1); }
    QJsonValue data() const { return json.value(QStringLiteral("data")); }
    // "name=value" for the Cookie header of the next request
    QByteArray cookie() const
    {
        // Only the first cookie of the header is used; with no Set-Cookie header the list is
        // empty, the result is empty, and call() then sends no Cookie header at all.
        const auto cookies = QNetworkCookie::parseCookies(set_cookie);
        return cookies.isEmpty() ? QByteArray() : cookies.first().toRawForm(QNetworkCookie::NameAndValueOnly);
    }
};

// One access manager per request, like the client: no cookie jar carries state between requests.
http_reply call(const QByteArray &method, const QString &url, const QByteArray &body = {},
                const QByteArray &cookie = {})
{
    // Lives only for this call, so no cookies or open connections carry over from earlier
    // requests; the reply below is declared after it and is therefore destroyed first.
    QNetworkAccessManager nam;
    QNetworkRequest request { QUrl(url) };
    // Every request, GET included, carries the form content type that the service's handlers parse
    // their bodies with.
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (!cookie.isEmpty())
        request.setRawHeader("Cookie", cookie);
    // GET goes through get() and sends no body; every other verb, POST included, goes through
    // sendCustomRequest with the verb as given so that the body is attached.
    std::unique_ptr<QNetworkReply> reply(method == "GET" ? nam.get(request)
                                                         : nam.sendCustomRequest(request, method, body));
    // isFinished is checked first because a reply that finished before the spy was attached emits
    // nothing more, and waiting on it would use up the full 20 s.
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // On time-out the default http_reply comes back (status -1, code() -1), so the caller's
    // comparisons fail instead of the slot hanging.
    if (!reply->isFinished() && !finished.wait(20000))
        return {};
    http_reply out;
    // A reply without an HTTP status, such as a refused connection, converts to 0 here rather than
    // -1.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    // An empty or non-JSON body parses to a null document, whose object() is empty.
    out.json = QJsonDocument::fromJson(out.body).object();
    out.set_cookie = reply->rawHeader("Set-Cookie");
    return out;
}

// Sends raw bytes and reads until the service closes the connection or the time is up.
QByteArray raw_exchange(quint16 port, const QByteArray &data, int timeout_ms, qint64 *elapsed_ms = nullptr)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // An unreachable port gives an empty result, which every caller's startsWith check then
    // rejects.
    if (!socket.waitForConnected(5000))
        return {};
    // The timer starts only after the connection is up, so elapsed_ms measures how long the
    // service took to answer, not the connect.
    QElapsedTimer timer;
    timer.start();
    socket.write(data);
    QByteArray got;
    // Ends at the deadline, when the service closes the socket, or as soon as a complete reply
    // with a declared length has arrived.
    while (timer.elapsed() < timeout_ms && socket.state() == QAbstractSocket::ConnectedState) {
        // Short waits keep the deadline and state checks responsive; a wait that times out just
        // reads nothing and the loop goes round again.
        socket.waitForReadyRead(50);
        got += socket.readAll();
        // Only the exact spelling "Content-Length: " is looked for; a reply without it is read
        // until the service closes the connection or time runs out.
        if (got.contains("\r\n\r\n") && got.contains("Content-Length: ")) {
            // Example: a head of 38 bytes up to and including its blank line, declaring
            // "Content-Length: 12", gives head_end 38; at skips the 16 characters of the header
            // name, length reads 12, and the loop ends once got holds 50 bytes.
            const int head_end = got.indexOf("\r\n\r\n") + 4;
            const int at = got.indexOf("Content-Length: ") + 16;
            const int length = got.mid(at, got.indexOf("\r\n", at) - at).toInt();
            if (got.size() >= head_end + length)
                break;
        }
    }
    // Picks up bytes that arrived between the last read and the loop's exit, such as the tail sent
    // just before the service closed.
    got += socket.readAll();
    if (elapsed_ms)
        *elapsed_ms = timer.elapsed();
    return got;
}

// The service binary on a port of its own choosing with its own database.
class service_process : public sandbox_service_process {
public:
    // The client's base URL ends in "/" and its paths begin with one, so requests arrive with "//".
    QString api(const QString &path) const { return base() + QLatin1Char('/') + path; }
    // Unlike api(), adds no slash; used for service pages the tests address directly, such as the
    // outbox, pay pages and subscription paths.
    QString url(const QString &path) const { return base() + path; }
    // Returns the code of the last listed outbox message to this phone or address that is not
    // marked used, or an empty string when there is none, so a failed send shows up as a code of
    // the wrong size.
    QString latest_code(const QString &to)
    {
        const http_reply outbox = call("GET", url(QStringLiteral("/sandbox/outbox.json")));
        const QJsonArray messages = outbox.json.value(QStringLiteral("messages")).toArray();
        // Walks from the end, so when several unused codes exist for one recipient the last one in
        // the array is returned.
        for (int i = messages.size() - 1; i >= 0; --i) {
            const QJsonObject m = messages[i].toObject();
            if (m.value(QStringLiteral("to")).toString() == to && !m.value(QStringLiteral("used")).toBool())
                return m.value(QStringLiteral("code")).toString();
        }
        return {};
    }

    // Requests a type 1 SMS code and logs in with whatever latest_code finds; a refused send is
    // returned unchanged so the caller sees that refusal rather than a login attempt with an empty
    // code.
    http_reply phone_login(const QString &phone)
    {
        const http_reply sent
            = call("POST", api(QStringLiteral("/sendSms")), "phone=" + phone.toUtf8() + "&type=1");
        if (sent.code() != 1)
            return sent;
        return call("POST", api(QStringLiteral("/app/phoneLogin")),
                    "device=&phone=" + phone.toUtf8() + "&phoneCode=" + latest_code(phone).toUtf8()
                        + "&type=1");
    }

    // Both fields are percent-encoded, so a '+' or blank in the password reaches the service as
    // %2B or %20 and a NUL as %00.
    http_reply email_login(const QString &email, const QString &password)
    {
        return call("POST", api(QStringLiteral("/auth/login")),
                    "code=&email=" + QUrl::toPercentEncoding(email)
                        + "&passwd=" + QUrl::toPercentEncoding(password));
    }
};

// Fields read from one subscription link; parse_ssr_link overwrites every numeric field, so each
// ends up 0 when its parameter is missing or not a number, and server and port stay empty when the
// body does not match.
struct ssr_line {
    QString server;
    QString port;
    QString remarks;
    QString country;
    int node_id = -1;
    int rtts = 0;
    int node_class = 0;
    int line_person_num = 0;
    QString node_remark;
    QString node_remark_color;
};

// Decodes a link the way the client reads one: body "server:port:proto:method:obfs:pwd" then
// parameters, each standard base64 except remarks (URL-safe).
ssr_line parse_ssr_link(const QByteArray &link)
{
    ssr_line line;
    const QString body
        = QString::fromUtf8(QByteArray::fromBase64(link.mid(6), QByteArray::Base64UrlEncoding));
    // Anchored at the start of the decoded body; captures 1 and 2 give server and port, and a body
    // that does not match leaves both empty for the subscription test's comparisons to catch.
    static const QRegularExpression head(QStringLiteral("^(.+):(\\d+):(.*):(.*):(.*):([^/]+)"));
    const auto m = head.match(body);
    if (m.hasMatch()) {
        line.server = m.captured(1);
        line.port = m.captured(2);
    }
    // Finds a parameter by name after '?' or '&' and base64-decodes its value; a missing parameter
    // yields an empty string, which toInt turns into 0.
    const auto param = [&body](const QString &key, bool url_safe) -> QString {
        // Built on each call because the key is part of the pattern.
        const QRegularExpression re(QStringLiteral("[?&]") + key + QStringLiteral("=([A-Za-z0-9+-/=_]*)"));
        const auto pm = re.match(body);
        if (!pm.hasMatch())
            return QString();
        return QString::fromUtf8(
            QByteArray::fromBase64(pm.captured(1).toLatin1(),
                                   url_safe ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding));
    };
    // Decoded with the URL-safe alphabet; reading it with the standard one would garble any value
    // whose encoding holds '-' or '_'.
    line.remarks = param(QStringLiteral("remarks"), true);
    // Country is the first word before " -": remarks "Aa 01 - x" split on " -" give "Aa 01", whose
    // first blank-separated word is "Aa"; remarks without a blank give the whole string.
    line.country = line.remarks.split(QStringLiteral(" -")).first().split(QLatin1Char(' ')).first();
    line.node_id = param(QStringLiteral("node_id"), false).toInt();
    line.rtts = param(QStringLiteral("rtts"), false).toInt();
    line.node_class = param(QStringLiteral("node_class"), false).toInt();
    line.line_person_num = param(QStringLiteral("line_person_num"), false).toInt();
    line.node_remark = param(QStringLiteral("node_remark"), false);
    line.node_remark_color = param(QStringLiteral("node_remark_color"), false);
    return line;
}

// Parses the service's local time stamps; text in any other format gives an invalid QDateTime,
// which user_info_shape checks for, and secsTo on it does not give a usable span.
QDateTime local_time(const QString &text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

// Each *_data slot feeds table rows to the slot of the same name without the suffix; slots run in
// declaration order against the shared service, so state such as registered accounts builds up
// from one slot to the next.
class tst_sandbox_service : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void public_config_and_notice();
    void phone_login_with_outbox_code();
    void email_login_data();
    void email_login();
    void register_then_reset_password();
    void code_dies_after_wrong_attempts();
    void session_required_data();
    void session_required();
    void session_expires();
    void user_info_shape();
    void ssr_subscription();
    void clash_subscription_matches_ssr_lines();
    void sandbox_core_accepts_served_config();
    void shop_coupons_channels_shape();
    void buy_pricing_data();
    void buy_pricing();
    void buy_pay_confirm_extends_membership();
    void malformed_input_data();
    void malformed_input();
    void concurrent_requests();
    void new_code_voids_older_ones();
    void bounded_heads_data();
    void bounded_heads();
    void post_without_length_answered_at_once();
    void trickled_head_is_cut_off();
    void no_range_replies();
    void hostile_peers_do_not_starve_requests();
    void delay_switch_slows_answers();
    void idle_connections_do_not_starve_requests();
    void secrets_not_printed_and_clean_stop();
    void stop_right_after_start();
    void command_line_data();
    void command_line();

private:
    // Shared instance started in initTestCase and used by every slot that needs no special flags;
    // its accounts, sessions and outbox accumulate across slots.
    std::unique_ptr<service_process> service_;
};

void tst_sandbox_service::initTestCase()
{
    // Test mode sends QStandardPaths lookups in this process to test locations.
    QStandardPaths::setTestModeEnabled(true);
    // Fails early with the missing path in the message, instead of every slot later timing out
    // against a service that never started.
    QVERIFY2(QFile::exists(service_program), qPrintable(service_program));
    service_ = std::make_unique<service_process>();
    QVERIFY(service_->start());
}

void tst_sandbox_service::public_config_and_notice()
{
    // The trailing '?' matches the query the client appends to its GETs, as noted in the
    // subscription test.
    const http_reply config = call("GET", service_->api(QStringLiteral("/app/config?")));
    QCOMPARE(config.status, 200);
    QCOMPARE(config.code(), 1);
    const QJsonObject data = config.data().toObject();
    // Link fields must point back at this very instance, whose address is known only after start,
    // so they are compared by prefix.
    for (const char *key : { "website", "nav", "problem", "ticket", "repasswd" })
        QVERIFY2(data.value(QLatin1String(key)).toString().startsWith(service_->base()), key);
    for (const char *key : { "ad_time", "share", "notice" })
        QVERIFY2(data.value(QLatin1String(key)).isDouble(), key);
    QVERIFY(data.value(QStringLiteral("is_open_share_send")).isBool());
    const QJsonObject ad = data.value(QStringLiteral("ad")).toObject();
    QVERIFY(ad.value(QStringLiteral("img")).isString() && ad.value(QStringLiteral("link")).isString());
    const QJsonObject version = data.value(QStringLiteral("version")).toObject();
    for (const char *os : { "ios", "android" }) {
        const QJsonObject v = version.value(QLatin1String(os)).toObject();
        QVERIFY(v.value(QStringLiteral("max")).isDouble() && v.value(QStringLiteral("min")).isDouble());
        for (const char *key : { "down", "info", "qq_chat" })
            QVERIFY2(v.value(QLatin1String(key)).isString(), key);
    }
    QVERIFY(version.value(QStringLiteral("pc_qq_chat")).isString());
    // The API list holds exactly one entry, the base URL with a trailing slash, onto which clients
    // join their slash-led paths.
    QCOMPARE(data.value(QStringLiteral("api")).toArray(),
             QJsonArray { QString(service_->base() + QLatin1Char('/')) });

    const http_reply notice = call("GET", service_->api(QStringLiteral("/app/notice?")));
    QCOMPARE(notice.code(), 1);
    const QJsonObject n = notice.data().toObject();
    QVERIFY(n.value(QStringLiteral("id")).isDouble());
    QVERIFY(n.value(QStringLiteral("date")).isString());
    QVERIFY(n.value(QStringLiteral("content")).toString().contains(QStringLiteral("Tervan加速")));
    QVERIFY(n.value(QStringLiteral("markdown")).isString());
}

void tst_sandbox_service::phone_login_with_outbox_code()
{
    // A number used only here, so latest_code cannot pick up codes sent by other slots.
    const QString phone = QStringLiteral("13911112222");
    const http_reply sent
        = call("POST", service_->api(QStringLiteral("/sendSms")), "phone=" + phone.toUtf8() + "&type=1");
    QCOMPARE(sent.code(), 1);
    const QString code = service_->latest_code(phone);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{6}$")).match(code).hasMatch());
    // The service also prints the code on its output, which output() exposes.
    QVERIFY(service_->output().contains(code.toUtf8()));

    // Picks a six-digit string that always differs from the real code, whichever digits the
    // service drew.
    const QString wrong
        = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    const http_reply refused
        = call("POST", service_->api(QStringLiteral("/app/phoneLogin")),
               "device=&phone=" + phone.toUtf8() + "&phoneCode=" + wrong.toUtf8() + "&type=1");
    QCOMPARE(refused.status, 200);
    QCOMPARE(refused.code(), 0);
    QCOMPARE(refused.msg(), QStringLiteral("验证码错误"));
    // A refused login must not open a session.
    QVERIFY(refused.set_cookie.isEmpty());

    const QByteArray form = "device=&phone=" + phone.toUtf8() + "&phoneCode=" + code.toUtf8() + "&type=1";
    const http_reply login = call("POST", service_->api(QStringLiteral("/app/phoneLogin")), form);
    QCOMPARE(login.code(), 1);
    // Exactly one cookie, persistent rather than a session cookie, HttpOnly and valid for the
    // whole site.
    const QList<QNetworkCookie> cookies = QNetworkCookie::parseCookies(login.set_cookie);
    QCOMPARE(cookies.size(), 1);
    QVERIFY(!cookies.first().isSessionCookie());
    QVERIFY(cookies.first().isHttpOnly());
    QCOMPARE(cookies.first().path(), QStringLiteral("/"));
    const qint64 lifetime = QDateTime::currentDateTimeUtc().secsTo(cookies.first().expirationDate());
    // Lifetime must be seven days, 604800 s, less at most 120 s for the time between the service
    // setting it and this check; the window is 604680 < lifetime <= 604800.
    QVERIFY2(lifetime > 7 * 86400 - 120 && lifetime <= 7 * 86400, qPrintable(QString::number(lifetime)));

    // The same form again is refused: a code serves one login only.
    const http_reply reused = call("POST", service_->api(QStringLiteral("/app/phoneLogin")), form);
    QCOMPARE(reused.code(), 0);

    const http_reply info = call("GET", service_->api(QStringLiteral("/app/userInfo?")), {}, login.cookie());
    QCOMPARE(info.code(), 1);
    QCOMPARE(info.data().toObject().value(QStringLiteral("phone")).toString(), phone);
    // A phone account created by this login reports vip_level 1, unlike the demo e-mail account's
    // 4.
    QCOMPARE(info.data().toObject().value(QStringLiteral("vip_level")).toInt(), 1);
}

void tst_sandbox_service::email_login_data()
{
    // Every refusal row expects its own message, so the rows tell the service's checks apart
    // rather than only seeing a refusal.
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");
    QTest::newRow("demo_account") << "demo@tervan.test"
                                  << "tervan123" << 1 << "登录成功";
    QTest::newRow("wrong_password") << "demo@tervan.test"
                                    << "tervan124" << 0 << "密码错误";
    // A password that is a prefix of the real one must be refused, so a comparison that stops at
    // the shorter string would fail this row.
    QTest::newRow("password_prefix") << "demo@tervan.test"
                                     << "tervan12" << 0 << "密码错误";
    QTest::newRow("unknown_email") << "nobody@tervan.test"
                                   << "tervan123" << 0 << "邮箱未注册";
    QTest::newRow("empty_password") << "demo@tervan.test"
                                    << "" << 0 << "请输入邮箱和密码";
    QTest::newRow("not_an_email") << "demo"
                                  << "tervan123" << 0 << "邮箱格式错误";
    // A NUL would otherwise end the value early: "tervan123\0garbage" read as "tervan123".
    QTest::newRow("nul_in_password") << "demo@tervan.test"
                                     << QString("tervan123" + QString(QChar(0)) + "garbage") << 0
                                     << "参数错误";
    // email_login sends the NUL as %00; both NUL rows must be refused as bad parameters instead of
    // the value being cut at the NUL.
    QTest::newRow("nul_in_email") << QString("demo@tervan.test" + QString(QChar(0)) + "x") << "tervan123" << 0
                                  << "参数错误";
}

void tst_sandbox_service::email_login()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, msg);
    const http_reply reply = service_->email_login(email, password);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.code(), code);
    QCOMPARE(reply.msg(), msg);
    // Cookie presence tracks success exactly: set on code 1, absent on every refusal.
    QCOMPARE(reply.set_cookie.isEmpty(), code != 1);
    if (code == 1) {
        const http_reply info
            = call("GET", service_->api(QStringLiteral("/app/userInfo?")), {}, reply.cookie());
        QCOMPARE(info.data().toObject().value(QStringLiteral("email")).toString(), email);
        // The demo e-mail account reports level 4 and a class_expire between 29 and 30 days ahead.
        QCOMPARE(info.data().toObject().value(QStringLiteral("vip_level")).toInt(), 4);
        const qint64 left = QDateTime::currentDateTime().secsTo(
            local_time(info.data().toObject().value(QStringLiteral("class_expire")).toString()));
        // The window is 2505600 < left <= 2592000 seconds; class_expire is read as local time,
        // matching currentDateTime.
        QVERIFY2(left > 29 * 86400 && left <= 30 * 86400, qPrintable(QString::number(left)));
    }
}

void tst_sandbox_service::register_then_reset_password()
{
    // An address used nowhere else, so it is still unregistered when this slot starts.
    const QString email = QStringLiteral("new.user@tervan.test");
    const QByteArray e = QUrl::toPercentEncoding(email);
    QCOMPARE(
        call("POST", service_->api(QStringLiteral("/app/sendEmailCode")), "email=" + e + "&type=1").code(),
        1);
    const QString code = service_->latest_code(email);
    QCOMPARE(code.size(), 6);

    const QString reg = QStringLiteral("/auth/register");
    // Builds the register form: "code" carries the invite code and "emailcode" the mailed one.
    const auto reg_form
        = [&](const QString &c, const char *pw, const char *repw, const char *invite) -> QByteArray {
        return QByteArray("code=") + invite + "&email=" + e + "&emailcode=" + c.toUtf8() + "&passwd=" + pw
            + "&repasswd=" + repw;
    };
    const QString wrong
        = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    // Each refusal differs from the valid form in one field only, so the message identifies which
    // check fired.
    http_reply r = call("POST", service_->api(reg), reg_form(wrong, "secret77", "secret77", ""));
    QCOMPARE(r.msg(), QStringLiteral("验证码错误"));
    r = call("POST", service_->api(reg), reg_form(code, "secret77", "secret78", ""));
    QCOMPARE(r.msg(), QStringLiteral("两次输入的密码不一致"));
    r = call("POST", service_->api(reg), reg_form(code, "secret77", "secret77", "nosuchcode"));
    QCOMPARE(r.msg(), QStringLiteral("邀请码无效"));
    // The refusals above did not use up the code.
    r = call("POST", service_->api(reg), reg_form(code, "secret77", "secret77", ""));
    QCOMPARE(r.code(), 1);
    QVERIFY(!r.cookie().isEmpty());
    // Kept to show later that the password reset ends this session.
    const QByteArray registered_cookie = r.cookie();
    QCOMPARE(call("GET", service_->api(QStringLiteral("/app/userInfo?")), {}, registered_cookie).code(), 1);

    // A registered address gets no new type 1 code.
    QCOMPARE(
        call("POST", service_->api(QStringLiteral("/app/sendEmailCode")), "email=" + e + "&type=1").msg(),
        QStringLiteral("邮箱已注册"));
    QCOMPARE(service_->email_login(email, QStringLiteral("secret77")).code(), 1);

    // Type 3 requests a reset code; the last check in this slot shows it is refused for an
    // unregistered address.
    QCOMPARE(
        call("POST", service_->api(QStringLiteral("/app/sendEmailCode")), "email=" + e + "&type=3").code(),
        1);
    const QString reset_code = service_->latest_code(email);
    // The password goes in raw rather than through toPercentEncoding, to test how the service
    // decodes '+' and %20.
    r = call("POST", service_->api(QStringLiteral("/app/emailReset")),
             "email=" + e + "&emailCode=" + reset_code.toUtf8()
                 + "&password=changed+9%20x&repasswd=changed+9%20x&type=3");
    QCOMPARE(r.code(), 1);
    // A successful reset opens a new session of its own.
    QCOMPARE(call("GET", service_->api(QStringLiteral("/app/userInfo?")), {}, r.cookie()).code(), 1);
    // The reset ends the sessions opened with the old password.
    QCOMPARE(call("GET", service_->api(QStringLiteral("/app/userInfo?")), {}, registered_cookie).status, 403);
    QCOMPARE(service_->email_login(email, QStringLiteral("secret77")).msg(), QStringLiteral("密码错误"));
    // '+' is literal and %20 a blank, the way the client encodes them.
    QCOMPARE(service_->email_login(email, QStringLiteral("changed+9 x")).code(), 1);

    QCOMPARE(call("POST", service_->api(QStringLiteral("/app/sendEmailCode")),
                  "email=" + QUrl::toPercentEncoding(QStringLiteral("ghost@tervan.test")) + "&type=3")
                 .msg(),
             QStringLiteral("邮箱未注册"));
}

void tst_sandbox_service::code_dies_after_wrong_attempts()
{
    // A number used only here, so the wrong-attempt count starts at zero.
    const QString phone = QStringLiteral("13944445555");
    QCOMPARE(
        call("POST", service_->api(QStringLiteral("/sendSms")), "phone=" + phone.toUtf8() + "&type=1").code(),
        1);
    const QString code = service_->latest_code(phone);
    const QString wrong
        = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    const auto login = [&](const QString &c) {
        return call("POST", service_->api(QStringLiteral("/app/phoneLogin")),
                    "device=&phone=" + phone.toUtf8() + "&phoneCode=" + c.toUtf8() + "&type=1");
    };
    // Five wrong guesses in a row, each refused with the wrong-code message.
    for (int n = 0; n < 5; ++n)
        QCOMPARE(login(wrong).msg(), QStringLiteral("验证码错误"));
    // The correct code is refused too: the wrong guesses used it up.
    QCOMPARE(login(code).code(), 0);
    // A fresh code works again.
    QCOMPARE(service_->phone_login(phone).code(), 1);
}

void tst_sandbox_service::session_required_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("cookie");
    // Well-formed but never issued, so it must be treated the same as sending no cookie.
    const QByteArray bogus = "tervan_session=0123456789abcdef";
    const QList<QPair<QByteArray, QString>> endpoints {
        { "GET", QStringLiteral("/app/userInfo?") },
        { "GET", QStringLiteral("/app/shop?") },
        { "GET", QStringLiteral("/app/discountList?type=1") },
        { "GET", QStringLiteral("/app/getPayMethod?type=3") },
        { "POST", QStringLiteral("/app/buy") },
        { "POST", QStringLiteral("/app/payOrder") },
    };
    // "/app/discountList?type=1" becomes "discountList" after the two section calls, so rows are
    // named discountList_no_cookie and discountList_unknown_cookie.
    for (const auto &e : endpoints) {
        const QString name = e.second.section(QLatin1Char('/'), 2).section(QLatin1Char('?'), 0, 0);
        QTest::newRow(qPrintable(name + QStringLiteral("_no_cookie"))) << e.first << e.second << QByteArray();
        QTest::newRow(qPrintable(name + QStringLiteral("_unknown_cookie"))) << e.first << e.second << bogus;
    }
}

void tst_sandbox_service::session_required()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, cookie);
    // call() drops the body on GET rows, so the form only reaches the POST endpoints; it is well
    // formed, so a 403 can only come from the session check.
    const http_reply reply
        = call(method, service_->api(path), "shop=1&discount_id=0&pay_server=alipay", cookie);
    QCOMPARE(reply.status, 403);
    // The whole JSON must be exactly these two fields, with nothing else added.
    QCOMPARE(
        reply.json,
        (QJsonObject { { QStringLiteral("code"), 0 }, { QStringLiteral("msg"), QStringLiteral("未登录") } }));
}

void tst_sandbox_service::session_expires()
{
    service_process short_lived;
    // Sessions on this private instance last 2 s.
    QVERIFY(short_lived.start({ QStringLiteral("--session-seconds"), QStringLiteral("2") }));
    const http_reply login
        = short_lived.email_login(QStringLiteral("demo@tervan.test"), QStringLiteral("tervan123"));
    QCOMPARE(login.code(), 1);
    const QList<QNetworkCookie> cookies = QNetworkCookie::parseCookies(login.set_cookie);
    QCOMPARE(cookies.size(), 1);
    // The cookie's expiry follows the flag: at most 2 s away.
    QVERIFY(QDateTime::currentDateTimeUtc().secsTo(cookies.first().expirationDate()) <= 2);
    const QByteArray cookie = login.cookie();
    // Polls until the session is refused, for at most 15 s.
    QTRY_COMPARE_WITH_TIMEOUT(
        call("GET", short_lived.api(QStringLiteral("/app/userInfo?")), {}, cookie).status, 403, 15000);
    const http_reply expired = call("GET", short_lived.api(QStringLiteral("/app/userInfo?")), {}, cookie);
    QCOMPARE(expired.msg(), QStringLiteral("未登录"));
    QCOMPARE(expired.code(), 0);
}

void tst_sandbox_service::user_info_shape()
{
    const http_reply demo
        = service_->email_login(QStringLiteral("demo@tervan.test"), QStringLiteral("tervan123"));
    const http_reply phone = service_->phone_login(QStringLiteral("13800000000"));
    QCOMPARE(phone.code(), 1);
    // Index 0 holds the demo e-mail account, index 1 the phone account, in the order the loop
    // visits them.
    QString ssr_urls[2];
    int levels[2] = {};
    int i = 0;
    for (const http_reply *login : { &demo, &phone }) {
        const http_reply info
            = call("GET", service_->api(QStringLiteral("/app/userInfo?")), {}, login->cookie());
        QCOMPARE(info.code(), 1);
        const QJsonObject u = info.data().toObject();
        for (const char *key :
             { "id", "ad_money", "child_count", "last_day_ad", "vip_level", "d", "transfer_enable", "u" })
            QVERIFY2(u.value(QLatin1String(key)).isDouble(), key);
        for (const char *key : { "device", "gift_money", "email", "money", "phone", "user_name" })
            QVERIFY2(u.value(QLatin1String(key)).isString(), key);
        QVERIFY(local_time(u.value(QStringLiteral("class_expire")).toString()).isValid());
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d\\d$"))
                    .match(u.value(QStringLiteral("money")).toString())
                    .hasMatch());
        const QJsonObject sub = u.value(QStringLiteral("subLink")).toObject();
        for (const char *key : { "link", "ss", "ssr", "v2ray", "trojan", "ssa", "ssd", "clashr" })
            QVERIFY2(sub.value(QLatin1String(key)).isString(), key);
        const QString ssr = sub.value(QStringLiteral("ssr")).toString();
        const QString clash = sub.value(QStringLiteral("clashr")).toString();
        QVERIFY2(ssr.startsWith(service_->base() + QStringLiteral("/sub/"))
                     && ssr.endsWith(QStringLiteral("/ssr")),
                 qPrintable(ssr));
        // The clash link is the ssr link with its trailing "ssr" swapped: ".../sub/T/ssr" becomes
        // ".../sub/T/clash".
        QCOMPARE(clash, ssr.left(ssr.size() - 3) + QStringLiteral("clash"));
        const QJsonArray codes = u.value(QStringLiteral("code")).toArray();
        QVERIFY(!codes.isEmpty());
        for (const char *key : { "id", "user_id" })
            QVERIFY2(codes.first().toObject().value(QLatin1String(key)).isDouble(), key);
        for (const char *key : { "code", "created_at", "updated_at" })
            QVERIFY2(codes.first().toObject().value(QLatin1String(key)).isString(), key);
        levels[i] = u.value(QStringLiteral("vip_level")).toInt();
        ssr_urls[i++] = ssr;
    }
    // Each account gets its own subscription URL.
    QVERIFY(ssr_urls[0] != ssr_urls[1]);
    QCOMPARE(levels[0], 4); // the demo e-mail account is a senior member
    QCOMPARE(levels[1], 1); // the demo phone account is a free member
}

void tst_sandbox_service::ssr_subscription()
{
    const http_reply login = service_->phone_login(QStringLiteral("13800000000"));
    const http_reply info = call("GET", service_->api(QStringLiteral("/app/userInfo?")), {}, login.cookie());
    const QString url = info.data()
                            .toObject()
                            .value(QStringLiteral("subLink"))
                            .toObject()
                            .value(QStringLiteral("ssr"))
                            .toString();
    // The client appends "?" and sends its cookies; neither matters to the subscription server.
    const http_reply sub = call("GET", url + QLatin1Char('?'), {}, login.cookie());
    QCOMPARE(sub.status, 200);
    // The decoded body splits on newlines; the first two lines are not links, every later
    // non-empty line is one link.
    const QByteArray text = QByteArray::fromBase64(sub.body);
    // The raw body must be plain standard base64, padding only at the end, with no line breaks.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]+=*$"))
                .match(QString::fromLatin1(sub.body))
                .hasMatch());
    const QList<QByteArray> pieces = text.split('\n');
    QVERIFY(pieces.size() > 3);
    QVERIFY(!pieces[0].startsWith("ssr://") && !pieces[1].startsWith("ssr://"));
    QSet<QString> countries;
    QSet<int> classes;
    QSet<int> ids;
    int links = 0;
    for (int n = 2; n < pieces.size(); ++n) {
        if (pieces[n].isEmpty())
            continue;
        QVERIFY(pieces[n].startsWith("ssr://"));
        const ssr_line line = parse_ssr_link(pieces[n]);
        ++links;
        // Every node points at loopback.
        QCOMPARE(line.server, QStringLiteral("127.0.0.1"));
        QVERIFY(line.port.toInt() > 0);
        QVERIFY2(line.remarks.contains(QStringLiteral(" - ")), qPrintable(line.remarks));
        QVERIFY(line.rtts > 0 && line.line_person_num > 0);
        QVERIFY(!line.node_remark.isEmpty());
        QVERIFY(
            QRegularExpression(QStringLiteral("^#[0-9A-Fa-f]{6}$")).match(line.node_remark_color).hasMatch());
        // Node ids must be unique within one subscription.
        QVERIFY(!ids.contains(line.node_id));
        ids.insert(line.node_id);
        countries.insert(line.country);
        classes.insert(line.node_class);
    }
    // At least six links, covering exactly these six country words and the node classes 1 to 4.
    QVERIFY(links >= 6);
    const QSet<QString> expected { QStringLiteral("香港"), QStringLiteral("日本"), QStringLiteral("新加坡"),
                                   QStringLiteral("台湾"), QStringLiteral("美国"), QStringLiteral("德国") };
    QCOMPARE(countries, expected);
    QCOMPARE(classes, (QSet<int> { 1, 2, 3, 4 }));

    // An unknown subscription token gets a bare 404 with no body.
    const http_reply unknown
        = call("GET", service_->url(QStringLiteral("/sub/00000000000000000000000000000000/ssr?")));
    QCOMPARE(unknown.status, 404);
    QVERIFY(unknown.body.isEmpty());
}

void tst_sandbox_service::clash_subscription_matches_ssr_lines()
{
    service_process custom;
    // Flag values that must reappear in the served YAML.
    QVERIFY(custom.start({ QStringLiteral("--core-port"), QStringLiteral("17890"),
                           QStringLiteral("--core-socks-port"), QStringLiteral("17891"),
                           QStringLiteral("--core-controller"), QStringLiteral("127.0.0.1:19090") }));
    const http_reply login
        = custom.email_login(QStringLiteral("demo@tervan.test"), QStringLiteral("tervan123"));
    const QJsonObject sub = call("GET", custom.api(QStringLiteral("/app/userInfo?")), {}, login.cookie())
                                .data()
                                .toObject()
                                .value(QStringLiteral("subLink"))
                                .toObject();
    // The ssr remarks, in order, are the reference for the clash proxy names and group members.
    const http_reply ssr = call("GET", sub.value(QStringLiteral("ssr")).toString() + QLatin1Char('?'));
    QStringList remarks;
    const QList<QByteArray> pieces = QByteArray::fromBase64(ssr.body).split('\n');
    for (int n = 2; n < pieces.size(); ++n)
        if (!pieces[n].isEmpty())
            remarks << parse_ssr_link(pieces[n]).remarks;

    const http_reply clash = call("GET", sub.value(QStringLiteral("clashr")).toString() + QLatin1Char('?'));
    QCOMPARE(clash.status, 200);
    YAML::Node config;
    // A parse error fails the slot with yaml-cpp's message; QFAIL returns from the slot.
    try {
        config = YAML::Load(clash.body.toStdString());
    } catch (const YAML::Exception &e) {
        QFAIL(e.what());
    }
    QCOMPARE(config["port"].as<int>(), 17890);
    QCOMPARE(config["socks-port"].as<int>(), 17891);
    QCOMPARE(config["external-controller"].as<std::string>(), std::string("127.0.0.1:19090"));
    // The mode is compared case-insensitively.
    QCOMPARE(QString::fromStdString(config["mode"].as<std::string>()).toLower(), QStringLiteral("rule"));
    QVERIFY(config["log-level"].IsScalar());

    QStringList proxy_names;
    for (const YAML::Node &proxy : config["proxies"]) {
        for (const char *key : { "name", "type", "server", "port" })
            QVERIFY2(proxy[key].IsScalar(), key);
        proxy_names << QString::fromStdString(proxy["name"].as<std::string>());
    }
    // Same names in the same order as the ssr remarks.
    QCOMPARE(proxy_names, remarks);

    // Exactly one group, of type select, named Proxy, listing every proxy.
    QCOMPARE(config["proxy-groups"].size(), std::size_t(1));
    const YAML::Node group = config["proxy-groups"][0];
    QCOMPARE(group["name"].as<std::string>(), std::string("Proxy"));
    QCOMPARE(group["type"].as<std::string>(), std::string("select"));
    QStringList members;
    for (const YAML::Node &m : group["proxies"])
        members << QString::fromStdString(m.as<std::string>());
    QCOMPARE(members, remarks);

    const YAML::Node rules = config["rules"];
    QVERIFY(rules.IsSequence() && rules.size() > 0);
    // The last rule sends all remaining traffic to the Proxy group.
    QCOMPARE(rules[rules.size() - 1].as<std::string>(), std::string("MATCH,Proxy"));
}

void tst_sandbox_service::sandbox_core_accepts_served_config()
{
    if (!QFile::exists(core_program))
        QSKIP("the sandbox core is not built in this tree");
    // The served configuration turns every listener on; the core, started with --any-port, picks
    // the ports and names them.
    service_process custom;
    QVERIFY(custom.start({ QStringLiteral("--core-port"), QStringLiteral("1"),
                           QStringLiteral("--core-socks-port"), QStringLiteral("1"),
                           QStringLiteral("--core-controller"), QStringLiteral("127.0.0.1:0") }));
    const http_reply login = custom.phone_login(QStringLiteral("13800000000"));
    const QJsonObject sub = call("GET", custom.api(QStringLiteral("/app/userInfo?")), {}, login.cookie())
                                .data()
                                .toObject()
                                .value(QStringLiteral("subLink"))
                                .toObject();
    const http_reply clash = call("GET", sub.value(QStringLiteral("clashr")).toString() + QLatin1Char('?'));
    QStringList remarks;
    const QList<QByteArray> pieces
        = QByteArray::fromBase64(
              call("GET", sub.value(QStringLiteral("ssr")).toString() + QLatin1Char('?')).body)
              .split('\n');
    for (int n = 2; n < pieces.size(); ++n)
        if (!pieces[n].isEmpty())
            remarks << parse_ssr_link(pieces[n]).remarks;

    // The core runs in a temporary directory that is removed when this slot ends.
    QTemporaryDir core_dir;
    sandbox_core_process core(core_dir.path());
    QVERIFY(core.write_config(clash.body));
    // On failure the core's log is shown as the message.
    QVERIFY2(core.start_ready(), core.log().constData());
    const QString proxy_url = QStringLiteral("http://127.0.0.1:%1/proxies/Proxy").arg(core.controller_port());
    // The controller may start answering only after a while, so it is polled for up to 15 s.
    QTRY_COMPARE_WITH_TIMEOUT(call("GET", proxy_url).status, 200, 15000);
    const QJsonObject group = QJsonDocument::fromJson(call("GET", proxy_url).body).object();
    QCOMPARE(group.value(QStringLiteral("type")).toString(), QStringLiteral("Selector"));
    QStringList all;
    for (const QJsonValue &v : group.value(QStringLiteral("all")).toArray())
        all << v.toString();
    // The running core lists the same proxies, in the same order, under the Proxy group.
    QCOMPARE(all, remarks);
    // The core is asked to stop and must then report exit status 0 through finish().
    core.proc.terminate();
    int status = -1;
    QVERIFY(core.finish(&status));
    QCOMPARE(status, 0);
}

void tst_sandbox_service::shop_coupons_channels_shape()
{
    // Only reads state, so the shared demo phone account is used.
    const QByteArray cookie = service_->phone_login(QStringLiteral("13800000000")).cookie();
    const http_reply shop = call("GET", service_->api(QStringLiteral("/app/shop?")), {}, cookie);
    QCOMPARE(shop.code(), 1);
    QSet<int> types;
    int top = 0;
    const QRegularExpression money(QStringLiteral("^\\d+\\.\\d\\d$"));
    for (const QJsonValue &v : shop.data().toArray()) {
        const QJsonObject plan = v.toObject();
        for (const char *key :
             { "id", "type", "auto_renew", "auto_reset_bandwidth", "status", "is_top", "can_num", "sort" })
            QVERIFY2(plan.value(QLatin1String(key)).isDouble(), key);
        for (const char *key : { "name", "price", "tip", "content" })
            QVERIFY2(plan.value(QLatin1String(key)).isString(), key);
        // Prices carry exactly two decimals, for example "15.00".
        QVERIFY(money.match(plan.value(QStringLiteral("price")).toString()).hasMatch());
        QJsonParseError error;
        // content is JSON inside a string and must parse to an object with these string fields.
        const QJsonDocument content
            = QJsonDocument::fromJson(plan.value(QStringLiteral("content")).toString().toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(content.isObject());
        for (const char *key :
             { "bandwidth", "expire", "class_expire", "speedlimit", "content_extra", "fake_price", "info" })
            QVERIFY2(content.object().value(QLatin1String(key)).isString(), key);
        types.insert(plan.value(QStringLiteral("type")).toInt());
        top += plan.value(QStringLiteral("is_top")).toInt() != 0;
    }
    QCOMPARE(types, (QSet<int> { 1, 2 }));
    QVERIFY(top > 0);

    const http_reply coupons
        = call("GET", service_->api(QStringLiteral("/app/discountList?type=1")), {}, cookie);
    QCOMPARE(coupons.code(), 1);
    QSet<int> coupon_types;
    int expired = 0;
    for (const QJsonValue &v : coupons.data().toArray()) {
        const QJsonObject c = v.toObject();
        for (const char *key :
             { "id", "coupon_id", "type", "min_money", "num", "sort", "is_close", "is_expire" })
            QVERIFY2(c.value(QLatin1String(key)).isDouble(), key);
        for (const char *key :
             { "title", "coupon_des", "discount", "created_at", "updated_at", "time_expire" })
            QVERIFY2(c.value(QLatin1String(key)).isString(), key);
        bool numeric = false;
        // discount must parse as a number.
        c.value(QStringLiteral("discount")).toString().toDouble(&numeric);
        QVERIFY(numeric);
        coupon_types.insert(c.value(QStringLiteral("type")).toInt());
        expired += c.value(QStringLiteral("is_expire")).toInt() == 1;
    }
    // All three coupon types appear, and at least one coupon is flagged expired.
    QCOMPARE(coupon_types, (QSet<int> { 1, 2, 3 }));
    QVERIFY(expired > 0);

    const http_reply channels
        = call("GET", service_->api(QStringLiteral("/app/getPayMethod?type=3")), {}, cookie);
    QCOMPARE(channels.code(), 1);
    QVERIFY(!channels.data().toArray().isEmpty());
    for (const QJsonValue &v : channels.data().toArray()) {
        const QJsonObject ch = v.toObject();
        for (const char *key : { "pay_type", "sort", "id" })
            QVERIFY2(ch.value(QLatin1String(key)).isDouble(), key);
        for (const char *key : { "pay_name", "pay_server" })
            QVERIFY2(!ch.value(QLatin1String(key)).toString().isEmpty(), key);
    }
}

void tst_sandbox_service::buy_pricing_data()
{
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected"); // price on success, msg on refusal
    // Rows differ only in the form; code 1 rows give the expected price, code 0 rows the expected
    // refusal message.
    QTest::newRow("no_coupon") << QByteArray("discount_id=0&pay_server=alipay&shop=1") << 1 << "15.00";
    // An empty discount_id must price the same as 0, giving plan 1's full 15.00.
    QTest::newRow("empty_coupon") << QByteArray("discount_id=&pay_server=wxpay&shop=1") << 1 << "15.00";
    QTest::newRow("fixed_above_minimum")
        << QByteArray("discount_id=11&pay_server=alipay&shop=4") << 1 << "293.00";
    QTest::newRow("fixed_at_minimum")
        << QByteArray("discount_id=11&pay_server=alipay&shop=3") << 1 << "25.00";
    QTest::newRow("fixed_below_minimum")
        << QByteArray("discount_id=11&pay_server=alipay&shop=1") << 0 << "未达到优惠券使用条件";
    QTest::newRow("share_paid") << QByteArray("discount_id=12&pay_server=alipay&shop=4") << 1 << "238.40";
    // Coupon 13 on plan 1 gives 0.00: the price never goes below zero.
    QTest::newRow("capped_by_price") << QByteArray("discount_id=13&pay_server=alipay&shop=1") << 1 << "0.00";
    QTest::newRow("capped_amount") << QByteArray("discount_id=13&pay_server=alipay&shop=4") << 1 << "248.00";
    QTest::newRow("expired_coupon") << QByteArray("discount_id=14&pay_server=alipay&shop=3") << 0
                                    << "优惠券已过期";
    QTest::newRow("unknown_coupon") << QByteArray("discount_id=99&pay_server=alipay&shop=3") << 0
                                    << "优惠券不存在";
    QTest::newRow("negative_coupon") << QByteArray("discount_id=-11&pay_server=alipay&shop=3") << 0
                                     << "参数错误";
    QTest::newRow("unknown_plan") << QByteArray("discount_id=0&pay_server=alipay&shop=99") << 0
                                  << "商品不存在";
    QTest::newRow("plan_not_a_number")
        << QByteArray("discount_id=0&pay_server=alipay&shop=abc") << 0 << "参数错误";
    // Twenty nines exceed any 64-bit integer and must be refused as a parameter error, not wrapped
    // to some other plan id.
    QTest::newRow("plan_overflow") << QByteArray("discount_id=0&pay_server=alipay&shop=99999999999999999999")
                                   << 0 << "参数错误";
    QTest::newRow("unknown_channel") << QByteArray("discount_id=0&pay_server=paypal&shop=1") << 0
                                     << "支付方式无效";
    QTest::newRow("missing_channel") << QByteArray("discount_id=0&shop=1") << 0 << "支付方式无效";
}

void tst_sandbox_service::buy_pricing()
{
    QFETCH(QByteArray, form);
    QFETCH(int, code);
    QFETCH(QString, expected);
    // Same phone on every row; each row logs in again and gets a fresh session.
    const QByteArray cookie = service_->phone_login(QStringLiteral("13922223333")).cookie();
    const http_reply reply = call("POST", service_->api(QStringLiteral("/app/buy")), form, cookie);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.code(), code);
    if (code != 1) {
        QCOMPARE(reply.msg(), expected);
        return;
    }
    const QJsonObject order = reply.data().toObject();
    QCOMPARE(order.value(QStringLiteral("price")).toString(), expected);
    const QString tradeno = order.value(QStringLiteral("tradeno")).toString();
    QVERIFY(!tradeno.isEmpty());
    // The pay URL is the service base, then /sandbox/pay/, then the trade number.
    QCOMPARE(order.value(QStringLiteral("pay_url")).toString(),
             service_->base() + QStringLiteral("/sandbox/pay/") + tradeno);
    QVERIFY(order.value(QStringLiteral("userid")).toInt() > 0);
    QVERIFY(order.value(QStringLiteral("shop_id")).toInt() > 0);
    QVERIFY(order.value(QStringLiteral("notify_url")).isString());
}

void tst_sandbox_service::buy_pay_confirm_extends_membership()
{
    const QString phone = QStringLiteral("13933334444");
    // A phone used only here, so the order list below holds just this purchase.
    const QByteArray cookie = service_->phone_login(phone).cookie();
    const QString info_url = service_->api(QStringLiteral("/app/userInfo?"));
    const QJsonObject before = call("GET", info_url, {}, cookie).data().toObject();
    QCOMPARE(before.value(QStringLiteral("vip_level")).toInt(), 1);

    const http_reply bought = call("POST", service_->api(QStringLiteral("/app/buy")),
                                   "discount_id=12&pay_server=wxpay&shop=3", cookie);
    QCOMPARE(bought.code(), 1);
    const QString pay_url = bought.data().toObject().value(QStringLiteral("pay_url")).toString();
    const QString tradeno = bought.data().toObject().value(QStringLiteral("tradeno")).toString();

    const http_reply page = call("GET", pay_url);
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains(tradeno.toUtf8()));
    QVERIFY(page.body.contains("24.00"));
    // The page's form must post to this order's confirm path.
    QVERIFY(page.body.contains("action=\"/sandbox/pay/" + tradeno.toUtf8() + "/confirm\""));

    // The unpaid order changes nothing yet.
    QCOMPARE(call("GET", info_url, {}, cookie).data().toObject(), before);

    // Confirmation needs no cookie; the trade number in the URL selects the order.
    QCOMPARE(call("POST", pay_url + QStringLiteral("/confirm")).status, 200);
    const QJsonObject after = call("GET", info_url, {}, cookie).data().toObject();
    QCOMPARE(after.value(QStringLiteral("vip_level")).toInt(), 4);
    // Paying extends class_expire by exactly 30 days, 2592000 s, adds 200 GiB to transfer_enable
    // and raises the level to 4.
    QCOMPARE(local_time(before.value(QStringLiteral("class_expire")).toString())
                 .secsTo(local_time(after.value(QStringLiteral("class_expire")).toString())),
             qint64(30 * 86400));
    QCOMPARE(after.value(QStringLiteral("transfer_enable")).toDouble()
                 - before.value(QStringLiteral("transfer_enable")).toDouble(),
             double(200 * gib));

    // Paying twice must not add the plan twice.
    QCOMPARE(call("POST", pay_url + QStringLiteral("/confirm")).status, 409);
    // After the 409, the user info must be unchanged.
    QCOMPARE(call("GET", info_url, {}, cookie).data().toObject(), after);
    // Confirming an order that does not exist gives 404.
    QCOMPARE(call("POST", service_->url(QStringLiteral("/sandbox/pay/nosuchorder/confirm"))).status, 404);

    const http_reply orders = call("GET", service_->api(QStringLiteral("/app/payOrder?")), {}, cookie);
    QCOMPARE(orders.code(), 1);
    // One order only, paid, with the coupon's type and a non-empty title recorded.
    QCOMPARE(orders.data().toArray().size(), 1);
    const QJsonObject o = orders.data().toArray().first().toObject();
    QCOMPARE(o.value(QStringLiteral("total")).toString(), QStringLiteral("24.00"));
    QCOMPARE(o.value(QStringLiteral("status")).toInt(), 1);
    QCOMPARE(o.value(QStringLiteral("userid")).toInt(), after.value(QStringLiteral("id")).toInt());
    QCOMPARE(o.value(QStringLiteral("shop_name")).toString(), QStringLiteral("高级会员 月付"));
    QCOMPARE(o.value(QStringLiteral("discount_data")).toObject().value(QStringLiteral("type")).toInt(), 2);
    QVERIFY(!o.value(QStringLiteral("discount_data"))
                 .toObject()
                 .value(QStringLiteral("title"))
                 .toString()
                 .isEmpty());
    QVERIFY(o.value(QStringLiteral("datetime")).toDouble() > 0);
}

void tst_sandbox_service::malformed_input_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    const QByteArray huge(5000, '1'); // within the form size limit, so the handlers see it
    // Every row must be refused with code 0 and a message; the status tells the cases apart: 200
    // for refusals by a handler, 405 for a wrong verb, 404 for an unknown path, 413 over the size
    // limits.
    QTest::newRow("login_missing_all") << QByteArray("POST") << "/auth/login" << QByteArray() << 200;
    QTest::newRow("login_garbage_form")
        << QByteArray("POST") << "/auth/login" << QByteArray("%%%&&==&=x&%zz=%") << 200;
    QTest::newRow("login_invalid_utf8")
        << QByteArray("POST") << "/auth/login" << QByteArray("email=%ff%fe%fd&passwd=%c3") << 200;
    QTest::newRow("login_huge_password") << QByteArray("POST") << "/auth/login"
                                         << QByteArray("email=demo%40tervan.test&passwd=" + huge) << 200;
    QTest::newRow("phone_login_missing_code")
        << QByteArray("POST") << "/app/phoneLogin" << QByteArray("phone=13800000000") << 200;
    QTest::newRow("phone_login_huge_phone")
        << QByteArray("POST") << "/app/phoneLogin" << QByteArray("phone=" + huge + "&phoneCode=1") << 200;
    QTest::newRow("sms_missing_type")
        << QByteArray("POST") << "/sendSms" << QByteArray("phone=13800000000") << 200;
    QTest::newRow("sms_letters") << QByteArray("POST") << "/sendSms" << QByteArray("phone=1380000000a&type=1")
                                 << 200;
    QTest::newRow("email_code_bad_type")
        << QByteArray("POST") << "/app/sendEmailCode" << QByteArray("email=a%40b.cd&type=2") << 200;
    QTest::newRow("register_missing_all") << QByteArray("POST") << "/auth/register" << QByteArray() << 200;
    QTest::newRow("register_huge_email")
        << QByteArray("POST") << "/auth/register" << QByteArray("email=" + huge + "%40b.cd") << 200;
    QTest::newRow("reset_missing_code")
        << QByteArray("POST") << "/app/emailReset"
        << QByteArray("email=demo%40tervan.test&password=abcdef&repasswd=abcdef") << 200;
    QTest::newRow("login_by_get") << QByteArray("GET") << "/auth/login?email=x" << QByteArray() << 405;
    QTest::newRow("config_by_post") << QByteArray("POST") << "/app/config" << QByteArray() << 405;
    QTest::newRow("unknown_path") << QByteArray("GET") << "/app/nothing?" << QByteArray() << 404;
    // A 60000-byte form exceeds the form limit, while the 5000-byte rows above stay under it.
    QTest::newRow("form_over_limit") << QByteArray("POST") << "/auth/login"
                                     << QByteArray("email=a%40b.cd&passwd=" + QByteArray(60000, 'x')) << 413;
    QTest::newRow("body_over_limit") << QByteArray("POST") << "/auth/login" << QByteArray(100000, 'x') << 413;
}

void tst_sandbox_service::malformed_input()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    // call() only sends the body on non-GET rows.
    const http_reply reply = call(method, service_->api(path), body);
    QCOMPARE(reply.status, status);
    // Even the 404, 405 and 413 replies carry the JSON code and msg shape.
    QCOMPARE(reply.code(), 0);
    QVERIFY(!reply.msg().isEmpty());
    QVERIFY(reply.set_cookie.isEmpty());
    // Still serving afterwards.
    QCOMPARE(call("GET", service_->api(QStringLiteral("/app/notice?"))).code(), 1);
}

void tst_sandbox_service::concurrent_requests()
{
    // One session shared by all 40 requests.
    const QByteArray cookie
        = service_->email_login(QStringLiteral("demo@tervan.test"), QStringLiteral("tervan123")).cookie();
    // One manager for all 40 requests, unlike call(), so they run side by side over its connection
    // pool.
    QNetworkAccessManager nam;
    std::vector<std::unique_ptr<QNetworkReply>> replies;
    // Even n send an SMS to "1370000" followed by 1000 + n (13700001000, 13700001002, ...
    // 13700001038); odd n fetch userInfo.
    for (int n = 0; n < 40; ++n) {
        QNetworkRequest request { QUrl(
            service_->api(n % 2 ? QStringLiteral("/app/userInfo?") : QStringLiteral("/sendSms"))) };
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        request.setRawHeader("Cookie", cookie);
        replies.emplace_back(n % 2
                                 ? nam.get(request)
                                 : nam.post(request, "type=1&phone=1370000" + QByteArray::number(1000 + n)));
    }
    // Replies are checked in send order but may finish in any order; each must be 200 with code 1.
    for (const auto &reply : replies) {
        if (!reply->isFinished())
            QVERIFY(QSignalSpy(reply.get(), &QNetworkReply::finished).wait(20000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("code")).toInt(), 1);
    }
    // Each SMS number must have a six-digit code in the outbox.
    for (int n = 0; n < 40; n += 2)
        QCOMPARE(service_->latest_code(QStringLiteral("1370000") + QString::number(1000 + n)).size(), 6);
}

void tst_sandbox_service::new_code_voids_older_ones()
{
    const QString phone = QStringLiteral("13811112222");
    // QCOMPARE inside a lambda returns only from the lambda, so a failed send is recorded but the
    // slot carries on.
    const auto send = [this, &phone] {
        QCOMPARE(
            call("POST", service_->api(QStringLiteral("/sendSms")), "phone=" + phone.toUtf8() + "&type=1")
                .code(),
            1);
    };
    send();
    const QString first = service_->latest_code(phone);
    send();
    const QString second = service_->latest_code(phone);
    QCOMPARE(second.size(), 6);
    const auto login = [this, &phone](const QString &code) {
        return call("POST", service_->api(QStringLiteral("/app/phoneLogin")),
                    "phone=" + phone.toUtf8() + "&phoneCode=" + code.toUtf8() + "&type=1");
    };
    // The service may draw the same six digits twice; then the older code cannot be told apart
    // from the newer one and this check is skipped.
    if (first != second) {
        const http_reply old = login(first);
        QCOMPARE(old.code(), 0);
        QCOMPARE(old.msg(), QStringLiteral("验证码错误"));
    }
    // The newest code still works.
    QCOMPARE(login(second).code(), 1);
    const QJsonArray messages = call("GET", service_->url(QStringLiteral("/sandbox/outbox.json")))
                                    .json.value(QStringLiteral("messages"))
                                    .toArray();
    // Afterwards no message to this phone may be both unused and unexpired: the newer code is
    // used, so the older one must read as expired or used.
    int open = 0;
    for (const QJsonValue &v : messages) {
        const QJsonObject m = v.toObject();
        open += m.value(QStringLiteral("to")).toString() == phone && !m.value(QStringLiteral("used")).toBool()
            && !m.value(QStringLiteral("expired")).toBool();
    }
    QCOMPARE(open, 0);
}

void tst_sandbox_service::bounded_heads_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status_line");
    // Two hundred short filler lines: few bytes in all, but many lines.
    QByteArray many_lines = "GET //app/notice HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int n = 0; n < 200; ++n)
        many_lines += "X-Filler-" + QByteArray::number(n) + ": x\r\n";
    // 431 for too many header lines even though the head is small.
    QTest::newRow("many_header_lines") << QByteArray(many_lines + "\r\n") << QByteArray("HTTP/1.1 431");
    QTest::newRow("huge_header_line")
        << QByteArray("GET //app/notice HTTP/1.1\r\nX-Big: " + QByteArray(40000, 'a') + "\r\n\r\n")
        << QByteArray("HTTP/1.1 431");
    // 100000 bytes with no line end must be cut off once the limit is reached, not after the peer
    // stops sending.
    QTest::newRow("endless_head_without_end")
        << QByteArray("GET //app/notice HTTP/1.1\r\n" + QByteArray(100000, 'b'))
        << QByteArray("HTTP/1.1 431");
    // A chunked body is answered with 411, asking for a Content-Length.
    QTest::newRow("chunked_body") << QByteArray(
        "POST //auth/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nemail")
                                  << QByteArray("HTTP/1.1 411");
    // Control row: a plain head within limits gets 200.
    QTest::newRow("within_limits") << QByteArray("GET //app/notice HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                   << QByteArray("HTTP/1.1 200");
}

void tst_sandbox_service::bounded_heads()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status_line);
    qint64 elapsed = 0;
    // raw_exchange would wait 5 s; the answer must come within 2 s, well before any read time-out.
    const QByteArray got = raw_exchange(service_->port(), request, 5000, &elapsed);
    QVERIFY2(got.startsWith(status_line), got.left(200).constData());
    QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));
}

void tst_sandbox_service::post_without_length_answered_at_once()
{
    // No Content-Length means no body; the service must not wait for one.
    qint64 elapsed = 0;
    const QByteArray got = raw_exchange(
        service_->port(), "POST //auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 8000, &elapsed);
    QVERIFY2(got.startsWith("HTTP/1.1 200"), got.constData());
    // The reply must come within 1 s although raw_exchange would wait 8.
    QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
    // The body starts after the blank line that ends the head.
    const QJsonObject reply = QJsonDocument::fromJson(got.mid(got.indexOf("\r\n\r\n") + 4)).object();
    QCOMPARE(reply.value(QStringLiteral("code")).toInt(), 0);
    QCOMPARE(reply.value(QStringLiteral("msg")).toString(), QStringLiteral("请输入邮箱和密码"));
}

void tst_sandbox_service::trickled_head_is_cut_off()
{
    // Each line comes well within any per-read time-out; the head as a whole has 5 s.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, service_->port());
    QVERIFY(socket.waitForConnected(5000));
    QElapsedTimer timer;
    timer.start();
    socket.write("GET //app/notice HTTP/1.1\r\n");
    QByteArray got;
    // Up to nine header lines one second apart, stopping at the first bytes back or when the
    // service closes; without a cut-off for the whole head this would take about nine seconds and
    // end with no answer.
    for (int line = 0; line < 9 && got.isEmpty() && socket.state() == QAbstractSocket::ConnectedState;
         ++line) {
        socket.write("X-Slow: a\r\n");
        socket.waitForReadyRead(1000);
        got += socket.readAll();
    }
    QVERIFY2(got.startsWith("HTTP/1.1 408"), got.constData());
    // The 408 must come between 4.5 and 7 s after the request line, matching a 5 s budget for the
    // whole head.
    QVERIFY2(timer.elapsed() >= 4500 && timer.elapsed() < 7000, qPrintable(QString::number(timer.elapsed())));
}

void tst_sandbox_service::no_range_replies()
{
    const http_reply whole = call("GET", service_->api(QStringLiteral("/app/notice?")));
    QCOMPARE(whole.status, 200);
    // 1001 overlapping ranges, all starting at 0; the service must ignore Range and send the whole
    // body once.
    QByteArray ranges = "bytes=0-";
    for (int n = 0; n < 1000; ++n)
        ranges += ",0-";
    // Connection: close lets raw_exchange end when the service closes, in case no Content-Length
    // is found.
    const QByteArray got = raw_exchange(service_->port(),
                                        "GET //app/notice? HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + ranges
                                            + "\r\nConnection: close\r\n\r\n",
                                        5000);
    QVERIFY2(got.startsWith("HTTP/1.1 200"), got.left(200).constData());
    // The body must equal that of a normal fetch.
    QCOMPARE(got.mid(got.indexOf("\r\n\r\n") + 4), whole.body);
}

void tst_sandbox_service::hostile_peers_do_not_starve_requests()
{
    // More peers than the service has workers: some trickle header lines, some idle after one
    // line, some post a body they never send.
    const QUrl base(service_->base());
    // The service's port, taken from its base URL.
    const quint16 port = static_cast<quint16>(base.port());
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    // 90 peers: those with n % 3 == 2 post 6 of 1000 announced body bytes, the others send only a
    // request line; of these, n % 3 == 0 also trickle lines below and n % 3 == 1 stay idle.
    for (int n = 0; n < 90; ++n) {
        peers.push_back(std::make_unique<QTcpSocket>());
        peers.back()->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(peers.back()->waitForConnected(5000));
        peers.back()->write(n % 3 == 2 ? "POST //auth/login HTTP/1.1\r\nContent-Length: 1000\r\n\r\nemail="
                                       : "GET //app/notice HTTP/1.1\r\n");
        peers.back()->flush();
    }
    // Three rounds of one header line to every third peer, each write waited on so the service
    // really sees the trickle.
    for (int round = 0; round < 3; ++round) {
        for (int n = 0; n < int(peers.size()); n += 3) {
            peers[size_t(n)]->write("X-Slow: a\r\n");
            QVERIFY(peers[size_t(n)]->waitForBytesWritten(5000));
        }
    }
    QElapsedTimer timer;
    timer.start();
    const http_reply notice = call("GET", service_->api(QStringLiteral("/app/notice?")));
    QCOMPARE(notice.code(), 1);
    // Well below the 5 s a request starved by the peers would wait for their heads to time out.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
}

void tst_sandbox_service::delay_switch_slows_answers()
{
    service_process slow;
    // Every answer on this private instance is delayed by 1200 ms.
    QVERIFY(slow.start({ QStringLiteral("--delay-ms"), QStringLiteral("1200") }));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(call("GET", slow.api(QStringLiteral("/app/notice?"))).code(), 1);
    QVERIFY2(timer.elapsed() >= 1200, qPrintable(QString::number(timer.elapsed())));
    timer.restart();
    // The shared service, started without the flag, stays fast.
    QCOMPARE(call("GET", service_->api(QStringLiteral("/app/notice?"))).code(), 1);
    QVERIFY2(timer.elapsed() < 1200, qPrintable(QString::number(timer.elapsed())));
}

void tst_sandbox_service::idle_connections_do_not_starve_requests()
{
    // Clients that open a connection per request leave idle keep-alive sockets behind.
    const QUrl base(service_->base());
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Sixteen connections that never send a byte.
    for (int n = 0; n < 16; ++n) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(base.port()));
        QVERIFY(idle.back()->waitForConnected(5000));
    }
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(
        nam.get(QNetworkRequest(QUrl(service_->api(QStringLiteral("/app/notice?"))))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // Well below the server's 5 s read time-out, which is how long a starved request would wait.
    QVERIFY(reply->isFinished() || finished.wait(2500));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
}

void tst_sandbox_service::secrets_not_printed_and_clean_stop()
{
    service_process own;
    // A private instance, so its output holds only this slot's traffic and it can be stopped.
    QVERIFY(own.start());
    const http_reply login = own.email_login(QStringLiteral("demo@tervan.test"), QStringLiteral("tervan123"));
    // The session token is the first cookie's value and must be at least 32 bytes long.
    const QByteArray token = QNetworkCookie::parseCookies(login.set_cookie).value(0).value();
    QVERIFY(token.size() >= 32);
    const QJsonObject sub = call("GET", own.api(QStringLiteral("/app/userInfo?")), {}, login.cookie())
                                .data()
                                .toObject()
                                .value(QStringLiteral("subLink"))
                                .toObject();
    // Section -2 of ".../sub/TOKEN/ssr" is TOKEN.
    const QString sub_token = sub.value(QStringLiteral("ssr")).toString().section(QLatin1Char('/'), -2, -2);
    QCOMPARE(call("GET", sub.value(QStringLiteral("ssr")).toString() + QLatin1Char('?')).status, 200);
    // Paths are normalised before routing; the log masks the token in the same spelling.
    QCOMPARE(call("GET", own.url(QStringLiteral("//sub//") + sub_token + QStringLiteral("//ssr"))).status,
             200);
    // Terminate first and expect a normal exit with code 0, so the output below is complete.
    own.process().terminate();
    QVERIFY(own.process().waitForFinished(10000));
    QCOMPARE(own.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(own.process().exitCode(), 0);
    // stdout through output(), plus whatever went to stderr.
    const QByteArray printed = own.output() + own.process().readAllStandardError();
    QVERIFY(printed.contains("/auth/login"));
    // The log must show the path but neither the password, the session token nor the subscription
    // token.
    QVERIFY(!printed.contains("tervan123"));
    QVERIFY(!printed.contains(token));
    QVERIFY(!printed.contains(sub_token.toUtf8()));
}

void tst_sandbox_service::stop_right_after_start()
{
    // A signal that arrives while the listener is still starting must end the service too; the
    // window is short, so a number of rounds.
    for (int round = 0; round < 30; ++round) {
        // A fresh instance per round, stopped as soon as start() returns.
        service_process own;
        QVERIFY(own.start());
        own.process().terminate();
        QVERIFY2(own.process().waitForFinished(5000),
                 qPrintable(QStringLiteral("round %1: service still running").arg(round)));
        QCOMPARE(own.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(own.process().exitCode(), 0);
    }
}

void tst_sandbox_service::command_line_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("message");
    // Each row: arguments, expected exit code (0 for help, 2 for usage errors, 1 for a failure
    // after parsing) and a text the output must contain.
    QTest::newRow("help") << QStringList { "--help" } << 0 << "--session-seconds";
    // Addresses off loopback are refused, for listening and for the core controller alike.
    QTest::newRow("any_address") << QStringList { "--listen", "0.0.0.0:0" } << 2 << "loopback";
    QTest::newRow("lan_address") << QStringList { "--listen", "192.168.1.2:18880" } << 2 << "loopback";
    QTest::newRow("remote_controller")
        << QStringList { "--core-controller", "10.0.0.1:9090" } << 2 << "loopback";
    QTest::newRow("port_out_of_range") << QStringList { "--listen", "127.0.0.1:70000" } << 2 << "bad port";
    QTest::newRow("zero_session") << QStringList { "--session-seconds", "0" } << 2 << "--session-seconds";
    QTest::newRow("missing_value") << QStringList { "--db" } << 2 << "needs a value";
    // /dev/null is not a directory, so no database can be created under it.
    QTest::newRow("unusable_db") << QStringList { "--listen", "127.0.0.1:0", "--db", "/dev/null/service.db" }
                                 << 1 << "cannot open database";
    QTest::newRow("unknown_option") << QStringList { "--verbose" } << 2 << "unknown option";
    QTest::newRow("bad_delay") << QStringList { "--delay-ms", "-5" } << 2 << "--delay-ms";
}

void tst_sandbox_service::command_line()
{
    QFETCH(QStringList, args);
    QFETCH(int, exit_code);
    QFETCH(QString, message);
    QProcess process;
    // Channels merged, so the message is found whether it went to stdout or stderr.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(service_program, args);
    // The process must exit on its own within 10 s; none of these rows may stay running to serve.
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), exit_code);
    QVERIFY2(process.readAll().contains(message.toUtf8()), qPrintable(message));
}

// Runs the slots without a GUI application; the moc include below is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_GUILESS_MAIN(tst_sandbox_service)
#include "tst_sandbox_service.moc"
