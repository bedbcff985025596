/*
 * Tests for the shop page, run against a fake HTTP server that answers the catalogue, coupon,
 * pay-method and buy requests. Each test builds a fresh page through open_page, which sets the
 * catalogue and coupon replies, shows the page and waits until each of the two replies has been
 * handled exactly once. The helpers then find tiles, labels, the price panel, the pay dialog and
 * message boxes by object name or type, and buy_requests picks the buy calls out of everything the
 * server received. URLs the page would open go to a launcher that only records them in `opened`.
 * init waits until no request is in flight and then resets the server log, `opened` and the buy
 * reply; cleanup closes any message box or pay dialog left open, so that the next test starts with
 * none.
 */
#include "api/api_service.h"
#include "api/ky.h"
#include "api/shop_service.h"
#include "model/app_data.h"
#include "support/http_fake.h"
#include "support/test_env.h"
#include "ui/KyChooseCouponItem.h"
#include "ui/KyChooseCouponView.h"
#include "ui/KyMsgBox.h"
#include "ui/KyPayWayDialog.h"
#include "ui/KyShopFragment.h"
#include "ui/KyShopItem.h"
#include "ui/KyWidget.h"
#include "ui/url_opener.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace {

using id_list = QList<int>;

// Builds one catalogue entry; `content` is a JSON object encoded as compact text inside a string
// field, not a nested object. In these tests a plan's placement follows `type` and `is_top`, and
// its cost follows `price`.
QJsonObject plan(int id, int type, int is_top, const QString &price = QStringLiteral("30.00"))
{
    const QJsonObject content { { QStringLiteral("class_expire"), QStringLiteral("30") } };
    return { { QStringLiteral("id"), id },
             { QStringLiteral("name"), QStringLiteral("套餐%1").arg(id) },
             { QStringLiteral("price"), price },
             { QStringLiteral("type"), type },
             { QStringLiteral("is_top"), is_top },
             { QStringLiteral("content"),
               QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact)) } };
}

// Builds one coupon; `coupon_id` is always id + 1000, so coupon 2 is sent as discount_id "1002".
// In the price tests types 1 and 3 take `discount` off as an amount and type 2 as a share of the
// price, `min_money` is the least price it applies to, and a nonzero `expired` keeps it from being
// chosen.
QJsonObject coupon(int id, int type, int min_money, const QString &value, int expired = 0)
{
    return { { QStringLiteral("id"), id },
             { QStringLiteral("coupon_id"), id + 1000 },
             { QStringLiteral("title"), QStringLiteral("券%1").arg(id) },
             { QStringLiteral("type"), type },
             { QStringLiteral("min_money"), min_money },
             { QStringLiteral("discount"), value },
             { QStringLiteral("is_expire"), expired } };
}

// Wraps data in a reply with code 1; failure replies are written out in full where needed, as in
// the failed buy test.
QByteArray envelope(const QJsonValue &data)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("code"), 1 },
                                       { QStringLiteral("msg"), QStringLiteral("获取成功") },
                                       { QStringLiteral("data"), data } })
        .toJson(QJsonDocument::Compact);
}

// A successful buy reply; only pay_url varies, and the tests check whether the page hands it to
// the launcher.
QByteArray buy_reply(const QString &pay_url)
{
    return envelope(QJsonObject { { QStringLiteral("tradeno"), QStringLiteral("T100") },
                                  { QStringLiteral("shop_id"), 3 },
                                  { QStringLiteral("price"), QStringLiteral("25.00") },
                                  { QStringLiteral("pay_url"), pay_url } });
}

} // namespace

// The server, the environment and the pay-method reply are set up once, in initTestCase; per-test
// state is reset in init.
class tst_KyShopFragment : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void plan_placement_data();
    void plan_placement();
    void rebuild_replaces_tiles();
    void price_panel_data();
    void price_panel();
    void select_and_deselect();
    void coupons_arriving_after_the_choice();
    void chooser_choice_reaches_panel();
    void buy_carries_plan_coupon_and_channel_data();
    void buy_carries_plan_coupon_and_channel();
    void failed_buy_shows_message_and_opens_nothing();
    void non_web_pay_address_is_not_opened();
    void one_order_at_a_time();

