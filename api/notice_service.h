/*
 * Singleton receiver of get_notice's reply; ky_notice_updated fires only after the notice record
 * has been rewritten.
 */
#pragma once

#include <QNetworkReply>
#include <QObject>

// Fetches the service's current notice into notice_info.
class notice_service : public QObject {
    Q_OBJECT
public:
    static notice_service *instance();

signals:
    void ky_notice_updated();

public slots:
    void get_notice_webapi_reply(QNetworkReply *reply);

private:
    notice_service() = default;
    Q_DISABLE_COPY(notice_service)
};
