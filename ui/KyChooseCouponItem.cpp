/*
 * One row widget of the coupon chooser. set_coupon keeps the coupon and plan, then fills the
 * title, the value text from value_text, and either the choice toggle or a reason label. Whether a
 * row can be chosen comes from discount::usable_for, except for the no-coupon entry, which can
 * always be chosen. set_chosen only swaps the toggle picture and records the state for is_chosen.
 */
#include "ui/KyChooseCouponItem.h"

#include "model/discount.h"
#include "ui/KyChooseCouponView.h"
#include "ui/KyShopItem.h"
#include "ui/picture_loader.h"
#include "ui_KyChooseCouponItem.h"

#include <QPixmap>

KyChooseCouponItem::KyChooseCouponItem(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KyChooseCouponItem>())
{
    ui->setupUi(this);
}

KyChooseCouponItem::~KyChooseCouponItem() = default;

QString KyChooseCouponItem::value_text(const discount_item &coupon)
{
    // The no-coupon entry has no value to show.
    if (KyChooseCouponView::is_no_coupon(coupon))
        return QString();
    // Type 2 is a share of the price, and discount × 10 is truncated: 0.85 becomes 8, giving "8折".
    if (coupon.type == 2)
        return QStringLiteral("%1折").arg(static_cast<int>(coupon.discount * 10));
    // Other types are amounts, printed with two decimals and trailing zeros trimmed: 5.50 becomes
    // "¥5.5".
    return QStringLiteral("¥")
        + KyShopItem::trim_decimal_zeros(QString::number(double(coupon.discount), 'f', 2));
}

void KyChooseCouponItem::set_coupon(std::shared_ptr<discount_item> coupon, std::shared_ptr<shop_item> plan)
{
    _coupon = std::move(coupon);
    _plan = std::move(plan);
    // A null coupon is stored, but the labels keep whatever they showed before.
    if (!_coupon)
        return;
    ui->name->setText(_coupon->title);
    ui->price->setText(value_text(*_coupon));
    const bool choosable = KyChooseCouponView::is_no_coupon(*_coupon) || discount::usable_for(_plan, _coupon);
    ui->state->setVisible(choosable);
    ui->no->setVisible(!choosable);
    if (!choosable)
        ui->no->setText(_coupon->is_expire == 1 ? QStringLiteral("已过期") : QStringLiteral("不可用"));
}

void KyChooseCouponItem::set_chosen(bool chosen)
{
    _chosen = chosen;
    ui->state->setPixmap(load_picture(chosen ? QStringLiteral(":/resources/ic_toggle_02_choosed.png")
                                             : QStringLiteral(":/resources/ic_toggle_02_unchoosed.png")));
}