private:
    // Returns null when the page never shows or the two replies do not arrive once each within ten
    // seconds, so callers check it with QVERIFY before use.
    std::unique_ptr<KyShopFragment> open_page(const QJsonArray &plans, const QJsonArray &coupons);
    static KyShopItem *tile(KyShopFragment &page, int plan_id);
    static QString text(KyShopFragment &page, const char *name);
    static KyWidget *panel(KyShopFragment &page);
    static id_list grid_ids(QGridLayout *grid);
    static KyPayWayDialog *open_pay_dialog(KyShopFragment &page);
    static QStringList message_boxes();
    QList<http_fake_request> buy_requests() const;

    // Created in initTestCase and held for the whole run.
    std::unique_ptr<test_env> env;
    // Its request log grows across a test and is cleared only in init.
    http_fake server;
    // Filled by the launcher set in initTestCase instead of any real opener.
    QList<QUrl> opened;
};

void tst_KyShopFragment::initTestCase()
{
    env = std::make_unique<test_env>();
    QVERIFY(env->is_valid());
    QVERIFY(server.start());
    // Every API call made by the page now goes to the fake server.
    app_data::instance().config.set_default_api_urls({ server.base_url() });
    // Two channels, ids 5 and 6; the dialog's row 0 sends alipay and row 1 wxpay, as the buy test
    // data expects.
    server.set_reply(
        "/app/getPayMethod", 200,
        envelope(QJsonArray { QJsonObject { { QStringLiteral("id"), 5 },
                                            { QStringLiteral("pay_name"), QStringLiteral("支付宝") },
                                            { QStringLiteral("pay_server"), QStringLiteral("alipay") } },
                              QJsonObject { { QStringLiteral("id"), 6 },
                                            { QStringLiteral("pay_name"), QStringLiteral("微信支付") },
                                            { QStringLiteral("pay_server"), QStringLiteral("wxpay") } } }));
    // Returning true reports every open as a success, so only the page's own check can keep a URL
    // from being recorded.
    url_opener::set_launcher([this](const QUrl &url) {
        opened << url;
        return true;
    });
}

void tst_KyShopFragment::init()
{
    // A reply still on its way from the last test would be counted as this test's.
    QTRY_VERIFY_WITH_TIMEOUT(ky::requests_in_flight() == 0, 10000);
    // Cleared only after the wait, so a late request from the test before cannot land in this
    // test's log.
    server.requests.clear();
    opened.clear();
    // Several tests replace the buy reply; each test starts again from a successful one.
    server.set_reply("/app/buy", 200, buy_reply(QStringLiteral("http://127.0.0.1:1/pay/T100")));
}

void tst_KyShopFragment::cleanup()
{
    // Closed here so that message_boxes and open_pay_dialog in the next test see no window left
    // from this one.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<KyMsgBox *>(widget) || qobject_cast<KyPayWayDialog *>(widget))
            widget->close();
    }
}

std::unique_ptr<KyShopFragment> tst_KyShopFragment::open_page(const QJsonArray &plans,
                                                              const QJsonArray &coupons)
{
    server.set_reply("/app/shop", 200, envelope(plans));
    server.set_reply("/app/discountList", 200, envelope(coupons));
    // Spies are made before the page exists, so the signals caused by its first showing are
    // counted.
    QSignalSpy shops(shop_service::instance(), &shop_service::shop_updated);
    QSignalSpy discounts(shop_service::instance(), &shop_service::discount_updated);
    auto page = std::make_unique<KyShopFragment>(nullptr);
    page->show();
    if (!QTest::qWaitForWindowExposed(page.get()))
        return nullptr;
    // Each showing asks for the catalogue, then the coupons.
    QElapsedTimer waited;
    waited.start();
    // Polls every 10 ms; if either count passes 1 the condition stays false until the ten seconds
    // run out, and the page is then refused.
    while (!(shops.count() == 1 && discounts.count() == 1) && waited.elapsed() < 10000)
        QTest::qWait(10);
    // The explicit move is needed because a local named in a conditional operand is not moved from
    // implicitly.
    return shops.count() == 1 && discounts.count() == 1 ? std::move(page) : nullptr;
}

