/*
 * Singleton receiver for get_config's reply. config_updated follows a stored configuration, and
 * config_failed carries the failing envelope's code and msg.
 */
#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>

// Fetches the service's application configuration into ky_config.
class config_service : public QObject {
    Q_OBJECT
public:
    static config_service *instance();

signals:
    void config_updated();
    void config_failed(int code, QString msg);

public slots:
    void get_config_webapi_reply(QNetworkReply *reply);

private:
    config_service() = default;
    Q_DISABLE_COPY(config_service)
};
