/*
 * Fills one plan tile from a shop_item and switches its look between selected and plain. set_plan
 * copies the plan's fields into the form's labels, working out the per-day price through
 * per_day_text and trimming the price with trim_decimal_zeros. set_selected swaps the two
 * backgrounds and restyles every label, and a press emits clicked with the tile itself.
 */
#include "ui/KyShopItem.h"

#include "model/discount.h"
#include "ui_KyShopItem.h"

#include <QLabel>
#include <QStyle>

#include <cmath>

KyShopItem::KyShopItem(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KyShopItem>())
{
    ui->setupUi(this);
    ui->back_choose->setVisible(false);
}

KyShopItem::~KyShopItem() = default;

QString KyShopItem::trim_decimal_zeros(const QString &text)
{
    if (!text.contains(QLatin1Char('.')))
        return text;
    QString trimmed = text;
    while (trimmed.endsWith(QLatin1Char('0')))
        trimmed.chop(1);
    if (trimmed.endsWith(QLatin1Char('.')))
        trimmed.chop(1);
    return trimmed;
}

QString KyShopItem::per_day_text(const shop_item &plan)
{
    // If leading_number gives 30 for the days and 19.9 for the price, the result is 19.9 / 30 =
    // 0.6633, shown as "0.66". Zero, negative or NaN days fail the first test and give the empty
    // text that hides the line.
    const double days = discount::leading_number(plan.content.class_expire);
    if (!(days > 0) || !std::isfinite(days))
        return QString();
    const double per_day = discount::leading_number(plan.price) / days;
    if (!std::isfinite(per_day))
        return QString();
    // Two fixed decimals are trimmed afterwards, so 0.50 shows as "0.5" and 3.00 as "3".
    return trim_decimal_zeros(QString::number(per_day, 'f', 2));
}

QString KyShopItem::price_value_text(const QString &price)
{
    return QStringLiteral(" ￥") + trim_decimal_zeros(price);
}

void KyShopItem::set_plan(std::shared_ptr<shop_item> plan)
{
    _plan = std::move(plan);
    // A null plan is stored, but the labels and _plan_id keep the previous plan's values.
    if (!_plan)
        return;
    _plan_id = _plan->id;
    ui->text_title->setText(_plan->name);
    ui->text_time->setText(_plan->content.class_expire + QStringLiteral("天有效"));
    const QString per_day = per_day_text(*_plan);
    ui->text_tips1->setText(per_day);
    // Without a day count there is no price per day to show, so the whole line goes.
    for (QWidget *part : { ui->text_tips1_prefix, ui->text_tips1, ui->text_tips1_suffix })
        part->setVisible(!per_day.isEmpty());
    ui->text_tips2->setText(_plan->content.info);
    ui->text_price_prefix->setText(QStringLiteral("原价￥") + _plan->content.fake_price);
    ui->text_price_value->setText(price_value_text(_plan->price));
}

void KyShopItem::set_selected(bool selected)
{
    // Returns early on the same state, so the restyle of all labels runs only on a real change.
    if (selected == _selected)
        return;
    _selected = selected;
    ui->back_choose->setVisible(selected);
    ui->back->setVisible(!selected);
    // The texts take their colours for the blue face from the shop sheet, which selects on this.
    setProperty("selected", selected);
    // Unpolish then polish makes the style match the "selected" property selector again; without
    // it the labels keep their old colours.
    for (QLabel *label : findChildren<QLabel *>()) {
        style()->unpolish(label);
        style()->polish(label);
    }
}

void KyShopItem::mousePressEvent(QMouseEvent *)
{
    emit clicked(this);
}