// First tile whose plan id matches, or null; tiles that are hidden but not yet destroyed are found
// too.
KyShopItem *tst_KyShopFragment::tile(KyShopFragment &page, int plan_id)
{
    for (KyShopItem *each : page.findChildren<KyShopItem *>())
        if (each->plan_id() == plan_id)
            return each;
    return nullptr;
}

QString tst_KyShopFragment::text(KyShopFragment &page, const char *name)
{
    return page.findChild<QLabel *>(QLatin1String(name))->text();
}

KyWidget *tst_KyShopFragment::panel(KyShopFragment &page)
{
    // The panel with the chosen coupon and the price; the tests expect it visible only while a
    // plan is selected.
    return page.findChild<KyWidget *>(QStringLiteral("group_discount"));
}

// Reads two rows of four columns in row-major order, skipping empty cells and anything that is not
// a tile; nine plans therefore read as ids 1 to 8.
id_list tst_KyShopFragment::grid_ids(QGridLayout *grid)
{
    id_list ids;
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 4; ++column) {
            QLayoutItem *entry = grid->itemAtPosition(row, column);
            auto *placed = entry ? qobject_cast<KyShopItem *>(entry->widget()) : nullptr;
            if (placed)
                ids << placed->plan_id();
        }
    }
    return ids;
}

KyPayWayDialog *tst_KyShopFragment::open_pay_dialog(KyShopFragment &page)
{
    // A click on a disabled button does nothing, so null here means no dialog was opened, as
    // one_order_at_a_time expects while an order is pending.
    auto *buy = page.findChild<QPushButton *>(QStringLiteral("button_buy_now"));
    QTest::mouseClick(buy, Qt::LeftButton);
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<KyPayWayDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Only visible boxes count; cleanup has closed those from earlier tests.
QStringList tst_KyShopFragment::message_boxes()
{
    QStringList contents;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<KyMsgBox *>(widget) && widget->isVisible())
            contents << widget->findChild<QLabel *>(QStringLiteral("content"))->text();
    }
    return contents;
}

// The server log also holds catalogue, coupon and pay-method calls, so the buy calls are filtered
// by path.
QList<http_fake_request> tst_KyShopFragment::buy_requests() const
{
    QList<http_fake_request> buys;
    for (const http_fake_request &request : server.requests)
        if (request.path == "/app/buy")
            buys << request;
    return buys;
}

// senior holds the plans with a nonzero is_top and normal those with zero, each in reply order;
// type-2 plans are left out.
void tst_KyShopFragment::plan_placement_data()
{
    QTest::addColumn<QJsonArray>("plans");
    QTest::addColumn<id_list>("senior");
    QTest::addColumn<id_list>("normal");

    // Plans 2 and 4 are type 2 and appear in neither grid, whatever their is_top.
    QTest::newRow("type_2_left_out") << QJsonArray { plan(1, 1, 0), plan(2, 2, 0), plan(3, 1, 1),
                                                     plan(4, 2, 1) }
                                     << id_list { 3 } << id_list { 1 };
    // is_top 2 and -1 both count as senior.
    QTest::newRow("any_nonzero_is_top_is_senior")
        << QJsonArray { plan(1, 1, 2), plan(2, 1, -1), plan(3, 1, 0) } << id_list { 1, 2 } << id_list { 3 };
    QTest::newRow("reply_order_kept")
        << QJsonArray { plan(9, 1, 0), plan(4, 1, 0), plan(7, 1, 0) } << id_list {} << id_list { 9, 4, 7 };
    QJsonArray nine;
    for (int id = 1; id <= 9; ++id)
        nine << plan(id, 1, 0);
    // The ninth plan gets a tile but no cell, so the loop below expects it hidden.
    QTest::newRow("ninth_gets_no_place") << nine << id_list {} << id_list { 1, 2, 3, 4, 5, 6, 7, 8 };
    QTest::newRow("nothing_on_sale") << QJsonArray {} << id_list {} << id_list {};
}

