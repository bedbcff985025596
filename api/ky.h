#pragma once

#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <functional>

// The wire conventions every web API request shares: form-encoded parameters in key order, the
// login cookies, the JSON reply envelope and how failures fold into it.
namespace ky {

using param_map = QMap<QString, QString>;

// Adds a parameter unless the key is present already: the first value of a key wins.
void add_param(param_map &params, const QString &key, const QString &value);

// No reply may keep a page waiting forever; tests shorten this.
int transfer_timeout_ms();
void set_transfer_timeout_ms(int ms);

// The text after "网络错误: " when a request ran out of time.
QString timeout_text();

// The "param: " line for one parameter; values of password and code keys are masked.
QString param_line(const QString &key, const QString &value);

// The form body / query text: every key and value fully percent-encoded (so "+" stays "+").
QByteArray encode_params(const param_map &params);

namespace detail {
// Starts one request on the web API's one access manager. The handler gets the reply first; then
// the reply is released, so a long run of requests leaves nothing behind. A receiver that goes
// away before the answer is simply not called.
void send(QNetworkAccessManager::Operation operation, const QString &url, const param_map &params,
          QObject *receiver, std::function<void(QNetworkReply *)> handler);
} // namespace detail

template<typename Receiver>
void web_get(const QString &url, param_map params, Receiver *receiver,
             void (Receiver::*slot)(QNetworkReply *))
{
    detail::send(QNetworkAccessManager::GetOperation, url, params, receiver,
                 [receiver, slot](QNetworkReply *reply) { (receiver->*slot)(reply); });
}

template<typename Receiver>
void web_post(const QString &url, param_map params, Receiver *receiver,
              void (Receiver::*slot)(QNetworkReply *))
{
    detail::send(QNetworkAccessManager::PostOperation, url, params, receiver,
                 [receiver, slot](QNetworkReply *reply) { (receiver->*slot)(reply); });
}

// Requests sent and not yet answered (or timed out).
int requests_in_flight();

// The cookies the reply set (its "Set-Cookie" headers), completed with the reply's host and path
// where they name none.
QList<QNetworkCookie> reply_cookies(QNetworkReply *reply);

// The whole body; empty for a reply that was aborted.
QByteArray read_body(QNetworkReply *reply);

// Reads the whole body into doc, which holds an envelope afterwards in every case; true only for
// an envelope with code 1.
bool parse_reply_2_json(QNetworkReply *reply, QJsonDocument &doc);

// Code 0 with msg "未登录": the service no longer accepts the session.
bool is_err_not_login(const QJsonDocument &doc);

// The envelope's "msg" as text: the service's answer, or the transport's "网络错误: " text.
QString reply_msg(const QJsonDocument &doc);

} // namespace ky
