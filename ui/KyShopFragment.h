#pragma once

#include "model/discount_item.h"
#include "model/shop_item.h"

#include <QList>
#include <QWidget>

#include <memory>

class KyChooseCouponView;
class KyShopItem;
class QGridLayout;

namespace Ui {
class KyShopFragment;
}

// The shop page: plan tiles in a senior and a normal group, the price panel of the selected plan
// with its coupon, and the buy that ends in the browser's payment page.
class KyShopFragment : public QWidget {
    Q_OBJECT
public:
    explicit KyShopFragment(QWidget *parent = nullptr);
    ~KyShopFragment() override;

    void select_plan(KyShopItem *item);
    void update_price_panel();

    KyShopItem *selected_tile() const { return selected_item; }
    std::shared_ptr<discount_item> chosen() const { return chosen_coupon; }

    // Money as the panel shows it: at most six significant digits, no trailing zeros.
    static QString amount_text(double yuan);

public slots:
    void on_shop_data_updated();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void on_tile_clicked(KyShopItem *item);
    void forget_selection();
    void open_coupon_chooser();
    void on_coupon_chosen(std::shared_ptr<discount_item> coupon);
    void open_pay_way_dialog();
    void on_pay_channel_chosen(int channel_id);
    void on_buy_finished(bool is_succ, const QString &err_msg);
    static void place_tiles(QGridLayout *grid, const QList<KyShopItem *> &group);

    std::unique_ptr<Ui::KyShopFragment> ui;
    KyShopItem *selected_item = nullptr;
    std::shared_ptr<shop_item> selected_plan;
    std::shared_ptr<discount_item> chosen_coupon;
    KyChooseCouponView *coupon_view = nullptr;
    // Every tile of the last rebuild, placed or not, so the next rebuild deletes them all.
    QList<KyShopItem *> tiles;
    // A buy request is out: no second order until its answer arrives.
    bool buy_pending = false;
};