void tst_KyShopFragment::plan_placement()
{
    QFETCH(QJsonArray, plans);
    QFETCH(id_list, senior);
    QFETCH(id_list, normal);

    const auto page = open_page(plans, {});
    QVERIFY(page);
    auto *senior_grid = page->findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    // gridLayout holds the senior plans and gridLayout_2 the normal ones.
    auto *normal_grid = page->findChild<QGridLayout *>(QStringLiteral("gridLayout_2"));
    QCOMPARE(grid_ids(senior_grid), senior);
    QCOMPARE(grid_ids(normal_grid), normal);
    QCOMPARE(normal_grid->columnStretch(4), 1);
    QCOMPARE(senior_grid->columnStretch(4), 1);
    // Each tile must be visible exactly when it was placed, and each has type 1, so type-2 plans
    // never get a tile.
    for (KyShopItem *each : page->findChildren<KyShopItem *>()) {
        const bool placed = senior.contains(each->plan_id()) || normal.contains(each->plan_id());
        QCOMPARE(each->isVisible(), placed);
        QVERIFY(each->plan()->type == 1);
    }
    QVERIFY(!panel(*page)->isVisible());
}

void tst_KyShopFragment::rebuild_replaces_tiles()
{
    const auto page = open_page({ plan(1, 1, 0), plan(2, 1, 1) }, {});
    QVERIFY(page);
    QTest::mouseClick(tile(*page, 1), Qt::LeftButton);
    QVERIFY(panel(*page)->isVisible());

    server.set_reply("/app/shop", 200, envelope(QJsonArray { plan(5, 1, 0) }));
    QSignalSpy shops(shop_service::instance(), &shop_service::shop_updated);
    QSignalSpy discounts(shop_service::instance(), &shop_service::discount_updated);
    // Hiding and showing again makes the page send both requests anew.
    page->hide();
    page->show();
    QVERIFY(shops.wait());
    // The showing also asks for the coupons; that answer must not spill into the next test.
    QTRY_COMPARE_WITH_TIMEOUT(discounts.count(), 1, 10000);
    // A count of one shows the old tiles were destroyed, not just hidden, since findChildren also
    // returns hidden children.
    QCOMPARE(page->findChildren<KyShopItem *>().size(), 1);
    QVERIFY(tile(*page, 5));
    QVERIFY(!page->selected_tile());
    QVERIFY(!panel(*page)->isVisible());
}

void tst_KyShopFragment::price_panel_data()
{
    // name is the chosen coupon's title, money the saving shown, and source the price left to pay.
    QTest::addColumn<QString>("price");
    QTest::addColumn<QJsonArray>("coupons");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("money");
    QTest::addColumn<QString>("source");

    // 30 less the better saving of 10 leaves 20; the coupon that saves 5 loses.
    QTest::newRow("saves_10_beats_5")
        << "30.00" << QJsonArray { coupon(1, 3, 0, "5"), coupon(2, 3, 0, "10") } << "券2"
        << "已优惠￥10"
        << "￥20";
    // Both coupons save 5, and the one earlier in the reply is kept.
    QTest::newRow("equal_savings_earlier_wins")
        << "30.00" << QJsonArray { coupon(1, 3, 0, "5"), coupon(2, 1, 0, "5") } << "券1"
        << "已优惠￥5"
        << "￥25";
    // One is expired, one needs a price of 100, and one saves nothing, so the full 30 is shown.
    QTest::newRow("none_saves_anything")
        << "30.00" << QJsonArray { coupon(1, 3, 0, "50", 1), coupon(2, 1, 100, "20"), coupon(3, 3, 0, "0") }
        << "无可用优惠券"
        << ""
        << "￥30";
    // A share of 0.8 on 15 gives 12 to pay, shown as a saving of 3.
    QTest::newRow("share_of_price") << "15.00" << QJsonArray { coupon(1, 2, 0, "0.8") } << "券1"
                                    << "已优惠￥3"
                                    << "￥12";
    // The saving is shown as 50 in full, but what is left to pay stops at 0.
    QTest::newRow("amount_above_price_pays_nothing")
        << "30.00" << QJsonArray { coupon(1, 1, 0, "50") } << "券1"
        << "已优惠￥50"
        << "￥0";
    // The trailing zero of 19.80 is not shown.
    QTest::newRow("price_with_cents") << "19.80" << QJsonArray {} << "无可用优惠券"
                                      << ""
                                      << "￥19.8";
    // A minimum of 30 is not met by 29.99.
    QTest::newRow("min_money_just_missed")
        << "29.99" << QJsonArray { coupon(1, 1, 30, "5") } << "无可用优惠券"
        << ""
        << "￥29.99";
}

