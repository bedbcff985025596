#include "core/controller_endpoint.h"

#include "core/clash_ext_api.h"
#include "core/clash_manager.h"

#include <QUrlQuery>

#include <yaml-cpp/yaml.h>

namespace {

QString secret_of_file(const QString &path)
{
    try {
        const YAML::Node root = YAML::LoadFile(path.toStdString());
        const YAML::Node secret = root.IsMap() ? root["secret"] : YAML::Node();
        if (secret && secret.IsScalar())
            return QString::fromStdString(secret.as<std::string>());
    } catch (const YAML::Exception &) {
        // No file or no mapping: the controller then wants no secret either.
    }
    return {};
}

} // namespace

controller_endpoint controller_endpoint::of_core()
{
    clash_manager *manager = clash_manager::instance();
    return { manager->controller_addr(), secret_of_file(manager->config_file()) };
}

QNetworkRequest controller_endpoint::request(const QString &path,
                                             const QList<QPair<QString, QString>> &query) const
{
    // The address rules (wildcard hosts, missing host) are the controller client's.
    clash_ext_api naming;
    naming.set_controller(address);
    QUrl url = naming.url(QString());
    url.setPath(path, QUrl::TolerantMode);
    if (!query.isEmpty()) {
        QUrlQuery items;
        for (const auto &item : query)
            items.addQueryItem(item.first, QString::fromLatin1(QUrl::toPercentEncoding(item.second)));
        url.setQuery(items);
    }
    QNetworkRequest req(url);
    if (!secret.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + secret.toUtf8());
    return req;
}
