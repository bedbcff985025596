#pragma once

#include "model/discount_item.h"
#include "model/shop_item.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>

#include <memory>

// The user's coupons and the rules that match them to plans.
class discount : public QObject {
    Q_OBJECT
public:
    using item_ptr = std::shared_ptr<discount_item>;
    using plan_ptr = std::shared_ptr<shop_item>;

    explicit discount(QObject *parent = nullptr);

    // Replaces the coupons by the elements of the discount reply's "data" array.
    bool init_data(const QJsonArray &json_data);

    static item_ptr item_from_json(const QJsonObject &json_item);

    // Whether the coupon may be used for the plan at all.
    static bool usable_for(const plan_ptr &plan, const item_ptr &coupon);
    // Yuan saved on the plan; -1 when the coupon does not apply.
    static float saving(const plan_ptr &plan, const item_ptr &coupon);
    // The coupon saving the most on the plan (the earliest on ties); null when none saves anything.
    item_ptr best_for(const plan_ptr &plan) const;

    // A money amount in cents, the way prices are compared: whole part of value * 100 + 0.5.
    static qint64 cents(double yuan);
    // The leading decimal number of a text, 0 when there is none.
    static double leading_number(const QString &text);

    bool is_init = false;
    QList<item_ptr> coupons;
};