void tst_KyShopFragment::price_panel()
{
    QFETCH(QString, price);
    QFETCH(QJsonArray, coupons);
    QFETCH(QString, name);
    QFETCH(QString, money);
    QFETCH(QString, source);

    const auto page = open_page({ plan(3, 1, 1, price) }, coupons);
    QVERIFY(page);
    QTest::mouseClick(tile(*page, 3), Qt::LeftButton);
    QVERIFY(panel(*page)->isVisible());
    QCOMPARE(text(*page, "text_discount_name"), name);
    QCOMPARE(text(*page, "text_discount_money"), money);
    QCOMPARE(text(*page, "text_discount_source"), source);
}

void tst_KyShopFragment::select_and_deselect()
{
    const auto page = open_page({ plan(1, 1, 0), plan(2, 1, 0) }, { coupon(1, 3, 0, "5") });
    QVERIFY(page);
    KyShopItem *first = tile(*page, 1);
    KyShopItem *second = tile(*page, 2);

    QTest::mouseClick(first, Qt::LeftButton);
    QCOMPARE(page->selected_tile(), first);
    QVERIFY(first->is_selected());
    QVERIFY(panel(*page)->isVisible());

    QTest::mouseClick(second, Qt::LeftButton);
    QCOMPARE(page->selected_tile(), second);
    QVERIFY(!first->is_selected());
    QVERIFY(second->is_selected());

    // Clicking the selected tile again clears the selection and hides the panel.
    QTest::mouseClick(second, Qt::LeftButton);
    QVERIFY(!page->selected_tile());
    QVERIFY(!second->is_selected());
    QVERIFY(!panel(*page)->isVisible());

    // Without a selected plan nothing is bought, whatever channel arrives.
    KyPayWayDialog *dialog = open_pay_dialog(*page);
    QVERIFY(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("sure_button")), Qt::LeftButton);
    // No signal is expected here, so a short wait gives any wrong buy request time to reach the
    // server.
    QTest::qWait(50);
    QVERIFY(buy_requests().isEmpty());
}

// Plans and coupons come in separate replies; a plan clicked before the coupons were there gets its
// best coupon when they arrive.
void tst_KyShopFragment::coupons_arriving_after_the_choice()
{
    const auto page = open_page({ plan(3, 1, 1) }, {});
    QVERIFY(page);
    QTest::mouseClick(tile(*page, 3), Qt::LeftButton);
    // With no coupons at selection time, nothing is chosen and the panel shows the no-coupon text.
    QVERIFY(!page->chosen());
    QCOMPARE(text(*page, "text_discount_name"), QStringLiteral("无可用优惠券"));

    server.set_reply("/app/discountList", 200, envelope(QJsonArray { coupon(2, 3, 0, "10") }));
    QSignalSpy discounts(shop_service::instance(), &shop_service::discount_updated);
    // Fetches the coupons again directly, as a later reply would arrive; the selected plan then
    // gets coupon 2, and 30 less 10 leaves 20.
    api_service::get_discount();
    QVERIFY(discounts.wait());
    QVERIFY(page->chosen());
    QCOMPARE(text(*page, "text_discount_name"), QStringLiteral("券2"));
    QCOMPARE(text(*page, "text_discount_source"), QStringLiteral("￥20"));
}

