/*
 * Handles the purchase replies. Plan and coupon lists fill their app_data records and signal only
 * when init_data accepts them, passing whether the record was filled before. Purchase,
 * payment-channel and order replies always signal the envelope's outcome and msg. data_of reads
 * the envelope's data member.
 */
#include "api/shop_service.h"

#include "api/ky.h"
#include "model/app_data.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonValue data_of(const QJsonDocument &doc)
{
    return doc.object().value(QStringLiteral("data"));
}

QString compact(const QJsonDocument &doc)
{
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

} // namespace

shop_service *shop_service::instance()
{
    static shop_service service;
    return &service;
}

void shop_service::shop_webapi_reply(QNetworkReply *reply)
{
    QJsonDocument doc;
    if (!ky::parse_reply_2_json(reply, doc))
        return;
    shop &record = app_data::instance().shop_info;
    const bool was_init = record.is_init;
    // A data value that is not an array reads as an empty array here.
    if (record.init_data(data_of(doc).toArray())) {
        emit shop_updated(was_init);
        record.is_init = true;
    }
}

void shop_service::buy_webapi_reply(QNetworkReply *reply)
{
    QJsonDocument doc;
    const bool ok = ky::parse_reply_2_json(reply, doc);
    qDebug() << "buy_webapi_reply json: " << compact(doc);
    // set_order runs on failure too, with ok telling the order record the outcome.
    app_data::instance().shop_info.set_order(ok, data_of(doc).toObject());
    emit buy_finished(ok, ky::reply_msg(doc));
}

void shop_service::pay_channel_webapi_reply(QNetworkReply *reply)
{
    QJsonDocument doc;
    const bool ok = ky::parse_reply_2_json(reply, doc);
    qDebug() << "pay_channel_webapi_reply json: " << compact(doc);
    // Channels load only on success, but the signal follows either way.
    if (ok)
        app_data::instance().pay_channels.load_data(data_of(doc).toArray());
    emit pay_channel_updated(ok, ky::reply_msg(doc));
}

void shop_service::discount_webapi_reply(QNetworkReply *reply)
{
    QJsonDocument doc;
    if (!ky::parse_reply_2_json(reply, doc))
        return;
    discount &record = app_data::instance().discounts;
    const bool was_init = record.is_init;
    // is_init is set after the signal, so handlers that read the record still see its earlier
    // state.
    if (record.init_data(data_of(doc).toArray())) {
        emit discount_updated(was_init);
        record.is_init = true;
    }
}

void shop_service::pay_order_webapi_reply(QNetworkReply *reply)
{
    QJsonDocument doc;
    const bool ok = ky::parse_reply_2_json(reply, doc);
    qDebug() << "pay_order_webapi_reply json: " << compact(doc);
    if (ok)
        add_orders(app_data::instance().pay_orders, data_of(doc).toArray());
    emit pay_order_updated(ok, ky::reply_msg(doc));
}
