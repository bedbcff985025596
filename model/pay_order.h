#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>

// One of the user's payment orders.
struct pay_order {
    int userid = 0;
    QString total; // yuan as decimal text
    int status = 0;
    QString title; // from "discount_data"
    int type = 0; // from "discount_data"
    int datetime = 0;
    QString shop_name;
};

// Appends one order per element of the pay-order reply's "data" array.
void add_orders(QList<pay_order> &orders, const QJsonArray &json_data);