void tst_KyShopFragment::chooser_choice_reaches_panel()
{
    const auto page = open_page({ plan(3, 1, 1, "30.00") },
                                { coupon(1, 3, 0, "10"), coupon(2, 1, 10, "3", 1), coupon(4, 3, 0, "2") });
    QVERIFY(page);
    QTest::mouseClick(tile(*page, 3), Qt::LeftButton);
    QCOMPARE(text(*page, "text_discount_name"), QStringLiteral("券1"));

    // A click inside the panel opens the chooser, which the tests expect as a child of the page at
    // a fixed place.
    QTest::mouseClick(panel(*page), Qt::LeftButton, {}, QPoint(30, 30));
    auto *chooser = page->findChild<KyChooseCouponView *>();
    QVERIFY(chooser && chooser->isVisible());
    QCOMPARE(chooser->pos(), QPoint(36, 93));
    QCOMPARE(chooser->plan()->id, 3);

    auto *list = chooser->findChild<QListWidget *>(QStringLiteral("coupon_list"));
    auto click = [list](int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    };
    // Rows: 券1, 券4, 不使用优惠, 券2 (expired).
    QCOMPARE(list->count(), 4);
    // The expired row cannot be picked: the choice stays on coupon 1.
    click(3);
    QCOMPARE(text(*page, "text_discount_name"), QStringLiteral("券1"));
    // Coupon 4 saves 2 of 30, leaving 28.
    click(1);
    QCOMPARE(text(*page, "text_discount_name"), QStringLiteral("券4"));
    QCOMPARE(text(*page, "text_discount_money"), QStringLiteral("已优惠￥2"));
    QCOMPARE(text(*page, "text_discount_source"), QStringLiteral("￥28"));
    // The no-coupon row clears the saving text and leaves the full price.
    click(2);
    QCOMPARE(text(*page, "text_discount_name"), QStringLiteral("不使用优惠券"));
    QCOMPARE(text(*page, "text_discount_money"), QString());
    QCOMPARE(text(*page, "text_discount_source"), QStringLiteral("￥30"));

    // Deselecting the plan puts the chooser away with the panel.
    QTest::mouseClick(tile(*page, 3), Qt::LeftButton);
    QVERIFY(!chooser->isVisible());
}

void tst_KyShopFragment::buy_carries_plan_coupon_and_channel_data()
{
    QTest::addColumn<QJsonArray>("coupons");
    // Row 2 is the no-coupon row when two usable coupons come first in the list.
    QTest::addColumn<int>("chooser_row"); // -1: keep the default coupon
    QTest::addColumn<int>("channel_row");
    QTest::addColumn<QString>("discount_id");
    QTest::addColumn<QString>("pay_server");

    const QJsonArray two { coupon(1, 3, 0, "5"), coupon(2, 3, 0, "8") };
    // Coupon 2 saves 8 against 5, so it is the default and is sent as 1002; an order without a
    // coupon sends "0".
    QTest::newRow("default_coupon_first_channel") << two << -1 << 0 << "1002"
                                                  << "alipay";
    QTest::newRow("no_coupon_entry_second_channel") << two << 2 << 1 << "0"
                                                    << "wxpay";
    // The only coupon is expired, so nothing is chosen and "0" is sent.
    QTest::newRow("no_coupon_available") << QJsonArray { coupon(1, 3, 0, "5", 1) } << -1 << 0 << "0"
                                         << "alipay";
}

void tst_KyShopFragment::buy_carries_plan_coupon_and_channel()
{
    QFETCH(QJsonArray, coupons);
    QFETCH(int, chooser_row);
    QFETCH(int, channel_row);
    QFETCH(QString, discount_id);
    QFETCH(QString, pay_server);

    const auto page = open_page({ plan(1, 1, 0), plan(3, 1, 1, "30.00") }, coupons);
    QVERIFY(page);
    QTest::mouseClick(tile(*page, 3), Qt::LeftButton);
    if (chooser_row >= 0) {
        QTest::mouseClick(panel(*page), Qt::LeftButton, {}, QPoint(30, 30));
        auto *list = page->findChild<QListWidget *>(QStringLiteral("coupon_list"));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(chooser_row)).center());
    }

    KyPayWayDialog *dialog = open_pay_dialog(*page);
    QVERIFY(dialog);
    QVERIFY(dialog->isModal());
    auto *ways = dialog->findChild<QListWidget *>(QStringLiteral("ways"));
    // Waits because the channel list fills from the pay-method reply, which may not have arrived
    // yet.
    QTRY_COMPARE(ways->count(), 2);
    ways->setCurrentRow(channel_row);
    QSignalSpy bought(shop_service::instance(), &shop_service::buy_finished);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("sure_button")), Qt::LeftButton);
    QVERIFY(bought.wait());

    const QList<http_fake_request> buys = buy_requests();
    QCOMPARE(buys.size(), 1);
    // The buy request body is read as URL-encoded form fields.
    const QUrlQuery form(QString::fromUtf8(buys.first().body));
    QCOMPARE(form.queryItemValue(QStringLiteral("shop")), QStringLiteral("3"));
    QCOMPARE(form.queryItemValue(QStringLiteral("discount_id")), discount_id);
    QCOMPARE(form.queryItemValue(QStringLiteral("pay_server")), pay_server);

    // The address from the buy reply is opened exactly once, with nothing else.
    QCOMPARE(opened, QList<QUrl>({ QUrl(QStringLiteral("http://127.0.0.1:1/pay/T100")) }));
    QCOMPARE(message_boxes(), QStringList({ QStringLiteral("订单创建成功，即将跳转到浏览器支付...") }));
    // The buy button is usable again once the reply has been handled.
    QVERIFY(page->findChild<QPushButton *>(QStringLiteral("button_buy_now"))->isEnabled());
}

