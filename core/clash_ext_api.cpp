#include "core/clash_ext_api.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// Indented JSON with the one key: "{\n    \"key\": \"value\"\n}\n".
QByteArray one_key_body(const QString &key, const QString &value)
{
    return QJsonDocument(QJsonObject { { key, value } }).toJson(QJsonDocument::Indented);
}

} // namespace

clash_ext_api::clash_ext_api(QObject *parent)
    : QObject(parent)
{
    access.setParent(this);
    // The controller is on loopback; a system or environment proxy must never stand in between.
    access.setProxy(QNetworkProxy::NoProxy);
}

QUrl clash_ext_api::url_of(const QString &controller_address, const QString &path)
{
    QString address = controller_address;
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

QNetworkRequest clash_ext_api::make_request(const QUrl &target, const char *content_type) const
{
    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(content_type));
    request.setTransferTimeout(timeout_ms);
    if (!secret.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + secret.toUtf8());
    return request;
}

QNetworkReply *clash_ext_api::configs()
{
    const QUrl target = url(QStringLiteral("/configs"));
    qDebug() << "clash_ext_api::configs url: " << target.toString();
    return access.get(make_request(target, "application/x-www-form-urlencoded"));
}

QNetworkReply *clash_ext_api::proxies(const QString &name)
{
    const QUrl target = url(QStringLiteral("/proxies/") + name);
    qDebug() << "clash_ext_api::proxies url: " << target.toString();
    return access.get(make_request(target, "application/x-www-form-urlencoded"));
}

QNetworkReply *clash_ext_api::proxy_switch(const QString &group, const QString &name)
{
    const QUrl target = url(QStringLiteral("/proxies/") + group);
    qDebug() << "clash_ext_api::proxy_switch url: " << target.toString();
    QNetworkRequest request = make_request(target, "application/raw");
    // Lets the reply slot tell which name failed; stays in the client, never sent.
    request.setAttribute(QNetworkRequest::User, name);
    return access.put(request, one_key_body(QStringLiteral("name"), name));
}

QNetworkReply *clash_ext_api::mode_switch(const QString &mode)
{
    const QUrl target = url(QStringLiteral("/configs"));
    qDebug() << "clash_ext_api::proxy_switch url: " << target.toString();
    return access.sendCustomRequest(make_request(target, "application/raw"), QByteArrayLiteral("PATCH"),
                                    one_key_body(QStringLiteral("mode"), mode));
}

QByteArray clash_ext_api::request_bytes(const QString &path) const
{
    const QUrl target = url(path);
    QByteArray bytes = "GET " + target.path(QUrl::FullyEncoded).toLatin1()
        + " HTTP/1.1\r\nHost: " + target.authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    if (!secret.isEmpty())
        bytes += "Authorization: Bearer " + secret.toUtf8() + "\r\n";
    return bytes + "Connection: close\r\n\r\n";
}

QNetworkReply *clash_ext_api::version()
{
    return access.get(make_request(url(QStringLiteral("/version")), "application/x-www-form-urlencoded"));
}
