// Pictures of the shop page, its coupon chooser and the payment channel dialog, with plans,
// coupons and channels like the sandbox service's.
#include "model/app_data.h"
#include "screenshots.h"
#include "ui/KyPayWayDialog.h"
#include "ui/KyShopFragment.h"
#include "ui/KyShopItem.h"
#include "ui/KyWidget.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Builds one plan in the shop reply's shape. `content` is stored as a compact JSON string inside
// the object, not as a nested object, and `type` is 1 unless given. Plan 5, the 50GB pack, is the
// only one here that passes 2.
QJsonObject plan(int id, const QString &name, const QString &price, int is_top, int days, const QString &fake,
                 const QString &info, int type = 1)
{
    const QJsonObject content { { QStringLiteral("class_expire"), QString::number(days) },
                                { QStringLiteral("fake_price"), fake },
                                { QStringLiteral("info"), info } };
    return { { QStringLiteral("id"), id },
             { QStringLiteral("name"), name },
             { QStringLiteral("price"), price },
             { QStringLiteral("type"), type },
             { QStringLiteral("is_top"), is_top },
             { QStringLiteral("content"),
               QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact)) } };
}

// Builds one coupon record; `id` and `coupon_id` carry the same number here. The value goes in as
// a string under `discount`, and the `expired` flag is written to `is_expire`.
QJsonObject coupon(int id, const QString &title, int type, int min_money, const QString &value, int expired)
{
    return { { QStringLiteral("id"), id },
             { QStringLiteral("coupon_id"), id },
             { QStringLiteral("title"), title },
             { QStringLiteral("type"), type },
             { QStringLiteral("min_money"), min_money },
             { QStringLiteral("discount"), value },
             { QStringLiteral("is_expire"), expired } };
}

// Refills the `app_data` singleton's plans, coupons and pay channels. Each picture builder calls
// this first, so every shot starts from the same data whatever an earlier shot changed.
void load_shop_data()
{
    app_data &data = app_data::instance();
    // Nothing listens here: the page's own catalogue requests fail at once and change nothing.
    data.config.set_default_api_urls({ QStringLiteral("http://127.0.0.1:9/") });
    // Plans 3 and 4 pass `is_top` 1, and plan 5 has zero days and type 2.
    data.shop_info.init_data(QJsonArray {
        plan(1, QStringLiteral("普通会员 月付"), QStringLiteral("15.00"), 0, 30, QStringLiteral("30.00"),
             QStringLiteral("普通线路 30天 100GB")),
        plan(2, QStringLiteral("普通会员 季付"), QStringLiteral("40.00"), 0, 90, QStringLiteral("90.00"),
             QStringLiteral("普通线路 90天 300GB")),
        plan(3, QStringLiteral("高级会员 月付"), QStringLiteral("30.00"), 1, 30, QStringLiteral("60.00"),
             QStringLiteral("全部线路 30天 200GB")),
        plan(4, QStringLiteral("高级会员 年付"), QStringLiteral("298.00"), 1, 365, QStringLiteral("720.00"),
             QStringLiteral("全部线路 365天 1000GB")),
        plan(5, QStringLiteral("流量包 50GB"), QStringLiteral("10.00"), 0, 0, QStringLiteral("15.00"),
             QStringLiteral("当期有效 50GB"), 2),
    });
    data.discounts.init_data(QJsonArray {
        coupon(11, QStringLiteral("满30减5"), 1, 30, QStringLiteral("5"), 0),
        coupon(12, QStringLiteral("八折券"), 2, 0, QStringLiteral("0.8"), 0),
        coupon(13, QStringLiteral("立减50"), 3, 0, QStringLiteral("50"), 0),
        coupon(14, QStringLiteral("新人券 满10减3"), 1, 10, QStringLiteral("3"), 1),
    });
    data.pay_channels.load_data(QJsonArray {
        QJsonObject { { QStringLiteral("id"), 1 },
                      { QStringLiteral("pay_name"), QStringLiteral("支付宝") },
                      { QStringLiteral("pay_server"), QStringLiteral("alipay") } },
        QJsonObject { { QStringLiteral("id"), 2 },
                      { QStringLiteral("pay_name"), QStringLiteral("微信支付") },
                      { QStringLiteral("pay_server"), QStringLiteral("wxpay") } },
    });
}

// The page on the main window's light background.
QWidget *shop_page()
{
    // Data goes in before the page is built, because the page reads `shop_info` when
    // `on_shop_data_updated` runs below.
    load_shop_data();
    auto *host = new QWidget();
    host->setObjectName(QStringLiteral("shop_host"));
    // The `#shop_host` selector matches only the widget with this object name, so the page's own
    // children do not pick up the background.
    host->setStyleSheet(QStringLiteral("QWidget#shop_host { background: rgb(239, 241, 248); }"));
    auto *layout = new QVBoxLayout(host);
    // With zero margins the page fills the host edge to edge.
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new KyShopFragment(host);
    layout->addWidget(page);
    page->on_shop_data_updated();
    return host;
}

// Scans every `KyShopItem` under `host` and returns the first whose `plan_id` matches. It returns
// nullptr when none does, and callers then skip the click.
KyShopItem *tile_of_plan(QWidget *host, int plan_id)
{
    for (KyShopItem *tile : host->findChildren<KyShopItem *>())
        if (tile->plan_id() == plan_id)
            return tile;
    return nullptr;
}

// Plan 3 is 高级会员 月付 at 30.00. When no tile carries it, nothing is clicked and the shot shows the
// page unselected.
void select_senior_month(QWidget *host)
{
    if (KyShopItem *tile = tile_of_plan(host, 3))
        QTest::mouseClick(tile, Qt::LeftButton);
}

void open_chooser(QWidget *host)
{
    select_senior_month(host);
    // The click lands 40 px from the panel's left edge, halfway down. When no `group_discount`
    // panel exists, no click is made.
    if (auto *panel = host->findChild<KyWidget *>(QStringLiteral("group_discount")))
        QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(40, panel->height() / 2));
}

QWidget *pay_way_dialog()
{
    load_shop_data();
    auto *dialog = new KyPayWayDialog();
    // The tool owns the picture's windows.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return dialog;
}

// `shop_plan_selected` and `shop_coupon_chooser` use the same builder as `shop_plans` and differ
// only in the action run on the built widget.
const screenshot_registrar shop_shots({
    { "shop_plans", shop_page, 200 },
    { "shop_plan_selected", shop_page, 200, select_senior_month },
    { "shop_coupon_chooser", shop_page, 200, open_chooser },
    { "pay_way_dialog", pay_way_dialog, 200 },
});

} // namespace
