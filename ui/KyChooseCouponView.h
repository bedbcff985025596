#pragma once

#include "model/discount_item.h"
#include "model/shop_item.h"

#include <QMetaType>
#include <QWidget>

#include <memory>

class KyChooseCouponItem;
class QListWidgetItem;

namespace Ui {
class KyChooseCouponView;
}

// The coupon chooser of the shop page: the user's coupons for one plan, the applicable ones first
// (largest saving first), then "不使用优惠", then the ones that cannot be used.
class KyChooseCouponView : public QWidget {
    Q_OBJECT
public:
    explicit KyChooseCouponView(QWidget *parent = nullptr);
    ~KyChooseCouponView() override;

    void show_for_plan(std::shared_ptr<shop_item> plan);

    // The "不使用优惠" entry: buying without a coupon, so its coupon_id is 0.
    static std::shared_ptr<discount_item> make_no_coupon();
    static bool is_no_coupon(const discount_item &coupon);

    std::shared_ptr<shop_item> plan() const { return _plan; }

signals:
    void choosed_coupon_changed(std::shared_ptr<discount_item> discount_data);

private:
    void on_row_clicked(QListWidgetItem *row);

    std::unique_ptr<Ui::KyChooseCouponView> ui;
    std::shared_ptr<shop_item> _plan;
    KyChooseCouponItem *chosen_row = nullptr;
};

Q_DECLARE_METATYPE(std::shared_ptr<discount_item>)
