#include "sandbox/service/service_server.h"

#include "sandbox/service/password_hash.h"
#include "sandbox/service/service_catalogue.h"
#include "sandbox/service/service_store.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>

#include <chrono>
#include <cstdio>
#include <httplib.h>
#include <thread>

namespace {

const char *const session_cookie = "tervan_session";
constexpr qint64 gib = 1024LL * 1024 * 1024;
constexpr int max_field_length = 254;

qint64 now_secs()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString local_time_text(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString html_escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

bool valid_email(const QString &email)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}$"));
    return email.size() <= max_field_length && re.match(email).hasMatch();
}

bool valid_phone(const QString &phone)
{
    static const QRegularExpression re(QStringLiteral("^1[3-9][0-9]{9}$"));
    return re.match(phone).hasMatch();
}

// Non-negative decimal that fits an int; anything else is malformed.
std::optional<int> small_number(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,9}$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

QString mask_secret_path(const std::string &path)
{
    static const QRegularExpression sub(QStringLiteral("/sub/[^/?]+"));
    return QString::fromStdString(path).replace(sub, QStringLiteral("/sub/***"));
}

QString page(const QString &title, const QString &body)
{
    return QStringLiteral("<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>") + title
        + QStringLiteral("</title><style>body{font-family:sans-serif;margin:2em;color:#333}"
                         "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:4px 10px}"
                         "button{background:#6CA4FF;color:#fff;border:0;padding:8px 24px;font-size:16px}"
                         "</style></head><body><h1>")
        + title + QStringLiteral("</h1>") + body + QStringLiteral("</body></html>");
}

} // namespace

struct service_server::request_context {
    const httplib::Request &req;
    httplib::Response &res;
    form_fields fields;

    QString field(const char *key) const { return fields.value(QString::fromLatin1(key)); }

    void json(int status, int code, const QString &msg, const QJsonValue &data = QJsonValue::Undefined)
    {
        QJsonObject envelope { { QStringLiteral("code"), code }, { QStringLiteral("msg"), msg } };
        if (!data.isUndefined())
            envelope.insert(QStringLiteral("data"), data);
        res.status = status;
        res.set_content(QJsonDocument(envelope).toJson(QJsonDocument::Compact).toStdString(),
                        "application/json; charset=utf-8");
    }
    void ok(const QString &msg, const QJsonValue &data = QJsonValue::Undefined) { json(200, 1, msg, data); }
    void refuse(const QString &msg) { json(200, 0, msg); }
    void html(int status, const QString &text)
    {
        res.status = status;
        res.set_content(text.toStdString(), "text/html; charset=utf-8");
    }
};

service_server::service_server(service_store &store, const service_settings &settings)
    : store_(store)
    , settings_(settings)
    , http_(std::make_unique<httplib::Server>())
{
    // Form bodies are small; anything larger is refused before it reaches a handler.
    http_->set_payload_max_length(64 * 1024);
    // Each idle keep-alive connection holds a worker until it times out, and the client opens a new
    // connection per request: a wide pool and a short keep-alive keep idle peers from starving the rest.
    http_->new_task_queue = [] { return new httplib::ThreadPool(64); };
    http_->set_keep_alive_timeout(2);
    auto handler = [this](const httplib::Request &req, httplib::Response &res) { dispatch(req, res); };
    http_->Get(".*", handler);
    http_->Post(".*", handler);
    http_->Put(".*", handler);
    http_->Delete(".*", handler);
    http_->Patch(".*", handler);
    http_->set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        // A failed subscription download stays empty, so the client has nothing to mistake for lines.
        if (!res.body.empty() || form_data::normalised_path(req.path).rfind("/sub/", 0) == 0)
            return;
        const QString msg = res.status == 413 || res.status == 414 ? QStringLiteral("请求过大")
                                                                   : QStringLiteral("参数错误");
        res.set_content(
            QJsonDocument(QJsonObject { { QStringLiteral("code"), 0 }, { QStringLiteral("msg"), msg } })
                .toJson(QJsonDocument::Compact)
                .toStdString(),
            "application/json; charset=utf-8");
    });
    http_->set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        res.status = 500;
        res.set_content(R"({"code":0,"msg":"服务器内部错误"})", "application/json; charset=utf-8");
    });
    http_->set_logger([](const httplib::Request &req, const httplib::Response &res) {
        std::printf("%s %s %d\n", req.method.c_str(), mask_secret_path(req.path).toUtf8().constData(),
                    res.status);
        std::fflush(stdout);
    });
}

