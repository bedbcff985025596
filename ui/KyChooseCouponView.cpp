/*
 * Coupon chooser for one plan. show_for_plan rebuilds the list from app_data's coupons: usable
 * ones sorted by saving, then the no-coupon entry, then unusable ones by id. on_row_clicked moves
 * the single chosen mark and emits choosed_coupon_changed with the row's coupon. chosen_row points
 * at the marked row widget and is reset on each rebuild. make_no_coupon and is_no_coupon agree on
 * id and type both being -1.
 */
#include "ui/KyChooseCouponView.h"

#include "base/read_text_file.h"
#include "model/app_data.h"
#include "ui/KyChooseCouponItem.h"
#include "ui_KyChooseCouponView.h"

#include <QListWidgetItem>
#include <QScrollBar>

#include <algorithm>

KyChooseCouponView::KyChooseCouponView(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KyChooseCouponView>())
{
    // Registers the shared_ptr type with Qt's meta-type system, so it can be carried by the
    // choosed_coupon_changed signal across queued connections.
    qRegisterMetaType<std::shared_ptr<discount_item>>();
    ui->setupUi(this);
    // On the bar itself: the page's sheet would otherwise hide the scroll-bar sheet from it.
    ui->coupon_list->verticalScrollBar()->setStyleSheet(
        read_text_file(QStringLiteral(":/qss/ui_scrollbar_01.qss")));
    // Closing only hides the view, so the next show_for_plan reuses it.
    connect(ui->button_close, &QToolButton::clicked, this, &QWidget::hide);
    connect(ui->coupon_list, &QListWidget::itemClicked, this, &KyChooseCouponView::on_row_clicked);
}

KyChooseCouponView::~KyChooseCouponView() = default;

std::shared_ptr<discount_item> KyChooseCouponView::make_no_coupon()
{
    auto none = std::make_shared<discount_item>();
    none->id = -1;
    none->type = -1;
    none->title = QStringLiteral("不使用优惠");
    none->coupon_id = 0;
    return none;
}

bool KyChooseCouponView::is_no_coupon(const discount_item &coupon)
{
    return coupon.id == -1 && coupon.type == -1;
}

void KyChooseCouponView::show_for_plan(std::shared_ptr<shop_item> plan)
{
    _plan = std::move(plan);
    // Reset because the rows it could point to are cleared below.
    chosen_row = nullptr;

    disconnect(ui->coupon_list, &QListWidget::itemClicked, this, &KyChooseCouponView::on_row_clicked);
    ui->coupon_list->clear();
    connect(ui->coupon_list, &QListWidget::itemClicked, this, &KyChooseCouponView::on_row_clicked);

    QList<std::shared_ptr<discount_item>> applicable;
    QList<std::shared_ptr<discount_item>> others;
    for (const auto &coupon : qAsConst(app_data::instance().discounts.coupons)) {
        if (discount::usable_for(_plan, coupon))
            applicable << coupon;
        else
            others << coupon;
    }
    // The sort lambda works on its own copy of the plan.
    const auto plan_for_sort = _plan;
    // Stable sort by saving, largest first; coupons with equal savings keep app_data's order.
    std::stable_sort(applicable.begin(), applicable.end(), [&plan_for_sort](const auto &a, const auto &b) {
        return discount::saving(plan_for_sort, a) > discount::saving(plan_for_sort, b);
    });
    // Unusable coupons are ordered by ascending id.
    std::stable_sort(others.begin(), others.end(),
                     [](const auto &a, const auto &b) { return a->id < b->id; });

    QList<std::shared_ptr<discount_item>> rows = applicable;
    rows << make_no_coupon() << others;
    for (const auto &coupon : qAsConst(rows)) {
        auto *row = new QListWidgetItem(ui->coupon_list);
        // Each row has a fixed 215 × 20 size hint.
        row->setSizeHint(QSize(215, 20));
        auto *item = new KyChooseCouponItem(ui->coupon_list);
        // Every row starts unmarked, so nothing is chosen until a click.
        item->set_chosen(false);
        item->set_coupon(coupon, _plan);
        ui->coupon_list->setItemWidget(row, item);
    }
}

void KyChooseCouponView::on_row_clicked(QListWidgetItem *row)
{
    auto *item = qobject_cast<KyChooseCouponItem *>(ui->coupon_list->itemWidget(row));
    // Rows without a row widget or without a coupon are ignored.
    if (!item || !item->coupon())
        return;
    const auto coupon = item->coupon();
    // Clicks on unusable coupons change nothing and emit nothing.
    if (!is_no_coupon(*coupon) && !discount::usable_for(_plan, coupon))
        return;
    if (chosen_row)
        chosen_row->set_chosen(false);
    item->set_chosen(true);
    chosen_row = item;
    // Emitted on every accepted click, including a click on the row that is already chosen.
    emit choosed_coupon_changed(coupon);
}
