#pragma once

#include <QNetworkReply>
#include <QObject>

// Downloads the user's two subscriptions: the SSR lines, handed to the line record, and the proxy
// core's configuration, handed on by a signal (this layer does not know the core).
class vpn_service : public QObject {
    Q_OBJECT
public:
    static vpn_service *instance();

    void fetch_subscription();

signals:
    void router_line_updated(bool is_init);
    void cur_line_updated();
    void clash_cfg_updated();
    // A non-empty proxy core configuration arrived. The application hands it to the core manager
    // and, when the manager takes it, calls clash_cfg_accepted().
    void clash_cfg_downloaded(const QByteArray &bytes);

public slots:
    void ssr_link_webapi_reply(QNetworkReply *reply);
    void clash_cfg_webapi_reply(QNetworkReply *reply);
    // Emits clash_cfg_updated().
    void clash_cfg_accepted();

private:
    vpn_service() = default;
    Q_DISABLE_COPY(vpn_service)
};
