#pragma once

#include <QNetworkReply>
#include <QObject>

// Downloads the user's two subscriptions: the SSR lines and the proxy core's configuration.
class vpn_service : public QObject {
    Q_OBJECT
public:
    static vpn_service *instance();

    void fetch_subscription();

signals:
    void router_line_updated(bool is_init);
    void cur_line_updated();
    void clash_cfg_updated();

public slots:
    void ssr_link_webapi_reply(QNetworkReply *reply);
    void clash_cfg_webapi_reply(QNetworkReply *reply);

private:
    vpn_service() = default;
    Q_DISABLE_COPY(vpn_service)
};
