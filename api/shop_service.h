/*
 * Singleton receiver of api_service's purchase requests. Signals that take is_init tell whether
 * the record had been filled before; the others carry the envelope's success and msg.
 */
#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>

// The purchase side of the web API: plans, coupons, payment channels, orders.
class shop_service : public QObject {
    Q_OBJECT
public:
    static shop_service *instance();

signals:
    void shop_updated(bool is_init);
    // err_msg is the envelope's msg, on success as well as on failure.
    void buy_finished(bool is_succ, QString err_msg);
    void pay_channel_updated(bool is_succ, QString err_msg);
    void discount_updated(bool is_init);
    void pay_order_updated(bool is_succ, QString err_msg);

public slots:
    void shop_webapi_reply(QNetworkReply *reply);
    void buy_webapi_reply(QNetworkReply *reply);
    void pay_channel_webapi_reply(QNetworkReply *reply);
    void discount_webapi_reply(QNetworkReply *reply);
    void pay_order_webapi_reply(QNetworkReply *reply);

private:
    shop_service() = default;
    Q_DISABLE_COPY(shop_service)
};
