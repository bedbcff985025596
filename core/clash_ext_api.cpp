#include "core/clash_ext_api.h"

#include "core/clash_manager.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace clash_ext_api {

namespace {

using reply_slot = void (clash_manager::*)(QNetworkReply *);

// The controller address is a user-typed "host:port" without scheme; it becomes a plain-HTTP URL.
QUrl controller_url(const QString &path)
{
    QString address = clash_manager::instance()->controller_addr();
    // ":9090", "0.0.0.0:9090" and "[::]:9090" make the core listen on every interface; the client
    // reaches it on loopback. As typed input ":9090" would become a file URL, and Windows refuses
    // to connect to a wildcard address.
    for (const QLatin1String wildcard : { QLatin1String("0.0.0.0:"), QLatin1String("[::]:") }) {
        if (address.startsWith(wildcard))
            address.remove(0, wildcard.size() - 1);
    }
    if (address.startsWith(QLatin1Char(':')))
        address.prepend(QStringLiteral("127.0.0.1"));
    return QUrl::fromUserInput(address + path);
}

// One access manager per request, released once the reply slot has run: the release is connected
// after the slot, so it runs after it, and the reply goes with its parent.
QNetworkAccessManager *request_manager(reply_slot slot)
{
    clash_manager *manager = clash_manager::instance();
    auto *access = new QNetworkAccessManager(manager);
    // The controller is on loopback; a system or environment proxy must never stand in between.
    access->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(access, &QNetworkAccessManager::finished, manager, slot);
    QObject::connect(access, &QNetworkAccessManager::finished, access,
                     [access](QNetworkReply *) { access->deleteLater(); });
    return access;
}

QNetworkRequest make_request(const QUrl &url, const char *content_type)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(content_type));
    return request;
}

// Indented JSON with the one key: "{\n    \"key\": \"value\"\n}\n".
QByteArray one_key_body(const QString &key, const QString &value)
{
    return QJsonDocument(QJsonObject { { key, value } }).toJson(QJsonDocument::Indented);
}

} // namespace

void configs()
{
    const QUrl url = controller_url(QStringLiteral("/configs"));
    qDebug() << "clash_ext_api::configs url: " << url.toString();
    request_manager(&clash_manager::configs_reply)
        ->get(make_request(url, "application/x-www-form-urlencoded"));
}

void proxies(const QString &name)
{
    const QUrl url = controller_url(QStringLiteral("/proxies/") + name);
    qDebug() << "clash_ext_api::proxies url: " << url.toString();
    request_manager(&clash_manager::proxies_one_reply)
        ->get(make_request(url, "application/x-www-form-urlencoded"));
}

void proxy_switch(const QString &group, const QString &name)
{
    const QUrl url = controller_url(QStringLiteral("/proxies/") + group);
    qDebug() << "clash_ext_api::proxy_switch url: " << url.toString();
    QNetworkRequest request = make_request(url, "application/raw");
    // Lets the reply slot tell which name failed; stays in the client, never sent.
    request.setAttribute(QNetworkRequest::User, name);
    request_manager(&clash_manager::proxy_switch_reply)
        ->put(request, one_key_body(QStringLiteral("name"), name));
}

void mode_switch(const QString &mode)
{
    const QUrl url = controller_url(QStringLiteral("/configs"));
    qDebug() << "clash_ext_api::proxy_switch url: " << url.toString();
    request_manager(&clash_manager::mode_switch_reply)
        ->sendCustomRequest(make_request(url, "application/raw"), QByteArrayLiteral("PATCH"),
                            one_key_body(QStringLiteral("mode"), mode));
}

} // namespace clash_ext_api
