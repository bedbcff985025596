/*
 * Handles sign-in, registration, password reset and verification codes over POST routes. Each
 * handler reads form fields and checks them in a fixed order, answering through refuse with a
 * message at the first failure. Success ends in start_session, which stores a session token and
 * sets it as an HttpOnly cookie. send_code writes verification codes to the store and prints them
 * to the console. take_code later checks them by kind, target and purpose: 1 for sign-up and phone
 * login, 3 for password reset. Phone login and registration create free-plan accounts through
 * free_account.
 */
#include "sandbox/service/password_hash.h"
#include "sandbox/service/service_context.h"
#include "sandbox/service/service_request.h"
#include "sandbox/service/service_routes.h"
#include "sandbox/service/service_store.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

#include <cstdio>
#include <httplib.h>

namespace auth_routes {

namespace {

constexpr qint64 gib = 1024LL * 1024 * 1024;
// This is the longest email valid_email accepts; longer strings fail before the regular expression
// runs.
constexpr int max_field_length = 254;

bool valid_email(const QString &email)
{
    // Requires a local part, an at sign, a domain with at least one dot, and a final label of two
    // or more letters. The expression is built once and shared across calls.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}$"));
    return email.size() <= max_field_length && re.match(email).hasMatch();
}

bool valid_phone(const QString &phone)
{
    // Eleven digits: a 1, then 3 to 9, then nine more, as in 13800000000.
    static const QRegularExpression re(QStringLiteral("^1[3-9][0-9]{9}$"));
    return re.match(phone).hasMatch();
}

// A new account on the free plan: level 1, seven days, 10 GiB of traffic.
user_record free_account()
{
    user_record fresh;
    fresh.vip_level = 1;
    fresh.created_at = service_context::now_secs();
    // 7 * 86400 = 604800 seconds after creation.
    fresh.class_expire = fresh.created_at + 7 * 86400;
    // 10 * 1024^3 = 10737418240 bytes.
    fresh.transfer_enable = 10 * gib;
    return fresh;
}

// False after refusing a new password that is too short or too long or not typed twice alike.
bool acceptable_password(service_request &c, const QString &password, const QString &repeated)
{
    // Length is counted in UTF-16 code units of the QString.
    if (password.size() < 6 || password.size() > 64) {
        c.refuse(QStringLiteral("密码长度需为6到64位"));
        return false;
    }
    if (password != repeated) {
        c.refuse(QStringLiteral("两次输入的密码不一致"));
        return false;
    }
    return true;
}

void start_session(service_context &ctx, service_request &c, int user_id, const QString &msg)
{
    const qint64 expires = service_context::now_secs() + ctx.settings.session_seconds;
    const QString token = ctx.store.create_session(user_id, expires);
    // An empty token means the store could not create the session; no cookie is set, and the
    // client is told to retry.
    if (token.isEmpty()) {
        c.refuse(QStringLiteral("服务器繁忙，请稍后再试"));
        return;
    }
    // The C locale keeps day and month names in English whatever the system locale is, giving the
    // GMT date form that a cookie's Expires attribute uses.
    const QString expires_text = QLocale::c().toString(QDateTime::fromSecsSinceEpoch(expires, Qt::UTC),
                                                       QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    const QString cookie = QLatin1String(service_context::session_cookie_name()) + QLatin1Char('=') + token
        + QStringLiteral("; Expires=") + expires_text + QStringLiteral("; Path=/; HttpOnly");
    c.res.set_header("Set-Cookie", cookie.toStdString());
    c.ok(msg, QJsonObject { { QStringLiteral("id"), user_id } });
}

void send_code(service_context &ctx, service_request &c, const QString &kind, const QString &target,
               int purpose)
{
    code_record code;
    code.kind = kind;
    code.target = target;
    code.purpose = purpose;
    // Six random digits, valid for code_seconds from now.
    code.code = random_digits(6);
    code.created_at = service_context::now_secs();
    code.expires_at = code.created_at + ctx.settings.code_seconds;
    ctx.store.add_code(code);
    // The sandbox has no SMS or mail gateway: its console and outbox page stand in for the user's inbox.
    std::printf("[outbox] %s to %s (type %d): code %s, valid until %s\n",
                kind == QLatin1String("sms") ? "SMS" : "E-mail", target.toUtf8().constData(), purpose,
                code.code.toUtf8().constData(),
                service_context::local_time_text(code.expires_at).toUtf8().constData());
    // Flushed at once so the code shows on the console even when stdout is buffered to a pipe or
    // file.
    std::fflush(stdout);
    c.ok(QStringLiteral("验证码已发送"));
}

void auth_login(service_context &ctx, service_request &c)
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
    const auto user = ctx.store.user_by_email(email);
    // Unregistered addresses get their own message, distinct from the one for a wrong password.
    if (!user) {
        c.refuse(QStringLiteral("邮箱未注册"));
        return;
    }
    // Passwords over 64 characters are refused without hashing, matching the limit that
    // acceptable_password sets.
    if (passwd.size() > 64 || !password_hash::verify(passwd, ctx.store.password_record(user->id))) {
        c.refuse(QStringLiteral("密码错误"));
        return;
    }
    start_session(ctx, c, user->id, QStringLiteral("登录成功"));
}

void phone_login(service_context &ctx, service_request &c)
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
    // Matched against an SMS code of purpose 1 for this same number, with the current time passed
    // for the expiry check.
    if (!ctx.store.take_code(QStringLiteral("sms"), phone, 1, code, service_context::now_secs())) {
        c.refuse(QStringLiteral("验证码错误"));
        return;
    }
    auto user = ctx.store.user_by_phone(phone);
    int id = user ? user->id : 0;
    if (!user) {
        // A phone number seen for the first time becomes a free account.
        user_record fresh = free_account();
        fresh.phone = phone;
        // The user name masks the middle digits: 13800000000 becomes 138****0000.
        fresh.user_name = phone.left(3) + QStringLiteral("****") + phone.right(4);
        // Phone accounts get an empty password record and no inviter; an id of 0 means the store
        // could not create the user.
        id = ctx.store.create_user(fresh, QByteArray(), 0);
        if (id == 0) {
            c.refuse(QStringLiteral("服务器繁忙，请稍后再试"));
            return;
        }
    }
    start_session(ctx, c, id, QStringLiteral("登录成功"));
}

void auth_register(service_context &ctx, service_request &c)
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
    if (ctx.store.user_by_email(email)) {
        c.refuse(QStringLiteral("邮箱已注册"));
        return;
    }
    if (!acceptable_password(c, passwd, repasswd))
        return;
    int invited_by = 0;
    if (!invite.isEmpty()) {
        // Codes longer than 32 characters count as invalid without a store lookup.
        const auto inviter = invite.size() <= 32 ? ctx.store.user_by_invite_code(invite) : std::nullopt;
        if (!inviter) {
            c.refuse(QStringLiteral("邀请码无效"));
            return;
        }
        invited_by = inviter->id;
    }
    // The email code is checked only after every other field passes, so a form with another error
    // never reaches take_code.
    if (emailcode.isEmpty()
        || !ctx.store.take_code(QStringLiteral("email"), email, 1, emailcode, service_context::now_secs())) {
        c.refuse(QStringLiteral("验证码错误"));
        return;
    }
    user_record fresh = free_account();
    fresh.email = email;
    fresh.user_name = email.section(QLatin1Char('@'), 0, 0);
    const int id = ctx.store.create_user(fresh, password_hash::make(passwd), invited_by);
    if (id == 0) {
        // A failed create is reported as the address already being taken.
        c.refuse(QStringLiteral("邮箱已注册"));
        return;
    }
    start_session(ctx, c, id, QStringLiteral("注册成功"));
}

