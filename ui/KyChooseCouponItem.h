#pragma once

#include "model/discount_item.h"
#include "model/shop_item.h"

#include <QWidget>

#include <memory>

namespace Ui {
class KyChooseCouponItem;
}

// One row of the coupon chooser: the coupon's title and value, and either the choice toggle or
// the reason it cannot be chosen for the plan.
class KyChooseCouponItem : public QWidget {
    Q_OBJECT
public:
    explicit KyChooseCouponItem(QWidget *parent = nullptr);
    ~KyChooseCouponItem() override;

    void set_coupon(std::shared_ptr<discount_item> coupon, std::shared_ptr<shop_item> plan);
    void set_chosen(bool chosen);

    std::shared_ptr<discount_item> coupon() const { return _coupon; }
    bool is_chosen() const { return _chosen; }

    // "8折" for a share of the price, "¥5.5" for an amount, empty for the no-coupon entry.
    static QString value_text(const discount_item &coupon);

private:
    std::unique_ptr<Ui::KyChooseCouponItem> ui;
    std::shared_ptr<discount_item> _coupon;
    std::shared_ptr<shop_item> _plan;
    bool _chosen = false;
};
