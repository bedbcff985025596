/*
 * Builds HTTP requests for the core's controller: of_core() takes the address and secret from the
 * core manager, and request() turns a path and optional query into a URL on that address, adding a
 * bearer token when there is a secret.
 */
#include "core/controller_endpoint.h"

#include "core/clash_ext_api.h"
#include "core/clash_manager.h"

#include <QUrlQuery>

controller_endpoint controller_endpoint::of_core()
{
    clash_manager *manager = clash_manager::instance();
    return { manager->controller_addr(), manager->controller_secret() };
}

QNetworkRequest controller_endpoint::request(const QString &path,
                                             const QList<QPair<QString, QString>> &query) const
{
    // The address rules (wildcard hosts, missing host) are the controller client's.
    QUrl url = clash_ext_api::url_of(address, QString());
    // Tolerant mode keeps the caller's percent escapes in the path, so an encoded "/" inside a
    // line's name does not split it.
    url.setPath(path, QUrl::TolerantMode);
    if (!query.isEmpty()) {
        QUrlQuery items;
        for (const auto &item : query)
            items.addQueryItem(item.first, QString::fromLatin1(QUrl::toPercentEncoding(item.second)));
        url.setQuery(items);
    }
    QNetworkRequest req(url);
    // With no secret, no Authorization header is sent at all.
    if (!secret.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + secret.toUtf8());
    return req;
}
