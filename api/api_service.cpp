/*
 * Builds and sends each web API request. endpoint appends a path to the configured base URL, the
 * parameters go into a ky::param_map, and ky::web_get or web_post routes the reply to a slot of
 * one of the singleton services. The requests that log in, register or reset a password clear the
 * session's cookies first; the others go out with whatever session is held. Every function returns
 * before its reply arrives.
 */
#include "api/api_service.h"

#include "api/account_service.h"
#include "api/config_service.h"
#include "api/ky.h"
#include "api/notice_service.h"
#include "api/shop_service.h"
#include "model/app_data.h"

#include <QDebug>

namespace api_service {

namespace {

// The base URL is read at every call, so a new configuration applies to the next request.
QString endpoint(const char *path)
{
    // Plain concatenation: the base URL's own trailing slash stays in front of the path.
    return app_data::instance().config.api_url() + QLatin1String(path);
}

login_cookie &session()
{
    return app_data::instance().cookie;
}

} // namespace

void email_login(const QString &email, const QString &passwd)
{
    // Cleared before sending because ky reads the session's cookies while it builds the request;
    // clearing afterwards would still send the old session.
    session().clear_cookies();
    ky::param_map params;
    ky::add_param(params, QStringLiteral("email"), email);
    ky::add_param(params, QStringLiteral("passwd"), passwd);
    // Sent as a key with an empty value, which encodes as "code=" in the body.
    ky::add_param(params, QStringLiteral("code"), QString());
    ky::web_post(endpoint("/auth/login"), params, account_service::instance(),
                 &account_service::user_login_webapi_reply);
}

void phone_login(const QString &phone, const QString &phoneCode, const QString &device, const QString &type)
{
    session().clear_cookies();
    ky::param_map params;
    ky::add_param(params, QStringLiteral("phone"), phone);
    ky::add_param(params, QStringLiteral("phoneCode"), phoneCode);
    ky::add_param(params, QStringLiteral("device"), device);
    ky::add_param(params, QStringLiteral("type"), type);
    ky::web_post(endpoint("/app/phoneLogin"), params, account_service::instance(),
                 &account_service::user_login_webapi_reply);
}

void email_register(const QString &email, const QString &emailcode, const QString &passwd,
                    const QString &code)
{
    session().clear_cookies();
    ky::param_map params;
    ky::add_param(params, QStringLiteral("email"), email);
    ky::add_param(params, QStringLiteral("emailcode"), emailcode);
    ky::add_param(params, QStringLiteral("passwd"), passwd);
    // repasswd repeats passwd, so the confirmation always matches.
    ky::add_param(params, QStringLiteral("repasswd"), passwd);
    ky::add_param(params, QStringLiteral("code"), code);
    ky::web_post(endpoint("/auth/register"), params, account_service::instance(),
                 &account_service::email_reg_webapi_reply);
}

void email_reset(const QString &email, const QString &emailCode, const QString &password)
{
    session().clear_cookies();
    ky::param_map params;
    ky::add_param(params, QStringLiteral("email"), email);
    ky::add_param(params, QStringLiteral("emailCode"), emailCode);
    ky::add_param(params, QStringLiteral("type"), QStringLiteral("3"));
    ky::add_param(params, QStringLiteral("password"), password);
    ky::add_param(params, QStringLiteral("repasswd"), password);
    // A reset answer goes to the registration slot, so a reset reply that sets cookies is handled
    // as a login.
    ky::web_post(endpoint("/app/emailReset"), params, account_service::instance(),
                 &account_service::email_reg_webapi_reply);
}

// No cookie clearing here: the code request goes out with the current session, if there is one.
void send_email_code(const QString &email, const QString &type)
{
    ky::param_map params;
    ky::add_param(params, QStringLiteral("email"), email);
    ky::add_param(params, QStringLiteral("type"), type);
    ky::web_post(endpoint("/app/sendEmailCode"), params, account_service::instance(),
                 &account_service::send_email_code_webapi_reply);
}

void send_sms(const QString &phone, const QString &type)
{
    ky::param_map params;
    ky::add_param(params, QStringLiteral("phone"), phone);
    ky::add_param(params, QStringLiteral("type"), type);
    ky::web_post(endpoint("/sendSms"), params, account_service::instance(),
                 &account_service::send_sms_webapi_reply);
}

// Both branches call the same endpoint. with_sub only picks the slot, and with it whether the
// subscription download follows.
void user_info(bool with_sub)
{
    qDebug() << " api_service::user_info enter";
    if (with_sub)
        ky::web_get(endpoint("/app/userInfo"), {}, account_service::instance(),
                    &account_service::user_data_webapi_reply);
    else
        ky::web_get(endpoint("/app/userInfo"), {}, account_service::instance(),
                    &account_service::user_data_webapi_reply_no_sub);
}

// With no parameters, ky::detail::send still appends "?" to a GET URL, followed by an empty query.
void get_config()
{
    ky::web_get(endpoint("/app/config"), {}, config_service::instance(),
                &config_service::get_config_webapi_reply);
}

void get_notice()
{
    ky::web_get(endpoint("/app/notice"), {}, notice_service::instance(),
                &notice_service::get_notice_webapi_reply);
}

void get_shop()
{
    ky::web_get(endpoint("/app/shop"), {}, shop_service::instance(), &shop_service::shop_webapi_reply);
}

void get_discount()
{
    ky::param_map params;
    ky::add_param(params, QStringLiteral("type"), QStringLiteral("1"));
    ky::web_get(endpoint("/app/discountList"), params, shop_service::instance(),
                &shop_service::discount_webapi_reply);
}

void get_pay_channel()
{
    ky::param_map params;
    ky::add_param(params, QStringLiteral("type"), QStringLiteral("3"));
    ky::web_get(endpoint("/app/getPayMethod"), params, shop_service::instance(),
                &shop_service::pay_channel_webapi_reply);
}

// The ids are sent as decimal text, and a QMap encodes its keys in order. So shop 12, coupon 5 and
// channel "x" give the body "discount_id=5&pay_server=x&shop=12".
void buy(int shop_id, int discount_id, const QString &pay_server)
{
    ky::param_map params;
    ky::add_param(params, QStringLiteral("shop"), QString::number(shop_id));
    ky::add_param(params, QStringLiteral("discount_id"), QString::number(discount_id));
    ky::add_param(params, QStringLiteral("pay_server"), pay_server);
    ky::web_post(endpoint("/app/buy"), params, shop_service::instance(), &shop_service::buy_webapi_reply);
}

void get_pay_order()
{
    ky::web_get(endpoint("/app/payOrder"), {}, shop_service::instance(),
                &shop_service::pay_order_webapi_reply);
}

} // namespace api_service