void email_reset(service_context &ctx, service_request &c)
{
    const QString email = c.field("email").trimmed();
    const QString code = c.field("emailCode").trimmed();
    const QString password = c.field("password");
    const QString repasswd = c.field("repasswd");
    if (!valid_email(email)) {
        c.refuse(QStringLiteral("邮箱格式错误"));
        return;
    }
    const auto user = ctx.store.user_by_email(email);
    if (!user) {
        c.refuse(QStringLiteral("邮箱未注册"));
        return;
    }
    if (!acceptable_password(c, password, repasswd))
        return;
    // Purpose 3 ties this to codes that send_email_code sends for a registered address.
    if (code.isEmpty()
        || !ctx.store.take_code(QStringLiteral("email"), email, 3, code, service_context::now_secs())) {
        c.refuse(QStringLiteral("验证码错误"));
        return;
    }
    if (!ctx.store.set_password(user->id, password_hash::make(password))) {
        c.refuse(QStringLiteral("服务器繁忙，请稍后再试"));
        return;
    }
    // A successful reset also signs the user in.
    start_session(ctx, c, user->id, QStringLiteral("密码重置成功"));
}

void send_email_code(service_context &ctx, service_request &c)
{
    const QString email = c.field("email").trimmed();
    const QString type = c.field("type").trimmed();
    if (!valid_email(email)) {
        c.refuse(QStringLiteral("邮箱格式错误"));
        return;
    }
    // Only types 1 and 3 are accepted; type 1 requires an unregistered address and type 3 a
    // registered one.
    if (type != QLatin1String("1") && type != QLatin1String("3")) {
        c.refuse(QStringLiteral("参数错误"));
        return;
    }
    const bool registered = ctx.store.user_by_email(email).has_value();
    if (type == QLatin1String("1") && registered) {
        c.refuse(QStringLiteral("邮箱已注册"));
        return;
    }
    if (type == QLatin1String("3") && !registered) {
        c.refuse(QStringLiteral("邮箱未注册"));
        return;
    }
    // type.toInt() is 1 or 3 here, so it becomes the code's purpose.
    send_code(ctx, c, QStringLiteral("email"), email, type.toInt());
}

void send_sms(service_context &ctx, service_request &c)
{
    const QString phone = c.field("phone").trimmed();
    if (!valid_phone(phone)) {
        c.refuse(QStringLiteral("手机号码格式错误"));
        return;
    }
    // SMS codes are sent only for purpose 1, the one phone_login checks.
    if (c.field("type").trimmed() != QLatin1String("1")) {
        c.refuse(QStringLiteral("参数错误"));
        return;
    }
    send_code(ctx, c, QStringLiteral("sms"), phone, 1);
}

} // namespace

void add(httplib::Server &server, service_context &context)
{
    using service_routes::method;
    service_routes::add(server, "/auth/login", method::post, context, auth_login);
    service_routes::add(server, "/app/phoneLogin", method::post, context, phone_login);
    service_routes::add(server, "/auth/register", method::post, context, auth_register);
    service_routes::add(server, "/app/emailReset", method::post, context, email_reset);
    service_routes::add(server, "/app/sendEmailCode", method::post, context, send_email_code);
    service_routes::add(server, "/sendSms", method::post, context, send_sms);
}

} // namespace auth_routes