service_server::~service_server() = default;

bool service_server::bind(QString *error)
{
    const std::string host = settings_.host.toStdString();
    if (settings_.port == 0) {
        port_ = http_->bind_to_any_port(host);
    } else {
        port_ = http_->bind_to_port(host, settings_.port) ? settings_.port : -1;
    }
    if (port_ <= 0) {
        *error = QStringLiteral("cannot listen on %1:%2").arg(settings_.host).arg(settings_.port);
        return false;
    }
    return true;
}

QString service_server::base_url() const
{
    return QStringLiteral("http://%1:%2").arg(settings_.host).arg(port_);
}

void service_server::run()
{
    http_->listen_after_bind();
    run_ended_ = true;
}

void service_server::stop()
{
    // The library's stop() does nothing until its listener loop has begun; a signal that came just
    // before would be lost and the service would serve on for ever.
    while (!http_->is_running() && !run_ended_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    http_->stop();
}

std::optional<int> service_server::session_user(const httplib::Request &req)
{
    const size_t count = req.get_header_value_count("Cookie");
    for (size_t i = 0; i < count; ++i) {
        const QString header = QString::fromStdString(req.get_header_value("Cookie", i));
        for (const QString &part : header.split(QLatin1Char(';'))) {
            const int eq = part.indexOf(QLatin1Char('='));
            if (eq < 0 || part.left(eq).trimmed() != QLatin1String(session_cookie))
                continue;
            if (auto user = store_.session_user(part.mid(eq + 1).trimmed(), now_secs()))
                return user;
        }
    }
    return std::nullopt;
}

std::optional<int> service_server::require_session(request_context &c)
{
    const auto user = session_user(c.req);
    if (!user)
        c.json(403, 0, QStringLiteral("未登录"));
    return user;
}

void service_server::dispatch(const httplib::Request &req, httplib::Response &res)
{
    request_context c { req, res, {} };
    const size_t q = req.target.find('?');
    if (q != std::string::npos)
        c.fields = form_data::parse(QByteArray::fromStdString(req.target.substr(q + 1)));
    if (req.method == "POST" && !req.is_multipart_form_data())
        c.fields = form_data::parse(QByteArray::fromStdString(req.body), c.fields);

    const std::string path = form_data::normalised_path(req.path);
    const bool get = req.method == "GET";
    const bool post = req.method == "POST";

    struct route {
        const char *path;
        bool post;
        void (service_server::*handler)(request_context &);
    };
    static const route routes[] = {
        { "/auth/login", true, &service_server::auth_login },
        { "/app/phoneLogin", true, &service_server::phone_login },
        { "/auth/register", true, &service_server::auth_register },
        { "/app/emailReset", true, &service_server::email_reset },
        { "/app/sendEmailCode", true, &service_server::send_email_code },
        { "/sendSms", true, &service_server::send_sms },
        { "/app/userInfo", false, &service_server::user_info },
        { "/app/config", false, &service_server::app_config },
        { "/app/notice", false, &service_server::app_notice },
        { "/app/shop", false, &service_server::app_shop },
        { "/app/discountList", false, &service_server::discount_list },
        { "/app/getPayMethod", false, &service_server::pay_method },
        { "/app/buy", true, &service_server::buy },
    };
    for (const route &r : routes) {
        if (path != r.path)
            continue;
        if (r.post ? !post : !get) {
            c.json(405, 0, QStringLiteral("请求方式错误"));
            return;
        }
        (this->*r.handler)(c);
        return;
    }
    if (path == "/app/payOrder" && (get || post)) {
        pay_order_list(c);
        return;
    }

    const QStringList parts = QString::fromStdString(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (get && parts.size() == 3 && parts[0] == QLatin1String("sub")) {
        subscription(c, parts[1], parts[2]);
        return;
    }
    if (get && path == "/sandbox/outbox") {
        outbox_page(c, false);
        return;
    }
    if (get && path == "/sandbox/outbox.json") {
        outbox_page(c, true);
        return;
    }
    if (parts.size() >= 3 && parts[0] == QLatin1String("sandbox") && parts[1] == QLatin1String("pay")) {
        if (get && parts.size() == 3) {
            pay_page(c, parts[2], false);
            return;
        }
        if (post && parts.size() == 4 && parts[3] == QLatin1String("confirm")) {
            pay_page(c, parts[2], true);
            return;
        }
    }
    if (get && parts.size() == 3 && parts[0] == QLatin1String("sandbox")
        && parts[1] == QLatin1String("page")) {
        info_page(c, parts[2]);
        return;
    }
    if (get && path == "/") {
        info_page(c, QStringLiteral("home"));
        return;
    }
    c.json(404, 0, QStringLiteral("接口不存在"));
}

void service_server::start_session(request_context &c, int user_id, const QString &msg)
{
    const qint64 expires = now_secs() + settings_.session_seconds;
    const QString token = store_.create_session(user_id, expires);
    if (token.isEmpty()) {
        c.refuse(QStringLiteral("服务器繁忙，请稍后再试"));
        return;
    }
    const QString expires_text = QLocale::c().toString(QDateTime::fromSecsSinceEpoch(expires, Qt::UTC),
                                                       QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    const QString cookie = QLatin1String(session_cookie) + QLatin1Char('=') + token
        + QStringLiteral("; Expires=") + expires_text + QStringLiteral("; Path=/; HttpOnly");
    c.res.set_header("Set-Cookie", cookie.toStdString());
    c.ok(msg, QJsonObject { { QStringLiteral("id"), user_id } });
}

void service_server::send_code(request_context &c, const QString &kind, const QString &target, int purpose)
{
    code_record code;
    code.kind = kind;
    code.target = target;
    code.purpose = purpose;
    code.code = random_digits(6);
    code.created_at = now_secs();
    code.expires_at = code.created_at + settings_.code_seconds;
    store_.add_code(code);
    // The sandbox has no SMS or mail gateway: its console and outbox page stand in for the user's inbox.
    std::printf("[outbox] %s to %s (type %d): code %s, valid until %s\n",
                kind == QLatin1String("sms") ? "SMS" : "E-mail", target.toUtf8().constData(), purpose,
                code.code.toUtf8().constData(), local_time_text(code.expires_at).toUtf8().constData());
    std::fflush(stdout);
    c.ok(QStringLiteral("验证码已发送"));
}

void service_server::auth_login(request_context &c)
{
    const QString email = c.field("email").trimmed();
    const QString passwd = c.field("passwd");
    if (email.isEmpty() || passwd.isEmpty()) {
        c.refuse(QStringLiteral("请输入邮箱和密码"));
        return;
    }
    if (!valid_email(email)) {
        c.refuse(QStringLiteral("邮箱格式错误"));
        return;
    }
    const auto user = store_.user_by_email(email);
    if (!user) {
        c.refuse(QStringLiteral("邮箱未注册"));
        return;
    }
    if (passwd.size() > 64 || !password_hash::verify(passwd, store_.password_record(user->id))) {
        c.refuse(QStringLiteral("密码错误"));
        return;
    }
    start_session(c, user->id, QStringLiteral("登录成功"));
}

void service_server::phone_login(request_context &c)
{
    const QString phone = c.field("phone").trimmed();
    const QString code = c.field("phoneCode").trimmed();
    if (!valid_phone(phone)) {
        c.refuse(QStringLiteral("手机号码格式错误"));
        return;
    }
    if (code.isEmpty()) {
        c.refuse(QStringLiteral("请输入验证码"));
        return;
    }
    if (!store_.take_code(QStringLiteral("sms"), phone, 1, code, now_secs())) {
        c.refuse(QStringLiteral("验证码错误"));
        return;
    }
    auto user = store_.user_by_phone(phone);
    int id = user ? user->id : 0;
    if (!user) {
        // A phone number seen for the first time becomes a free account.
        user_record fresh;
        fresh.phone = phone;
        fresh.user_name = phone.left(3) + QStringLiteral("****") + phone.right(4);
        fresh.vip_level = 1;
        fresh.created_at = now_secs();
        fresh.class_expire = fresh.created_at + 7 * 86400;
        fresh.transfer_enable = 10 * gib;
        id = store_.create_user(fresh, QByteArray(), 0);
        if (id == 0) {
            c.refuse(QStringLiteral("服务器繁忙，请稍后再试"));
            return;
        }
    }
    start_session(c, id, QStringLiteral("登录成功"));
}

void service_server::auth_register(request_context &c)
{
    const QString email = c.field("email").trimmed();
    const QString emailcode = c.field("emailcode").trimmed();
    const QString passwd = c.field("passwd");
    const QString repasswd = c.field("repasswd");
    const QString invite = c.field("code").trimmed();
    if (!valid_email(email)) {
        c.refuse(QStringLiteral("邮箱格式错误"));
        return;
    }
    if (store_.user_by_email(email)) {
        c.refuse(QStringLiteral("邮箱已注册"));
        return;
    }
    if (passwd.size() < 6 || passwd.size() > 64) {
        c.refuse(QStringLiteral("密码长度需为6到64位"));
        return;
    }
    if (passwd != repasswd) {
        c.refuse(QStringLiteral("两次输入的密码不一致"));
        return;
    }
    int invited_by = 0;
    if (!invite.isEmpty()) {
        const auto inviter = invite.size() <= 32 ? store_.user_by_invite_code(invite) : std::nullopt;
        if (!inviter) {
            c.refuse(QStringLiteral("邀请码无效"));
            return;
        }
        invited_by = inviter->id;
    }
    if (emailcode.isEmpty() || !store_.take_code(QStringLiteral("email"), email, 1, emailcode, now_secs())) {
        c.refuse(QStringLiteral("验证码错误"));
        return;
    }
    user_record fresh;
    fresh.email = email;
    fresh.user_name = email.section(QLatin1Char('@'), 0, 0);
    fresh.vip_level = 1;
    fresh.created_at = now_secs();
    fresh.class_expire = fresh.created_at + 7 * 86400;
    fresh.transfer_enable = 10 * gib;
    const int id = store_.create_user(fresh, password_hash::make(passwd), invited_by);
    if (id == 0) {
        c.refuse(QStringLiteral("邮箱已注册"));
        return;
    }
    start_session(c, id, QStringLiteral("注册成功"));
}

void service_server::email_reset(request_context &c)
{
    const QString email = c.field("email").trimmed();
    const QString code = c.field("emailCode").trimmed();
    const QString password = c.field("password");
    const QString repasswd = c.field("repasswd");
    if (!valid_email(email)) {
        c.refuse(QStringLiteral("邮箱格式错误"));
        return;
    }
    const auto user = store_.user_by_email(email);
    if (!user) {
        c.refuse(QStringLiteral("邮箱未注册"));
        return;
    }
    if (password.size() < 6 || password.size() > 64) {
        c.refuse(QStringLiteral("密码长度需为6到64位"));
        return;
    }
    if (password != repasswd) {
        c.refuse(QStringLiteral("两次输入的密码不一致"));
        return;
    }
    if (code.isEmpty() || !store_.take_code(QStringLiteral("email"), email, 3, code, now_secs())) {
        c.refuse(QStringLiteral("验证码错误"));
        return;
    }
    if (!store_.set_password(user->id, password_hash::make(password))) {
        c.refuse(QStringLiteral("服务器繁忙，请稍后再试"));
        return;
    }
    start_session(c, user->id, QStringLiteral("密码重置成功"));
}

void service_server::send_email_code(request_context &c)
{
    const QString email = c.field("email").trimmed();
    const QString type = c.field("type").trimmed();
    if (!valid_email(email)) {
        c.refuse(QStringLiteral("邮箱格式错误"));
        return;
    }
    if (type != QLatin1String("1") && type != QLatin1String("3")) {
        c.refuse(QStringLiteral("参数错误"));
        return;
    }
    const bool registered = store_.user_by_email(email).has_value();
    if (type == QLatin1String("1") && registered) {
        c.refuse(QStringLiteral("邮箱已注册"));
        return;
    }
    if (type == QLatin1String("3") && !registered) {
        c.refuse(QStringLiteral("邮箱未注册"));
        return;
    }
    send_code(c, QStringLiteral("email"), email, type.toInt());
}

void service_server::send_sms(request_context &c)
{
    const QString phone = c.field("phone").trimmed();
    if (!valid_phone(phone)) {
        c.refuse(QStringLiteral("手机号码格式错误"));
        return;
    }
    if (c.field("type").trimmed() != QLatin1String("1")) {
        c.refuse(QStringLiteral("参数错误"));
        return;
    }
    send_code(c, QStringLiteral("sms"), phone, 1);
}

QJsonObject service_server::user_json(const user_record &user) const
{
    const QString sub = base_url() + QStringLiteral("/sub/") + user.sub_token;
    const QJsonObject sub_link {
        { QStringLiteral("link"), QString(sub + QStringLiteral("/ssr")) },
        { QStringLiteral("ss"), QString(sub + QStringLiteral("/ss")) },
        { QStringLiteral("ssr"), QString(sub + QStringLiteral("/ssr")) },
        { QStringLiteral("v2ray"), QString(sub + QStringLiteral("/v2ray")) },
        { QStringLiteral("trojan"), QString(sub + QStringLiteral("/trojan")) },
        { QStringLiteral("ssa"), QString(sub + QStringLiteral("/ssa")) },
        { QStringLiteral("ssd"), QString(sub + QStringLiteral("/ssd")) },
        { QStringLiteral("clashr"), QString(sub + QStringLiteral("/clash")) },
    };
    const QString created = local_time_text(user.created_at);
    const QJsonArray codes { QJsonObject {
        { QStringLiteral("id"), user.id },
        { QStringLiteral("code"), user.invite_code },
        { QStringLiteral("user_id"), user.id },
        { QStringLiteral("created_at"), created },
        { QStringLiteral("updated_at"), created },
    } };
    return QJsonObject {
        { QStringLiteral("id"), user.id },
        { QStringLiteral("ad_money"), 0 },
        { QStringLiteral("child_count"), 0 },
        { QStringLiteral("last_day_ad"), 0 },
        { QStringLiteral("vip_level"), user.vip_level },
        { QStringLiteral("d"), static_cast<double>(user.d) },
        { QStringLiteral("transfer_enable"), static_cast<double>(user.transfer_enable) },
        { QStringLiteral("u"), static_cast<double>(user.u) },
        { QStringLiteral("class_expire"), local_time_text(user.class_expire) },
        { QStringLiteral("device"), QString() },
        { QStringLiteral("gift_money"), QStringLiteral("0.00") },
        { QStringLiteral("email"), user.email },
        { QStringLiteral("money"), service_catalogue::cents_text(user.money_cents) },
        { QStringLiteral("phone"), user.phone },
        { QStringLiteral("user_name"), user.user_name },
        { QStringLiteral("subLink"), sub_link },
        { QStringLiteral("code"), codes },
    };
}

void service_server::user_info(request_context &c)
{
    const auto id = session_user(c.req);
    const auto user = id ? store_.user_by_id(*id) : std::nullopt;
    if (!user) {
        c.json(403, 0, QStringLiteral("未登录"));
        return;
    }
    c.ok(QStringLiteral("获取成功"), user_json(*user));
}

void service_server::app_config(request_context &c)
{
    const QString base = base_url();
    const auto page_url = [&base](const char *name) -> QString {
        return base + QStringLiteral("/sandbox/page/") + QLatin1String(name);
    };
    const QJsonObject mobile {
        { QStringLiteral("max"), 100 },
        { QStringLiteral("min"), 100 },
        { QStringLiteral("down"), page_url("download") },
        { QStringLiteral("info"), QStringLiteral("沙盒版本") },
        { QStringLiteral("qq_chat"), page_url("support") },
    };
    const QJsonObject data {
        { QStringLiteral("website"), QString(base + QLatin1Char('/')) },
        { QStringLiteral("nav"), page_url("nav") },
        { QStringLiteral("problem"), page_url("problem") },
        { QStringLiteral("ticket"), page_url("ticket") },
        { QStringLiteral("repasswd"), page_url("repasswd") },
        { QStringLiteral("ad_time"), 5 },
        { QStringLiteral("share"), 0 },
        { QStringLiteral("notice"), 1 },
        { QStringLiteral("is_open_share_send"), false },
        { QStringLiteral("ad"),
          QJsonObject { { QStringLiteral("img"), page_url("ad") },
                        { QStringLiteral("link"), QString(base + QLatin1Char('/')) } } },
        { QStringLiteral("version"),
          QJsonObject { { QStringLiteral("ios"), mobile },
                        { QStringLiteral("android"), mobile },
                        { QStringLiteral("pc_qq_chat"), page_url("support") } } },
        { QStringLiteral("api"), QJsonArray { QString(base + QLatin1Char('/')) } },
    };
    c.ok(QStringLiteral("获取成功"), data);
}

void service_server::app_notice(request_context &c)
{
    const QString content
        = QStringLiteral("欢迎使用Tervan加速！本地沙盒服务中的线路、套餐和支付均为演示数据。");
    c.ok(QStringLiteral("获取成功"),
         QJsonObject {
             { QStringLiteral("id"), 1 },
             { QStringLiteral("date"), QStringLiteral("2026-12-01") },
             { QStringLiteral("content"), content },
             { QStringLiteral("markdown"), QString(QStringLiteral("## 公告\n\n") + content) },
         });
}

void service_server::app_shop(request_context &c)
{
    if (!require_session(c))
        return;
    QJsonArray items;
    for (const service_catalogue::plan &p : service_catalogue::plans()) {
        const QJsonObject content {
            { QStringLiteral("bandwidth"), QString::number(p.traffic_gb) },
            { QStringLiteral("expire"), QString::number(p.days) },
            { QStringLiteral("class_expire"), QString::number(p.days) },
            { QStringLiteral("speedlimit"), QString::number(p.speedlimit) },
            { QStringLiteral("content_extra"), p.content_extra },
            { QStringLiteral("fake_price"), service_catalogue::cents_text(p.fake_price_cents) },
            { QStringLiteral("info"), p.info },
        };
        items.append(QJsonObject {
            { QStringLiteral("id"), p.id },
            { QStringLiteral("name"), p.name },
            { QStringLiteral("price"), service_catalogue::cents_text(p.price_cents) },
            { QStringLiteral("type"), p.type },
            { QStringLiteral("auto_renew"), 0 },
            { QStringLiteral("auto_reset_bandwidth"), p.auto_reset_bandwidth },
            { QStringLiteral("status"), 1 },
            { QStringLiteral("tip"), p.tip },
            { QStringLiteral("is_top"), p.is_top },
            { QStringLiteral("can_num"), p.can_num },
            { QStringLiteral("sort"), p.sort },
            // The service sends the plan's details as JSON text inside the JSON.
            { QStringLiteral("content"),
              QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact)) },
        });
    }
    c.ok(QStringLiteral("获取成功"), items);
}

void service_server::discount_list(request_context &c)
{
    if (!require_session(c))
        return;
    QJsonArray list;
    for (const service_catalogue::coupon &d : service_catalogue::coupons()) {
        list.append(QJsonObject {
            { QStringLiteral("id"), d.id },
            { QStringLiteral("title"), d.title },
            { QStringLiteral("coupon_id"), d.id },
            { QStringLiteral("coupon_des"), d.description },
            { QStringLiteral("type"), d.type },
            { QStringLiteral("min_money"), d.min_money },
            { QStringLiteral("discount"), d.discount },
            { QStringLiteral("num"), 1 },
            { QStringLiteral("created_at"), QStringLiteral("2026-01-01 00:00:00") },
            { QStringLiteral("updated_at"), QStringLiteral("2026-01-01 00:00:00") },
            { QStringLiteral("sort"), d.sort },
            { QStringLiteral("is_close"), 0 },
            { QStringLiteral("time_expire"), d.time_expire },
            { QStringLiteral("is_expire"), d.expired ? 1 : 0 },
        });
    }
    c.ok(QStringLiteral("获取成功"), list);
}

void service_server::pay_method(request_context &c)
{
    if (!require_session(c))
        return;
    QJsonArray list;
    for (const service_catalogue::channel &ch : service_catalogue::channels()) {
        list.append(QJsonObject {
            { QStringLiteral("id"), ch.id },
            { QStringLiteral("pay_name"), ch.pay_name },
            { QStringLiteral("pay_server"), ch.pay_server },
            { QStringLiteral("pay_type"), ch.pay_type },
            { QStringLiteral("sort"), ch.sort },
        });
    }
    c.ok(QStringLiteral("获取成功"), list);
}

void service_server::buy(request_context &c)
{
    const auto user_id = require_session(c);
    if (!user_id)
        return;
    const auto shop_id = small_number(c.field("shop").trimmed());
    const service_catalogue::plan *plan = shop_id ? service_catalogue::find_plan(*shop_id) : nullptr;
    if (!plan) {
        c.refuse(shop_id ? QStringLiteral("商品不存在") : QStringLiteral("参数错误"));
        return;
    }
    const QString discount_text = c.field("discount_id").trimmed();
    const auto discount_id = discount_text.isEmpty() ? std::optional<int>(0) : small_number(discount_text);
    if (!discount_id) {
        c.refuse(QStringLiteral("参数错误"));
        return;
    }
    qint64 price = plan->price_cents;
    if (*discount_id != 0) {
        const service_catalogue::coupon *coupon = service_catalogue::find_coupon(*discount_id);
        if (!coupon) {
            c.refuse(QStringLiteral("优惠券不存在"));
            return;
        }
        if (coupon->expired) {
            c.refuse(QStringLiteral("优惠券已过期"));
            return;
        }
        const int saving = service_catalogue::coupon_saving_cents(*coupon, plan->price_cents);
        if (saving < 0) {
            c.refuse(QStringLiteral("未达到优惠券使用条件"));
            return;
        }
        price = qMax<qint64>(0, price - saving);
    }
    const QString pay_server = c.field("pay_server").trimmed();
    if (!service_catalogue::find_channel(pay_server)) {
        c.refuse(QStringLiteral("支付方式无效"));
        return;
    }
    order_record order;
    order.created_at = now_secs();
    order.tradeno = QDateTime::fromSecsSinceEpoch(order.created_at).toString(QStringLiteral("yyyyMMddhhmmss"))
        + random_digits(6);
    order.user_id = *user_id;
    order.shop_id = plan->id;
    order.discount_id = *discount_id;
    order.price_cents = price;
    order.pay_server = pay_server;
    if (!store_.create_order(order)) {
        c.refuse(QStringLiteral("服务器繁忙，请稍后再试"));
        return;
    }
    c.ok(QStringLiteral("下单成功"),
         QJsonObject {
             { QStringLiteral("tradeno"), order.tradeno },
             { QStringLiteral("userid"), order.user_id },
             { QStringLiteral("price"), service_catalogue::cents_text(price) },
             { QStringLiteral("shop_id"), plan->id },
             { QStringLiteral("notify_url"),
               QString(base_url() + QStringLiteral("/sandbox/notify/") + order.tradeno) },
             { QStringLiteral("pay_url"),
               QString(base_url() + QStringLiteral("/sandbox/pay/") + order.tradeno) },
         });
}

void service_server::pay_order_list(request_context &c)
{
    const auto user_id = require_session(c);
    if (!user_id)
        return;
    QJsonArray list;
    for (const order_record &o : store_.orders_of(*user_id)) {
        const service_catalogue::plan *plan = service_catalogue::find_plan(o.shop_id);
        const service_catalogue::coupon *coupon = service_catalogue::find_coupon(o.discount_id);
        list.append(QJsonObject {
            { QStringLiteral("userid"), o.user_id },
            { QStringLiteral("tradeno"), o.tradeno },
            { QStringLiteral("total"), service_catalogue::cents_text(o.price_cents) },
            { QStringLiteral("status"), o.status },
            { QStringLiteral("discount_data"),
              QJsonObject { { QStringLiteral("title"), coupon ? coupon->title : QString() },
                            { QStringLiteral("type"), coupon ? coupon->type : 0 } } },
            { QStringLiteral("datetime"), static_cast<double>(o.created_at) },
            { QStringLiteral("shop_name"), plan ? plan->name : QString() },
        });
    }
    c.ok(QStringLiteral("获取成功"), list);
}

void service_server::subscription(request_context &c, const QString &token, const QString &kind)
{
    const auto user = token.size() <= 64 ? store_.user_by_sub_token(token) : std::nullopt;
    if (!user || (kind != QLatin1String("ssr") && kind != QLatin1String("clash"))) {
        c.res.status = 404;
        return;
    }
    const QString line_password = user->sub_token.left(16);
    if (kind == QLatin1String("ssr")) {
        const qint64 left = user->transfer_enable - user->u - user->d;
        const QString status = QStringLiteral("剩余流量: %1 GB, 到期时间: %2")
                                   .arg(QString::number(static_cast<double>(left) / gib, 'f', 2),
                                        local_time_text(user->class_expire));
        c.res.set_content(subscription_text::ssr(line_password, status).toStdString(),
                          "text/plain; charset=utf-8");
    } else {
        c.res.set_content(subscription_text::clash_yaml(line_password, settings_.core).toStdString(),
                          "text/yaml; charset=utf-8");
    }
}

void service_server::outbox_page(request_context &c, bool as_json)
{
    const QVector<code_record> messages = store_.outbox(200);
    const qint64 now = now_secs();
    if (as_json) {
        QJsonArray list;
        for (const code_record &m : messages) {
            list.append(QJsonObject {
                { QStringLiteral("id"), static_cast<double>(m.id) },
                { QStringLiteral("kind"), m.kind },
                { QStringLiteral("to"), m.target },
                { QStringLiteral("type"), m.purpose },
                { QStringLiteral("code"), m.code },
                { QStringLiteral("sent_at"), local_time_text(m.created_at) },
                { QStringLiteral("expires_at"), local_time_text(m.expires_at) },
                { QStringLiteral("expired"), m.expires_at <= now },
                { QStringLiteral("used"), m.used },
            });
        }
        c.res.set_content(QJsonDocument(QJsonObject { { QStringLiteral("messages"), list } })
                              .toJson(QJsonDocument::Compact)
                              .toStdString(),
                          "application/json; charset=utf-8");
        return;
    }
    QString rows;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        const QString state = it->used ? QStringLiteral("已使用")
            : it->expires_at <= now    ? QStringLiteral("已过期")
                                       : QStringLiteral("有效");
        rows += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td><b>%5</b></td><td>%6</"
                               "td><td>%7</td></tr>")
                    .arg(html_escaped(local_time_text(it->created_at)),
                         it->kind == QLatin1String("sms") ? QStringLiteral("短信") : QStringLiteral("邮件"),
                         html_escaped(it->target), QString::number(it->purpose), html_escaped(it->code),
                         html_escaped(local_time_text(it->expires_at)), state);
    }
    c.html(200,
           page(QStringLiteral("Tervan加速 沙盒 收件箱"),
                QStringLiteral(
                    "<p>短信和邮件验证码不会真的发出，而是显示在这里（最新的在最上面）。</p>"
                    "<table><tr><th>发送时间</th><th>类型</th><th>收件人</th><th>用途</th><th>验证码</th>"
                    "<th>有效期至</th><th>状态</th></tr>")
                    + rows + QStringLiteral("</table>")));
}

