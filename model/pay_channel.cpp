/*
 * Loads payment channels from a JSON array and looks up a channel's pay_server by its id.
 */
#include "model/pay_channel.h"

#include "base/json_reading.h"

#include <QDebug>
#include <QJsonObject>
#include <QJsonValue>

pay_channel::pay_channel(QObject *parent)
    : QObject(parent)
{
}

void pay_channel::load_data(const QJsonArray &json_data)
{
    qDebug() << " pay_channel::load_data enter";
    // Clearing first makes each load replace the list; is_init becomes true even for an empty
    // array.
    channels.clear();
    for (const QJsonValue &element : json_data) {
        qDebug() << " pay_channel::load_data iter";
        const QJsonObject object = element.toObject();
        pay_channel_item item;
        item.pay_name = json_reading::string(object, QStringLiteral("pay_name"));
        item.pay_server = json_reading::string(object, QStringLiteral("pay_server"));
        item.pay_type = json_reading::number(object, QStringLiteral("pay_type"));
        item.sort = json_reading::number(object, QStringLiteral("sort"));
        item.id = json_reading::number(object, QStringLiteral("id"));
        channels.append(item);
    }
    is_init = true;
}

QString pay_channel::server_of(int id) const
{
    // Linear scan; with duplicate ids the earliest channel wins, and an unknown id gives a null
    // QString.
    for (const pay_channel_item &item : channels) {
        if (item.id == id)
            return item.pay_server;
    }
    return QString();
}
