#include "api/ky.h"

#include "api/account_service.h"
#include "base/log_masking.h"
#include "base/program_log.h"
#include "model/app_data.h"

#include <QDebug>
#include <QJsonObject>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QSet>
#include <QUrl>

#include <atomic>

namespace ky {

namespace {

std::atomic<int> timeout_ms { 30000 };

// Longest body excerpt written to the program log for a reply that is not an envelope.
constexpr int max_logged_body = 1024;

const QString category = QStringLiteral("Ky");

bool is_secret_key(const QString &key)
{
    static const QSet<QString> secret_keys { QStringLiteral("passwd"),    QStringLiteral("repasswd"),
                                             QStringLiteral("password"),  QStringLiteral("code"),
                                             QStringLiteral("phoneCode"), QStringLiteral("emailcode"),
                                             QStringLiteral("emailCode") };
    return secret_keys.contains(key);
}

// The one access manager of the web API. Cookies never pass through its store: the session's
// cookies go out only in the header set on each request, and a reply's new cookies are read from
// that reply (reply_cookies), so no request ever carries a cookie the session no longer holds.
QNetworkAccessManager &access_manager()
{
    static QNetworkAccessManager *const manager = new QNetworkAccessManager;
    return *manager;
}

int in_flight = 0;

QJsonDocument failure_envelope(const QString &error_text)
{
    QJsonObject envelope;
    envelope.insert(QStringLiteral("code"), 0);
    envelope.insert(QStringLiteral("msg"), QString(QStringLiteral("网络错误: ") + error_text));
    return QJsonDocument(envelope);
}

bool is_timeout(const QNetworkReply *reply)
{
    // A transfer time-out aborts the reply; nothing else in this client aborts a request.
    return reply->error() == QNetworkReply::OperationCanceledError
        || reply->error() == QNetworkReply::TimeoutError;
}

QString error_text(const QNetworkReply *reply)
{
    return is_timeout(reply) ? timeout_text() : reply->errorString();
}

} // namespace

void add_param(param_map &params, const QString &key, const QString &value)
{
    if (!params.contains(key))
        params.insert(key, value);
}

int transfer_timeout_ms()
{
    return timeout_ms.load();
}

void set_transfer_timeout_ms(int ms)
{
    timeout_ms.store(ms);
}

QString timeout_text()
{
    return QStringLiteral("请求超时");
}

QString param_line(const QString &key, const QString &value)
{
    return QStringLiteral("param: ") + key + QLatin1Char(' ')
        + (is_secret_key(key) ? QStringLiteral("******") : loggable_param_value(key, value));
}

QByteArray encode_params(const param_map &params)
{
    QByteArray encoded;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value());
    }
    return encoded;
}

namespace detail {

void send(QNetworkAccessManager::Operation operation, const QString &url, const param_map &params,
          QObject *receiver, std::function<void(QNetworkReply *)> handler)
{
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        write_console_line(param_line(it.key(), it.value()));
    const QByteArray query = encode_params(params);

    const bool is_get = operation == QNetworkAccessManager::GetOperation;
    QNetworkRequest request(
        QUrl::fromUserInput(is_get ? url + QLatin1Char('?') + QString::fromLatin1(query) : url));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(transfer_timeout_ms());
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    const QList<QNetworkCookie> cookies = app_data::instance().cookie.cookies();
    if (!cookies.isEmpty()) {
        request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
        if (is_get)
            qDebug() << "set cookie: " << cookie_summary(cookies);
    }

    QNetworkAccessManager &manager = access_manager();
    QNetworkReply *reply = is_get ? manager.get(request) : manager.post(request, query);
    ++in_flight;
    // Connected first, so the receiver has handled the reply before it is released below. A
    // receiver that is gone no longer gets it; the reply is released all the same.
    QObject::connect(reply, &QNetworkReply::finished, receiver,
                     [reply, handler = std::move(handler)] { handler(reply); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        --in_flight;
        reply->deleteLater();
    });
}

} // namespace detail

int requests_in_flight()
{
    return in_flight;
}

QList<QNetworkCookie> reply_cookies(QNetworkReply *reply)
{
    // A store of this reply alone applies the usual rules: host and path filled in, cookies for
    // another domain and expired ones dropped.
    QNetworkCookieJar jar;
    jar.setCookiesFromUrl(reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>(),
                          reply->url());
    return jar.cookiesForUrl(reply->url());
}

QByteArray read_body(QNetworkReply *reply)
{
    // An aborted reply (time-out) is closed already; reading it would only warn.
    return reply->isOpen() ? reply->readAll() : QByteArray();
}

bool parse_reply_2_json(QNetworkReply *reply, QJsonDocument &doc)
{
    const QByteArray body = read_body(reply);
    QJsonParseError parse_error {};
    doc = QJsonDocument::fromJson(body, &parse_error);
    // An array or scalar is no envelope either; treating it as one would read "code" from nothing.
    if (parse_error.error != QJsonParseError::NoError || !doc.isObject()) {
        write_log(LOG_INFO, category, QStringLiteral("url: ") + reply->url().toString());
        QString excerpt = QString::fromUtf8(body.left(max_logged_body));
        if (body.size() > max_logged_body)
            excerpt += QStringLiteral("… (%1 bytes)").arg(body.size());
        write_log(LOG_INFO, category, QStringLiteral("failed, reply data: ") + mask_personal_text(excerpt));
        doc = failure_envelope(error_text(reply));
        return false;
    }
    if (reply->error() != QNetworkReply::NoError) {
        if (reply->error() == QNetworkReply::ContentAccessDenied && is_err_not_login(doc)) {
            // The account service forwards the session's expiry signal; make sure it exists.
            account_service::instance();
            app_data::instance().cookie.notice_cookie_expired();
            return false;
        }
        write_log(LOG_INFO, category,
                  QStringLiteral("net work err, err no is: ") + QString::number(reply->error())
                      + QStringLiteral(", err string: ") + reply->errorString());
        doc = failure_envelope(error_text(reply));
        return false;
    }
    return doc.object().value(QStringLiteral("code")).toInt() == 1;
}

bool is_err_not_login(const QJsonDocument &doc)
{
    write_log(LOG_DEBUG, category,
              QStringLiteral("check cookie expire, json: ")
                  + QString::fromUtf8(doc.toJson(QJsonDocument::Compact)));
    const QJsonObject envelope = doc.object();
    return envelope.value(QStringLiteral("code")).toInt() == 0
        && envelope.value(QStringLiteral("msg")).toString() == QStringLiteral("未登录");
}

QString reply_msg(const QJsonDocument &doc)
{
    return doc.object().value(QStringLiteral("msg")).toString();
}

} // namespace ky