void tst_KyShopFragment::failed_buy_shows_message_and_opens_nothing()
{
    // A code-0 reply; its msg is expected word for word in the message box.
    server.set_reply("/app/buy", 200, R"({"code":0,"msg":"库存不足","data":{}})");
    const auto page = open_page({ plan(3, 1, 1) }, {});
    QVERIFY(page);
    QTest::mouseClick(tile(*page, 3), Qt::LeftButton);
    KyPayWayDialog *dialog = open_pay_dialog(*page);
    QVERIFY(dialog);
    QSignalSpy bought(shop_service::instance(), &shop_service::buy_finished);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("sure_button")), Qt::LeftButton);
    QVERIFY(bought.wait());
    QCOMPARE(message_boxes(), QStringList({ QStringLiteral("库存不足") }));
    QVERIFY(opened.isEmpty());
    QVERIFY(page->findChild<QPushButton *>(QStringLiteral("button_buy_now"))->isEnabled());
}

void tst_KyShopFragment::non_web_pay_address_is_not_opened()
{
    // A file address must not reach the launcher, even though this launcher would accept it.
    server.set_reply("/app/buy", 200, buy_reply(QStringLiteral("file:///etc/passwd")));
    const auto page = open_page({ plan(3, 1, 1) }, {});
    QVERIFY(page);
    QTest::mouseClick(tile(*page, 3), Qt::LeftButton);
    KyPayWayDialog *dialog = open_pay_dialog(*page);
    QVERIFY(dialog);
    QSignalSpy bought(shop_service::instance(), &shop_service::buy_finished);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("sure_button")), Qt::LeftButton);
    QVERIFY(bought.wait());
    QVERIFY(opened.isEmpty());
}

// Last: the unanswered request is ended by the transport's time-out.
void tst_KyShopFragment::one_order_at_a_time()
{
    http_fake_reply silent;
    // This reply is never answered, so only the shortened time-out set below ends the request.
    silent.hang = true;
    server.set_reply("/app/buy", silent);
    const int saved_timeout = ky::transfer_timeout_ms();
    ky::set_transfer_timeout_ms(1500);

    const auto page = open_page({ plan(3, 1, 1) }, {});
    QVERIFY(page);
    QTest::mouseClick(tile(*page, 3), Qt::LeftButton);
    KyPayWayDialog *dialog = open_pay_dialog(*page);
    QVERIFY(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("sure_button")), Qt::LeftButton);
    QTRY_COMPARE(buy_requests().size(), 1);

    auto *buy = page->findChild<QPushButton *>(QStringLiteral("button_buy_now"));
    // While the order is pending, the buy button is disabled and a second click opens no dialog.
    QVERIFY(!buy->isEnabled());
    QVERIFY(!open_pay_dialog(*page));

    QSignalSpy bought(shop_service::instance(), &shop_service::buy_finished);
    QVERIFY(bought.wait(10000));
    // Restored before the checks, because a failing QCOMPARE returns at once and would otherwise
    // leave the short time-out in place.
    ky::set_transfer_timeout_ms(saved_timeout);
    // The first argument of buy_finished is false for a transfer that timed out.
    QCOMPARE(bought.first().at(0).toBool(), false);
    QVERIFY(buy->isEnabled());
    QCOMPARE(buy_requests().size(), 1);
    QVERIFY(opened.isEmpty());
    const QStringList shown = message_boxes();
    QCOMPARE(shown.size(), 1);
    // The message for a time-out starts with the network-error prefix, followed by text from the
    // transport.
    QVERIFY(shown.first().startsWith(QStringLiteral("网络错误: ")));
}

QTEST_MAIN(tst_KyShopFragment)
#include "tst_KyShopFragment.moc"
