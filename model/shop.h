#pragma once

#include "model/shop_item.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// The plans on sale and the last order placed.
class shop : public QObject {
    Q_OBJECT
public:
    explicit shop(QObject *parent = nullptr);

    // Replaces the plans by the elements of the shop reply's "data" array.
    bool init_data(const QJsonArray &json_data);
    // Records the buy reply's order on success; resets the order on failure.
    void set_order(bool is_succ, const QJsonObject &json_data);

    static std::shared_ptr<shop_item> item_from_json(const QJsonObject &json_item);

    bool is_init = false;
    QList<std::shared_ptr<shop_item>> items;

    QString tradeno;
    int userid = 0;
    QString price;
    int shop_id = 0;
    QString notify_url;
    QString pay_url;
};
