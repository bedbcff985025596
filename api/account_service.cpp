/*
 * Turns the web API's account replies into signals and shared state. Each slot parses its reply
 * with ky::parse_reply_2_json. A login or registration whose reply sets cookies stores them in
 * app_data's session, saves them and then requests the user's data with the subscription.
 * User-data replies fill app_data's user record and may start vpn_service's subscription download.
 * The constructor forwards the session's expiry signal as user_login_cookie_expired.
 */
#include "api/account_service.h"

#include "api/api_service.h"
#include "api/ky.h"
#include "api/vpn_service.h"
#include "model/app_data.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>

namespace {

// Login and registration replies are described by code and message only: their bodies may
// carry session tokens.
QString envelope_summary(const QJsonDocument &doc)
{
    const QJsonObject envelope = doc.object();
    return QStringLiteral("code %1, msg %2")
        .arg(envelope.value(QStringLiteral("code")).toInt())
        .arg(envelope.value(QStringLiteral("msg")).toString());
}

} // namespace

// Created on the first call. ky::parse_reply_2_json calls this before it announces an expired
// session, so the forwarding connection is already in place.
account_service *account_service::instance()
{
    static account_service service;
    return &service;
}

account_service::account_service()
{
    connect(&app_data::instance().cookie, &login_cookie::session_expired, this,
            &account_service::user_login_cookie_expired);
}

// Returns false when the reply set no cookie; the callers then neither save accounts nor fetch the
// user's data.
bool account_service::take_login_cookies(QNetworkReply *reply)
{
    if (!reply->hasRawHeader("Set-Cookie"))
        return false;
    login_cookie &session = app_data::instance().cookie;
    session.set_cookies(ky::reply_cookies(reply));
    session.save_cookie();
    return true;
}

void account_service::user_login_webapi_reply(QNetworkReply *reply)
{
    QJsonDocument doc;
    const bool ok = ky::parse_reply_2_json(reply, doc);
    qDebug() << "user_login_webapi_reply json: " << envelope_summary(doc);
    // Cookies are stored first because ky reads the session's cookies when it builds a request, so
    // the user_info call carries the new session.
    if (ok && take_login_cookies(reply)) {
        app_data::instance().cookie.save_accounts();
        api_service::user_info(true);
    }
    reply->deleteLater();
    emit user_login_finished(ok, ky::reply_msg(doc));
}

void account_service::send_sms_webapi_reply(QNetworkReply *reply)
{
    QJsonDocument doc;
    const bool ok = ky::parse_reply_2_json(reply, doc);
    emit send_sms_finished(ok, ky::reply_msg(doc));
}

void account_service::send_email_code_webapi_reply(QNetworkReply *reply)
{
    QJsonDocument doc;
    const bool ok = ky::parse_reply_2_json(reply, doc);
    emit send_email_code_finished(ok, ky::reply_msg(doc));
}

void account_service::email_reg_webapi_reply(QNetworkReply *reply)
{
    QJsonDocument doc;
    const bool ok = ky::parse_reply_2_json(reply, doc);
    qDebug() << "email_reg_webapi_reply json: " << envelope_summary(doc);
    // Registration and email reset share this slot. When cookies arrive, they count as a login
    // too, and that is reported before email_reg_finished.
    if (ok && take_login_cookies(reply)) {
        emit user_login_finished(true, QStringLiteral("succ"));
        api_service::user_info(true);
    }
    emit email_reg_finished(ok, ky::reply_msg(doc));
}

void account_service::user_data_webapi_reply(QNetworkReply *reply)
{
    handle_user_data(reply, true);
}

void account_service::user_data_webapi_reply_no_sub(QNetworkReply *reply)
{
    handle_user_data(reply, false);
}

void account_service::handle_user_data(QNetworkReply *reply, bool with_sub)
{
    QJsonDocument doc;
    if (!ky::parse_reply_2_json(reply, doc))
        return;
    user_data &user = app_data::instance().user;
    const bool was_init = user.is_init;
    // was_init was read before this update, so the first successful fill signals false and later
    // fills signal true.
    if (user.init_data(doc.object().value(QStringLiteral("data")).toObject())) {
        emit user_data_updated(was_init);
        user.is_init = true;
    }
    // The subscription is fetched whenever the envelope succeeded, even when init_data rejected
    // the data.
    if (with_sub)
        vpn_service::instance()->fetch_subscription();
}
