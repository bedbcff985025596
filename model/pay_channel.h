#pragma once

#include "model/pay_channel_item.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>

// The payment channels offered for an order.
class pay_channel : public QObject {
    Q_OBJECT
public:
    explicit pay_channel(QObject *parent = nullptr);

    // Replaces the channels by the elements of the pay-channel reply's "data" array.
    void load_data(const QJsonArray &json_data);
    // The pay_server of the first channel with that id; empty when there is none.
    QString server_of(int id) const;

    bool is_init = false;
    QList<pay_channel_item> channels;
};
