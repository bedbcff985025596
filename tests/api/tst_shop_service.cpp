/*
 * Tests shop_service through api_service against a local api_http_responder that initTestCase sets
 * as the app's default API URL. It covers the two-round result pattern of the catalogue and coupon
 * signals, failed fetches leaving state untouched, the exact request for each call, what a
 * successful or refused buy leaves in shop_info, a pay-channel refusal keeping earlier channels,
 * and payment orders being appended. init waits until no request is in flight before clearing the
 * recorded requests, so a late reply from one test is not recorded into the next. All tests share
 * the app_data singleton, so state set by one test is seen by the tests after it.
 */
#include "api/api_service.h"
#include "api/ky.h"
#include "api/shop_service.h"
#include "model/app_data.h"
#include "support/api_http_responder.h"
#include "support/api_test_env.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class tst_shop_service : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void catalogue_and_coupons_is_init_sequence();
    void failed_catalogue_emits_nothing();
    void request_parameters_data();
    void request_parameters();
    void buy_success_records_order();
    void buy_failure_resets_order();
    void pay_channel_refusal_keeps_channels();
    void pay_orders_append();

private:
    std::unique_ptr<api_test_env> env;
    api_http_responder server;
};

void tst_shop_service::initTestCase()
{
    env = std::make_unique<api_test_env>();
    QVERIFY(env->is_valid());
    QVERIFY(server.start());
    app_data::instance().config.set_default_api_urls({ server.base_url() });
}

void tst_shop_service::init()
{
    // Polled rather than checked, since replies from the previous test may still be on their way.
    QTRY_VERIFY(ky::requests_in_flight() == 0);
    server.requests.clear();
}

void tst_shop_service::catalogue_and_coupons_is_init_sequence()
{
    server.set_reply("/app/shop", 200,
                     R"({"code":1,"msg":"ok","data":[{"id":1,"price":"15.00","can_num":3}]})");
    server.set_reply("/app/discountList", 200,
                     R"({"code":1,"msg":"ok","data":[{"id":2,"type":3,"discount":"5"}]})");
    QSignalSpy shops(shop_service::instance(), &shop_service::shop_updated);
    QSignalSpy coupons(shop_service::instance(), &shop_service::discount_updated);

    // Each round sends both requests and waits for one more emission of each signal.
    for (int round = 0; round < 2; ++round) {
        api_service::get_shop();
        api_service::get_discount();
        QTRY_COMPARE(shops.count(), round + 1);
        QTRY_COMPARE(coupons.count(), round + 1);
    }
    // The first signal argument is false on the first round and true on the second, for the shop
    // and coupon signals alike.
    QCOMPARE(shops.at(0).at(0).toBool(), false);
    QCOMPARE(shops.at(1).at(0).toBool(), true);
    QCOMPARE(coupons.at(0).at(0).toBool(), false);
    QCOMPARE(coupons.at(1).at(0).toBool(), true);
    QCOMPARE(app_data::instance().shop_info.items.size(), 1);
    QCOMPARE(app_data::instance().discounts.coupons.size(), 1);
    // With one plan priced 15.00 and one coupon loaded, best_for returns the coupon with id 2.
    const auto best = app_data::instance().discounts.best_for(app_data::instance().shop_info.items.first());
    QVERIFY(best);
    QCOMPARE(best->id, 2);
}

void tst_shop_service::failed_catalogue_emits_nothing()
{
    // A code-0 refusal for the catalogue and a 500 for the coupons.
    server.set_reply("/app/shop", 200, R"({"code":0,"msg":"维护中","data":[]})");
    server.set_reply("/app/discountList", 500, "oops");
    // Cleared here so the check below shows that the failed fetch did not set it.
    app_data::instance().shop_info.is_init = false;
    const int plans = app_data::instance().shop_info.items.size();
    QSignalSpy shops(shop_service::instance(), &shop_service::shop_updated);
    QSignalSpy coupons(shop_service::instance(), &shop_service::discount_updated);
    api_service::get_shop();
    api_service::get_discount();
    // Waits for both requests to be recorded and their replies handled, so the absence of signals
    // is checked only after both replies were processed.
    QTRY_COMPARE(server.requests.size(), 2);
    QTRY_VERIFY(ky::requests_in_flight() == 0);
    QCOMPARE(shops.count(), 0);
    QCOMPARE(coupons.count(), 0);
    QVERIFY(!app_data::instance().shop_info.is_init);
    // The plan list keeps the size it had before the failed fetch.
    QCOMPARE(app_data::instance().shop_info.items.size(), plans);
}

void tst_shop_service::request_parameters_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");

    // operation picks the branch of the switch below. Discounts are fetched with type=1 and pay
    // channels with type=3; buy posts discount_id, pay_server and shop sorted by key, a space in
    // pay_server is sent as %20, and a negative coupon id goes out unchanged.
    QTest::newRow("shop") << 0 << QByteArray("GET") << QByteArray("/app/shop?") << QByteArray();
    QTest::newRow("discount") << 1 << QByteArray("GET") << QByteArray("/app/discountList?type=1")
                              << QByteArray();
    QTest::newRow("pay_channel") << 2 << QByteArray("GET") << QByteArray("/app/getPayMethod?type=3")
                                 << QByteArray();
    QTest::newRow("buy_without_coupon") << 3 << QByteArray("POST") << QByteArray("/app/buy")
                                        << QByteArray("discount_id=0&pay_server=alipay&shop=12");
    QTest::newRow("buy_with_coupon") << 4 << QByteArray("POST") << QByteArray("/app/buy")
                                     << QByteArray("discount_id=-3&pay_server=wx%20pay&shop=7");
    QTest::newRow("pay_order") << 5 << QByteArray("GET") << QByteArray("/app/payOrder?") << QByteArray();
}

