#pragma once

#include "model/shop_item.h"

#include <QWidget>

#include <memory>

namespace Ui {
class KyShopItem;
}

// One plan tile of the shop page: name, days, price per day, description and prices. A press
// anywhere on the tile reports it through clicked().
class KyShopItem : public QWidget {
    Q_OBJECT
public:
    explicit KyShopItem(QWidget *parent = nullptr);
    ~KyShopItem() override;

    void set_plan(std::shared_ptr<shop_item> plan);
    void set_selected(bool selected);

    std::shared_ptr<shop_item> plan() const { return _plan; }
    int plan_id() const { return _plan_id; }
    bool is_selected() const { return _selected; }

    // "19.80" -> "19.8", "3.00" -> "3"; a text without a decimal point keeps its zeros ("100").
    static QString trim_decimal_zeros(const QString &text);
    // The plan's price per day with at most two decimals; empty when the plan names no day count.
    static QString per_day_text(const shop_item &plan);
    // The price line of the tile: a blank, the full-width yen sign and the price.
    static QString price_value_text(const QString &price);

signals:
    void clicked(KyShopItem *item);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    std::unique_ptr<Ui::KyShopItem> ui;
    std::shared_ptr<shop_item> _plan;
    int _plan_id = 0;
    bool _selected = false;
};
