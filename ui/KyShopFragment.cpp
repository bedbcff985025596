/*
 * Shop page: each show asks for the plans and the coupons. A shop update rebuilds the tiles into a
 * grid for top plans and one for the rest. A tile click selects its plan, picks its best coupon
 * and fills the price panel, which the coupon chooser can change. Buying goes through the
 * payment-channel dialog, one request at a time, and opens the payment address on success.
 */
#include "ui/KyShopFragment.h"

#include "api/api_service.h"
#include "api/shop_service.h"
#include "base/read_text_file.h"
#include "model/app_data.h"
#include "ui/KyChooseCouponView.h"
#include "ui/KyMsgBox.h"
#include "ui/KyPayWayDialog.h"
#include "ui/KyShopItem.h"
#include "ui/url_opener.h"
#include "ui_KyShopFragment.h"

#include <QDebug>
#include <QGridLayout>
#include <QScrollBar>
#include <QTimer>

namespace {

// Each grid holds at most 2 × 4 = 8 tiles; tiles past the eighth of a group are built but stay
// hidden.
constexpr int grid_rows = 2;
constexpr int grid_columns = 4;

// Unlike KyMsgBox::inform this does not block: the box is shown application-modal and frees itself
// when closed.
void show_notice(const QString &text)
{
    auto *box = new KyMsgBox();
    box->set_title(QStringLiteral("提示"))->set_content(text)->set_button_visible(true, false);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

} // namespace

KyShopFragment::KyShopFragment(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KyShopFragment>())
{
    ui->setupUi(this);
    setStyleSheet(read_text_file(QStringLiteral(":/qss/shop.qss")));
    // On the bar itself: the page's sheet would otherwise hide the scroll-bar sheet from it.
    ui->group_shoplist->verticalScrollBar()->setStyleSheet(
        read_text_file(QStringLiteral(":/qss/ui_scrollbar_01.qss")));
    // A widget class of our own paints its sheet's background only when asked to.
    ui->group_discount->setAttribute(Qt::WA_StyledBackground);
    // The scroll area fills its contents with the window colour; the page's own background shows through.
    ui->shoplist_contents->setAutoFillBackground(false);
    ui->group_banners->hide();
    ui->group_discount->hide();

    shop_service *service = shop_service::instance();
    connect(service, &shop_service::shop_updated, this, &KyShopFragment::on_shop_data_updated);
    // Plans and coupons arrive in separate replies: a plan chosen before the coupons came gets
    // its best coupon once they are there.
    connect(service, &shop_service::discount_updated, this, [this] {
        // A coupon already chosen, including one the user picked, is left alone.
        if (!selected_plan || chosen_coupon)
            return;
        chosen_coupon = app_data::instance().discounts.best_for(selected_plan);
        update_price_panel();
    });
    connect(service, &shop_service::buy_finished, this, &KyShopFragment::on_buy_finished);
    connect(ui->button_buy_now, &QPushButton::clicked, this, &KyShopFragment::open_pay_way_dialog);
    connect(ui->group_discount, &KyWidget::clicked, this, &KyShopFragment::open_coupon_chooser);
}

KyShopFragment::~KyShopFragment() = default;

void KyShopFragment::showEvent(QShowEvent *event)
{
    // Both requests go out on every show; their answers arrive through shop_updated and
    // discount_updated.
    QWidget::showEvent(event);
    api_service::get_shop();
    api_service::get_discount();
}

QString KyShopFragment::amount_text(double yuan)
{
    // Up to six significant digits with trailing zeros dropped: 30.0 gives "30", 29.9 gives
    // "29.9".
    return QString::number(yuan, 'g', 6);
}

void KyShopFragment::forget_selection()
{
    selected_item = nullptr;
    selected_plan.reset();
    ui->group_discount->hide();
    // The chooser lists coupons for the plan it was opened for; it must not outlive that choice.
    if (coupon_view)
        coupon_view->hide();
}

void KyShopFragment::on_shop_data_updated()
{
    // First, since the selected tile is deleted below along with every old tile.
    forget_selection();

    QList<KyShopItem *> senior;
    QList<KyShopItem *> normal;
    QList<KyShopItem *> built;
    for (const auto &plan : qAsConst(app_data::instance().shop_info.items)) {
        // Only plans of type 1 become tiles; a non-zero is_top puts the tile in the top grid.
        if (plan->type != 1)
            continue;
        auto *tile = new KyShopItem(this);
        // Explicitly hidden, so adding it to a layout does not show it; place_tiles() shows only
        // the tiles that get a place.
        tile->hide();
        tile->set_plan(plan);
        connect(tile, &KyShopItem::clicked, this, &KyShopFragment::on_tile_clicked);
        (plan->is_top != 0 ? senior : normal) << tile;
        built << tile;
    }

    for (QGridLayout *grid : { ui->gridLayout, ui->gridLayout_2 }) {
        // takeAt() hands over layout items, which are deleted here; the widgets they held are the
        // old tiles, deleted just after.
        while (QLayoutItem *entry = grid->takeAt(0))
            delete entry;
    }
    qDeleteAll(tiles);
    tiles = built;

    place_tiles(ui->gridLayout, senior);
    place_tiles(ui->gridLayout_2, normal);

    // Deferred so that the grids have taken their new tiles before the lists and the scroll
    // contents size themselves to them.
    QTimer::singleShot(10, this, [this] {
        ui->shop_list_senior->adjustSize();
        ui->shop_list_normal->adjustSize();
        ui->shoplist_contents->adjustSize();
    });
}

void KyShopFragment::place_tiles(QGridLayout *grid, const QList<KyShopItem *> &group)
{
    const int places = qMin(group.size(), grid_rows * grid_columns);
    for (int i = 0; i < places; ++i) {
        // Row-major: i = 5 goes to row 1, column 1.
        grid->addWidget(group.at(i), i / grid_columns, i % grid_columns);
        group.at(i)->show();
    }
    // The empty column after the last takes the spare width, so the tiles stay packed to the left.
    grid->setColumnStretch(grid_columns, 1);
}

void KyShopFragment::on_tile_clicked(KyShopItem *item)
{
    if (!item)
        return;
    if (item == selected_item) {
        item->set_selected(false);
        forget_selection();
        return;
    }
    if (selected_item)
        selected_item->set_selected(false);
    if (coupon_view)
        coupon_view->hide();
    item->set_selected(true);
    select_plan(item);
}

void KyShopFragment::select_plan(KyShopItem *item)
{
    selected_item = item;
    selected_plan = item ? item->plan() : nullptr;
    if (!selected_plan) {
        forget_selection();
        return;
    }
    ui->group_discount->show();
    // Picking a plan replaces any earlier coupon with the best one for this plan, which may be
    // none.
    chosen_coupon = app_data::instance().discounts.best_for(selected_plan);
    update_price_panel();
}

void KyShopFragment::update_price_panel()
{
    if (!selected_plan)
        return;
    const double price = discount::leading_number(selected_plan->price);
    ui->text_discount_source->setText(QStringLiteral("￥") + amount_text(price));
    if (!chosen_coupon) {
        ui->text_discount_name->setText(QStringLiteral("无可用优惠券"));
        ui->text_discount_money->clear();
        return;
    }
    if (KyChooseCouponView::is_no_coupon(*chosen_coupon)) {
        ui->text_discount_name->setText(QStringLiteral("不使用优惠券"));
        ui->text_discount_money->clear();
        return;
    }
    // Example: a price of 30 and a coupon saving 5 show "已优惠￥5" and "￥25"; a saving of 40 shows
    // "￥0".
    const double saving = discount::saving(selected_plan, chosen_coupon);
    ui->text_discount_name->setText(chosen_coupon->title);
    ui->text_discount_money->setText(QStringLiteral("已优惠￥") + amount_text(saving));
    // A fixed-amount coupon may be worth more than the plan; nothing is ever paid back.
    ui->text_discount_source->setText(QStringLiteral("￥") + amount_text(qMax(0.0, price - saving)));
}

void KyShopFragment::open_coupon_chooser()
{
    if (!selected_plan)
        return;
    if (!coupon_view) {
        // Made once, as a child of this page, and reused for later plans.
        coupon_view = new KyChooseCouponView(this);
        connect(coupon_view, &KyChooseCouponView::choosed_coupon_changed, this,
                &KyShopFragment::on_coupon_chosen);
    }
    coupon_view->show_for_plan(selected_plan);
    coupon_view->move(36, 93);
    coupon_view->show();
    coupon_view->raise();
}

void KyShopFragment::on_coupon_chosen(std::shared_ptr<discount_item> coupon)
{
    chosen_coupon = std::move(coupon);
    update_price_panel();
}

void KyShopFragment::open_pay_way_dialog()
{
    // A new parentless dialog each time; it frees itself when closed, and its choice comes back
    // through on_pay_channel_chosen().
    auto *dialog = new KyPayWayDialog();
    connect(dialog, &KyPayWayDialog::pay_channel_cliecked, this, &KyShopFragment::on_pay_channel_chosen);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

void KyShopFragment::on_pay_channel_chosen(int channel_id)
{
    const QString pay_server = app_data::instance().pay_channels.server_of(channel_id);
    // Ignored without a plan or while a purchase is outstanding.
    if (!selected_plan || buy_pending)
        return;
    buy_pending = true;
    ui->button_buy_now->setEnabled(false);
    // Coupon id 0 when no coupon is chosen; the button stays disabled until on_buy_finished().
    api_service::buy(selected_plan->id, chosen_coupon ? chosen_coupon->coupon_id : 0, pay_server);
}

void KyShopFragment::on_buy_finished(bool is_succ, const QString &err_msg)
{
    // Only the answer to this page's own request counts.
    if (!buy_pending)
        return;
    buy_pending = false;
    ui->button_buy_now->setEnabled(true);
    if (!is_succ) {
        show_notice(err_msg);
        return;
    }
    show_notice(QStringLiteral("订单创建成功，即将跳转到浏览器支付..."));
    // The payment address is read from the shop data when the answer arrives.
    const QString pay_url = app_data::instance().shop_info.pay_url;
    qDebug().noquote().nospace() << "pay url: " << pay_url;
    url_opener::open(pay_url);
}