void tst_shop_service::request_parameters()
{
    QFETCH(int, operation);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);

    switch (operation) {
    case 0:
        api_service::get_shop();
        break;
    case 1:
        api_service::get_discount();
        break;
    case 2:
        api_service::get_pay_channel();
        break;
    case 3:
        api_service::buy(12, 0, QStringLiteral("alipay"));
        break;
    case 4:
        api_service::buy(7, -3, QStringLiteral("wx pay"));
        break;
    case 5:
        api_service::get_pay_order();
        break;
    }
    // Polled because the responder records the request asynchronously.
    QTRY_COMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests.first().method, method);
    QCOMPARE(server.requests.first().target, target);
    QCOMPARE(server.requests.first().body, body);
}

void tst_shop_service::buy_success_records_order()
{
    shop &record = app_data::instance().shop_info;
    // Seeds one plan with id 12 and can_num 4, so the buy below can be checked against it.
    record.init_data(QJsonDocument::fromJson(R"([{"id":12,"can_num":4}])").array());
    server.set_reply("/app/buy", 200, R"({"code":1,"msg":"下单成功","data":{"tradeno":"T7","userid":8,
        "price":"10.00","shop_id":12,"notify_url":"http://n/","pay_url":"http://127.0.0.1/sandbox/pay/T7"}})");
    QSignalSpy bought(shop_service::instance(), &shop_service::buy_finished);
    api_service::buy(12, 0, QStringLiteral("alipay"));
    QVERIFY(bought.wait());
    QCOMPARE(bought.first().at(0).toBool(), true);
    QCOMPARE(bought.first().at(1).toString(), QStringLiteral("下单成功"));
    QCOMPARE(record.tradeno, QStringLiteral("T7"));
    QCOMPARE(record.pay_url, QStringLiteral("http://127.0.0.1/sandbox/pay/T7"));
    // A successful buy stores the trade number and pay URL and lowers plan 12's can_num from 4 to
    // 3.
    QCOMPARE(record.items.first()->can_num, 3);
}

void tst_shop_service::buy_failure_resets_order()
{
    shop &record = app_data::instance().shop_info;
    // Earlier order values are set first, so the reset is visible.
    record.tradeno = QStringLiteral("old");
    record.price = QStringLiteral("9.00");
    server.set_reply("/app/buy", 200, R"({"code":0,"msg":"套餐已售罄"})");
    QSignalSpy bought(shop_service::instance(), &shop_service::buy_finished);
    api_service::buy(12, 0, QStringLiteral("alipay"));
    QVERIFY(bought.wait());
    QCOMPARE(bought.first().at(0).toBool(), false);
    QCOMPARE(bought.first().at(1).toString(), QStringLiteral("套餐已售罄"));
    // A refused buy empties the trade number and replaces the price with the placeholder literal,
    // whatever was stored before.
    QCOMPARE(record.tradeno, QString());
    QCOMPARE(record.price, QStringLiteral("暂无价格"));
}

void tst_shop_service::pay_channel_refusal_keeps_channels()
{
    server.set_reply("/app/getPayMethod", 200,
                     R"({"code":1,"msg":"ok","data":[{"id":1,"pay_name":"支付宝","pay_server":"alipay"}]})");
    QSignalSpy channels(shop_service::instance(), &shop_service::pay_channel_updated);
    api_service::get_pay_channel();
    QVERIFY(channels.wait());
    QCOMPARE(channels.last().at(0).toBool(), true);
    QCOMPARE(app_data::instance().pay_channels.channels.size(), 1);

    // The second reply refuses with an empty list.
    server.set_reply("/app/getPayMethod", 200, R"({"code":0,"msg":"暂无支付方式","data":[]})");
    api_service::get_pay_channel();
    QVERIFY(channels.wait());
    QCOMPARE(channels.last().at(0).toBool(), false);
    QCOMPARE(channels.last().at(1).toString(), QStringLiteral("暂无支付方式"));
    // The refusal is reported with the server's message, but the one channel loaded before is
    // kept.
    QCOMPARE(app_data::instance().pay_channels.channels.size(), 1);
}

void tst_shop_service::pay_orders_append()
{
    server.set_reply("/app/payOrder", 200,
                     R"({"code":1,"msg":"ok","data":[{"total":"10.00","status":1,"shop_name":"月付"}]})");
    QList<pay_order> &orders = app_data::instance().pay_orders;
    // Cleared so the final count only reflects this test's two fetches.
    orders.clear();
    QSignalSpy updated(shop_service::instance(), &shop_service::pay_order_updated);
    api_service::get_pay_order();
    QVERIFY(updated.wait());
    api_service::get_pay_order();
    QVERIFY(updated.wait());
    QCOMPARE(updated.last().at(0).toBool(), true);
    // Two fetches of the same one-order reply leave two entries, so each fetch adds to the list.
    QCOMPARE(orders.size(), 2);
    QCOMPARE(orders.first().shop_name, QStringLiteral("月付"));
}

QTEST_GUILESS_MAIN(tst_shop_service)
#include "tst_shop_service.moc"