void service_server::pay_page(request_context &c, const QString &tradeno, bool confirm)
{
    const auto order = tradeno.size() <= 64 ? store_.order(tradeno) : std::nullopt;
    if (!order) {
        c.html(404, page(QStringLiteral("订单不存在"), QStringLiteral("<p>找不到这个订单。</p>")));
        return;
    }
    const service_catalogue::plan *plan = service_catalogue::find_plan(order->shop_id);
    if (confirm) {
        if (order->status != 0 || !plan) {
            c.html(409, page(QStringLiteral("订单已支付"), QStringLiteral("<p>这个订单已经支付过了。</p>")));
            return;
        }
        if (!store_.pay_order(order->tradeno, plan->level, plan->days, plan->traffic_gb * gib, now_secs())) {
            c.html(409, page(QStringLiteral("订单已支付"), QStringLiteral("<p>这个订单已经支付过了。</p>")));
            return;
        }
        std::printf("[pay] order %s paid\n", order->tradeno.toUtf8().constData());
        std::fflush(stdout);
        c.html(200,
               page(QStringLiteral("支付成功"),
                    QStringLiteral("<p>订单 %1 已支付，会员和流量已到账。请回到客户端刷新。</p>")
                        .arg(html_escaped(order->tradeno))));
        return;
    }
    const QString channel_name = [&order]() {
        for (const service_catalogue::channel &ch : service_catalogue::channels())
            if (ch.pay_server == order->pay_server)
                return ch.pay_name;
        return order->pay_server;
    }();
    QString body
        = QStringLiteral("<table><tr><th>订单号</th><td>%1</td></tr><tr><th>商品</th><td>%2</td></tr>"
                         "<tr><th>金额</th><td>¥ %3</td></tr><tr><th>支付方式</th><td>%4</td></tr>"
                         "<tr><th>状态</th><td>%5</td></tr></table>")
              .arg(html_escaped(order->tradeno), html_escaped(plan ? plan->name : QString()),
                   service_catalogue::cents_text(order->price_cents), html_escaped(channel_name),
                   order->status == 0 ? QStringLiteral("待支付") : QStringLiteral("已支付"));
    if (order->status == 0) {
        body += QStringLiteral("<form method=\"post\" action=\"/sandbox/pay/%1/confirm\"><p>"
                               "<button type=\"submit\">确认支付（沙盒，不扣款）</button></p></form>")
                    .arg(html_escaped(order->tradeno));
    }
    c.html(200, page(QStringLiteral("Tervan加速 沙盒 支付"), body));
}

void service_server::info_page(request_context &c, const QString &name)
{
    static const QStringList known { QStringLiteral("home"),     QStringLiteral("nav"),
                                     QStringLiteral("problem"),  QStringLiteral("ticket"),
                                     QStringLiteral("repasswd"), QStringLiteral("support"),
                                     QStringLiteral("download"), QStringLiteral("ad") };
    if (!known.contains(name)) {
        c.html(404, page(QStringLiteral("页面不存在"), QString()));
        return;
    }
    c.html(200,
           page(QStringLiteral("Tervan加速 沙盒"),
                QStringLiteral("<p>这是本地沙盒服务的演示页面（%1）。</p><p><a "
                               "href=\"/sandbox/outbox\">验证码收件箱</a></p>")
                    .arg(html_escaped(name))));
}
