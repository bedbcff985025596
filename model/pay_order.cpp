/*
 * Turns each element of a JSON array into a pay_order and appends it, keeping any orders already
 * in the list.
 */
#include "model/pay_order.h"

#include "base/json_reading.h"

#include <QJsonObject>
#include <QJsonValue>

void add_orders(QList<pay_order> &orders, const QJsonArray &json_data)
{
    for (const QJsonValue &element : json_data) {
        const QJsonObject object = element.toObject();
        // title and type come from the nested discount_data; when it is absent or not an object,
        // toObject() gives an empty one, and a non-object element still appends an order.
        const QJsonObject discount_data = object.value(QStringLiteral("discount_data")).toObject();
        pay_order order;
        order.userid = json_reading::number(object, QStringLiteral("userid"));
        order.total = json_reading::string(object, QStringLiteral("total"));
        order.status = json_reading::number(object, QStringLiteral("status"));
        order.title = json_reading::string(discount_data, QStringLiteral("title"));
        order.type = json_reading::number(discount_data, QStringLiteral("type"));
        order.datetime = json_reading::number(object, QStringLiteral("datetime"));
        order.shop_name = json_reading::string(object, QStringLiteral("shop_name"));
        orders.append(order);
    }
}
