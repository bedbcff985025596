/*
 * Checks the shop model: the coupon rules and best-coupon choice of discount, price text read as
 * cents (also under a decimal-comma C locale), forgiving JSON reading of shop items, coupons,
 * orders and pay channels, and set_order's effect on stock and order fields. The helpers make a
 * plan that has only an id and a price, and parse JSON literals. Each test fills a fresh record
 * from JSON and compares fields. The locale test swaps the process-wide C numeric locale through
 * numeric_locale_scope, which restores it when the scope ends.
 */
#include "model/discount.h"
#include "model/pay_channel.h"
#include "model/pay_order.h"
#include "model/shop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <cstdlib>

namespace {

// The coupon tests vary only the price text.
std::shared_ptr<shop_item> plan_priced(const QString &price)
{
    auto plan = std::make_shared<shop_item>();
    plan->id = 1;
    plan->price = price;
    return plan;
}

QJsonArray array_of(const QByteArray &json)
{
    // Malformed JSON yields an empty array here, and an empty object in object_of.
    return QJsonDocument::fromJson(json).array();
}

QJsonObject object_of(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Switches the C library's numeric locale for one scope and restores it, even when a check fails.
class numeric_locale_scope {
public:
    numeric_locale_scope(const QByteArray &locale_path, const char *locale)
        : previous(std::setlocale(LC_NUMERIC, nullptr))
    {
        // LOCPATH tells the GNU C library where to find compiled locales. An empty value is passed
        // on Windows.
        qputenv("LOCPATH", locale_path);
        // Stays false when the locale cannot be set, and the test then skips.
        active = std::setlocale(LC_NUMERIC, locale) != nullptr;
    }
    ~numeric_locale_scope()
    {
        // Restores from a copy, because the string setlocale returns may be overwritten by a later
        // call.
        std::setlocale(LC_NUMERIC, previous.constData());
        qunsetenv("LOCPATH");
    }
    bool active = false;

private:
    QByteArray previous;
};

} // namespace

class tst_shop : public QObject {
    Q_OBJECT

private slots:
    void coupon_rules_data();
    void coupon_rules();
    void best_for_data();
    void best_for();
    void discount_reading();
    void cents_and_leading_number_data();
    void cents_and_leading_number();
    void prices_read_alike_under_a_decimal_comma_locale();
    void shop_item_content_data();
    void shop_item_content();
    void shop_reading_is_forgiving();
    void set_order_success();
    void set_order_failure_resets();
    void set_order_unknown_plan();
    void pay_channel_load_and_lookup();
    void orders_append();
};

void tst_shop::coupon_rules_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("min_money");
    QTest::addColumn<QString>("discount_text");
    QTest::addColumn<int>("is_expire");
    QTest::addColumn<QString>("price");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<float>("saving");

    // An unusable coupon has saving -1. Type 1 needs the price to reach min_money: 29.99 is below
    // 30.
    QTest::newRow("type1_below_min") << 1 << 30 << "5" << 0 << "29.99" << false << -1.0f;
    QTest::newRow("type1_at_min") << 1 << 30 << "5" << 0 << "30.00" << true << 5.0f;
    // A type 1 saving is not capped by the price: 50 off a 30 plan saves 50.
    QTest::newRow("type1_not_capped") << 1 << 0 << "50" << 0 << "30" << true << 50.0f;
    QTest::newRow("type1_expired") << 1 << 0 << "5" << 1 << "30" << false << -1.0f;
    // A type 2 discount is the share paid: 0.8 of 100 saves 20. Type 2 ignores min_money.
    QTest::newRow("type2_share_paid") << 2 << 0 << "0.8" << 0 << "100" << true << 20.0f;
    QTest::newRow("type2_expired") << 2 << 0 << "0.8" << 1 << "100" << false << -1.0f;
    QTest::newRow("type2_ignores_min") << 2 << 500 << "0.5" << 0 << "10" << true << 5.0f;
    // Type 3 saves its discount but never more than the price.
    QTest::newRow("type3_capped_by_price") << 3 << 0 << "50" << 0 << "30" << true << 30.0f;
    QTest::newRow("type3_equal_to_price") << 3 << 0 << "30" << 0 << "30.00" << true << 30.0f;
    QTest::newRow("type3_below_price") << 3 << 0 << "12.5" << 0 << "30" << true << 12.5f;
    QTest::newRow("type3_expired") << 3 << 0 << "12.5" << 1 << "30" << false << -1.0f;
    // A price with no leading number fails even a min_money of 1.
    QTest::newRow("price_not_numeric") << 1 << 1 << "5" << 0 << "免费" << false << -1.0f;
    // Only the leading number counts: "15.00元" reads 15 and reaches min_money 15.
    QTest::newRow("price_leading_number") << 1 << 15 << "5" << 0 << "15.00元" << true << 5.0f;
    // An unknown type is usable but saves nothing.
    QTest::newRow("unknown_type_saves_nothing") << 7 << 0 << "5" << 0 << "30" << true << 0.0f;
    // Only is_expire 1 rules a coupon out.
    QTest::newRow("is_expire_other_than_1") << 3 << 0 << "5" << 2 << "30" << true << 5.0f;
}

void tst_shop::coupon_rules()
{
    QFETCH(int, type);
    QFETCH(int, min_money);
    QFETCH(QString, discount_text);
    QFETCH(int, is_expire);
    QFETCH(QString, price);
    QFETCH(bool, usable);
    QFETCH(float, saving);

    QJsonObject json { { "type", type },
                       { "min_money", min_money },
                       { "discount", discount_text },
                       { "is_expire", is_expire } };
    const auto coupon = discount::item_from_json(json);
    const auto plan = plan_priced(price);
    QCOMPARE(discount::usable_for(plan, coupon), usable);
    // Float savings are compared within a tolerance.
    QVERIFY2(qAbs(discount::saving(plan, coupon) - saving) < 1e-4f,
             qPrintable(QString::number(double(discount::saving(plan, coupon)))));
}

void tst_shop::best_for_data()
{
    QTest::addColumn<QByteArray>("coupons");
    QTest::addColumn<QString>("price");
    QTest::addColumn<int>("chosen_id"); // 0: none

    // At price 30, id 1 saves 5, id 2 saves 15 and id 3 saves 8, so id 2 is chosen.
    QTest::newRow("largest_saving") << QByteArray(R"([{"id":1,"type":3,"discount":"5"},
        {"id":2,"type":2,"discount":"0.5"},{"id":3,"type":1,"discount":"8","min_money":0}])")
                                    << "30" << 2;
    QTest::newRow("tie_earlier_wins") << QByteArray(R"([{"id":1,"type":3,"discount":"5"},
        {"id":2,"type":1,"discount":"5","min_money":10}])")
                                      << "30" << 1;
    QTest::newRow("expired_skipped") << QByteArray(R"([{"id":1,"type":3,"discount":"20","is_expire":1},
        {"id":2,"type":3,"discount":"3"}])")
                                     << "30" << 2;
    // Discounts given as JSON numbers rather than text are never chosen.
    QTest::newRow("number_discount_never_chosen") << QByteArray(R"([{"id":1,"type":3,"discount":20},
        {"id":2,"type":1,"discount":9,"min_money":0}])")
                                                  << "30" << 0;
    QTest::newRow("min_money_not_reached")
        << QByteArray(R"([{"id":1,"type":1,"discount":"5","min_money":50}])") << "49.99" << 0;
    // A type 2 discount of 1 saves 0, and a zero saving is not chosen.
    QTest::newRow("zero_saving_not_chosen")
        << QByteArray(R"([{"id":1,"type":2,"discount":"1"}])") << "30" << 0;
    QTest::newRow("no_coupons") << QByteArray("[]") << "30" << 0;
}

void tst_shop::best_for()
{
    QFETCH(QByteArray, coupons);
    QFETCH(QString, price);
    QFETCH(int, chosen_id);

    discount record;
    QVERIFY(record.init_data(array_of(coupons)));
    const auto chosen = record.best_for(plan_priced(price));
    QCOMPARE(chosen ? chosen->id : 0, chosen_id);
    // A null plan yields no coupon.
    QVERIFY(!record.best_for(nullptr));
}

void tst_shop::discount_reading()
{
    discount record;
    // Qt Test fails if this debug message is not emitted, so the title must be logged.
    QTest::ignoreMessage(QtDebugMsg, "discount title: 新人券");
    record.init_data(array_of(R"([{"id":4,"title":"新人券","coupon_id":"9","type":2,"min_money":1.5,
        "discount":"0.85","num":3,"created_at":"c","sort":2,"is_close":1,"time_expire":"t","is_expire":0},
        "not an object"])"));
    QCOMPARE(record.coupons.size(), 2);
    const discount_item &first = *record.coupons.first();
    QCOMPARE(first.id, 4);
    QCOMPARE(first.title, QStringLiteral("新人券"));
    // A coupon_id given as text reads 0, and a non-integral min_money (1.5) reads 0.
    QCOMPARE(first.coupon_id, 0);
    QCOMPARE(first.min_money, 0);
    QCOMPARE(first.discount, 0.85f);
    QCOMPARE(first.is_close, 1);
    // The non-object element still becomes a coupon, with type 0.
    QCOMPARE(record.coupons.last()->type, 0);

    // A held coupon outlives re-reading with an empty array.
    const auto kept = record.coupons.first();
    record.init_data(QJsonArray());
    QVERIFY(record.coupons.isEmpty());
    QCOMPARE(kept->title, QStringLiteral("新人券"));
}

void tst_shop::cents_and_leading_number_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("cents");
    QTest::newRow("plain") << "15.00" << qint64(1500);
    // Rounds half up: 12.5 cents becomes 13.
    QTest::newRow("rounds_half_up") << "0.125" << qint64(13);
    // Gives 2999 even though 29.99 has no exact binary form.
    QTest::newRow("binary_fraction") << "29.99" << qint64(2999);
    QTest::newRow("leading_blank") << " 8.5" << qint64(850);
    QTest::newRow("trailing_text") << "12元" << qint64(1200);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("not_a_number") << "abc" << qint64(0);
    // The cents value is clamped at 10^15.
    QTest::newRow("huge_is_clamped") << "1e400" << qint64(1000000000000000);
    QTest::newRow("nan_is_zero") << "nan" << qint64(0);
    QTest::newRow("signed_fraction") << "-.5元" << qint64(-49);
    QTest::newRow("exponent") << "1.5e2x" << qint64(15000);
    // An exponent mark without digits is ignored: "7e" reads 7.
    QTest::newRow("bare_exponent_mark") << "7e" << qint64(700);
    // A comma ends the number whatever the locale.
    QTest::newRow("comma_ends_number") << "15,25" << qint64(1500);
    // Only ASCII digits are read.
    QTest::newRow("full_width_digits") << "１５" << qint64(0);
}

void tst_shop::cents_and_leading_number()
{
    QFETCH(QString, text);
    QFETCH(qint64, cents);
    QCOMPARE(discount::cents(discount::leading_number(text)), cents);
}

void tst_shop::prices_read_alike_under_a_decimal_comma_locale()
{
    // A German desktop writes "15,25": Qt adopts the environment's locale at start on Unix, and the C
    // runtime takes the user's region on Windows.
#ifdef Q_OS_WIN
    // Windows carries its locales; its C runtime names them by language and country.
    numeric_locale_scope german(QByteArray(), "German_Germany.1252");
#else
    // Builds a German locale into a temporary directory, so none needs to be installed on the
    // system.
    const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
    if (localedef.isEmpty())
        QSKIP("localedef is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess build;
    build.start(localedef,
                { QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                  QStringLiteral("UTF-8"), dir.filePath(QStringLiteral("de_DE.UTF-8")) });
    // Allows up to two minutes for localedef.
    QVERIFY(build.waitForFinished(120000));
    numeric_locale_scope german(QFile::encodeName(dir.path()), "de_DE.UTF-8");
#endif
    if (!german.active)
        QSKIP("no German locale could be set");
    QCOMPARE(std::atof("15.25"), 15.0); // the C library now stops at the point

    // Reads 15.25 even though the C library now stops at the point.
    QCOMPARE(discount::cents(discount::leading_number(QStringLiteral("15.25"))), qint64(1525));
    const auto coupon = discount::item_from_json(QJsonObject { { "type", 2 }, { "discount", "0.8" } });
    // Coupon discount text is read without the C locale too: "0.8" and not 0.
    QCOMPARE(coupon->discount, 0.8f);
    QVERIFY(qAbs(discount::saving(plan_priced(QStringLiteral("100")), coupon) - 20.0f) < 1e-4f);
    const auto threshold = discount::item_from_json(QJsonObject { { "type", 1 }, { "min_money", 30 } });
    // 29.99 must still fall short of min_money 30.
    QVERIFY(!discount::usable_for(plan_priced(QStringLiteral("29.99")), threshold));
}

void tst_shop::shop_item_content_data()
{
    QTest::addColumn<QJsonValue>("content");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("class_expire");

    // content is JSON text holding an object, and the fields are taken from that parsed text.
    QTest::newRow("json_text") << QJsonValue(R"({"info":"30天高级","class_expire":"30","fake_price":"99"})")
                               << "30天高级"
                               << "30";
    // Each of the other rows (a real object, array text, broken text, number values) leaves info
    // and class_expire empty.
    QTest::newRow("object_not_text") << QJsonValue(QJsonObject { { "info", "x" } }) << ""
                                     << "";
    QTest::newRow("text_not_object") << QJsonValue("[1,2]") << ""
                                     << "";
    QTest::newRow("broken_text") << QJsonValue("{\"info\":") << ""
                                 << "";
    QTest::newRow("number_values") << QJsonValue(R"({"info":5,"class_expire":30})") << ""
                                   << "";
}

void tst_shop::shop_item_content()
{
    QFETCH(QJsonValue, content);
    QFETCH(QString, info);
    QFETCH(QString, class_expire);
    const auto item = shop::item_from_json(QJsonObject { { "id", 3 }, { "content", content } });
    QCOMPARE(item->id, 3);
    QCOMPARE(item->content.info, info);
    QCOMPARE(item->content.class_expire, class_expire);
}

void tst_shop::shop_reading_is_forgiving()
{
    shop record;
    // Before any order, price holds this placeholder text.
    QCOMPARE(record.price, QStringLiteral("暂无价格"));
    record.init_data(array_of(R"([{"id":1,"name":"月付","price":"15.00","type":1,"is_top":1,"can_num":5},
        {"id":"2","price":15,"type":2.5}])"));
    QCOMPARE(record.items.size(), 2);
    QCOMPARE(record.items.at(0)->name, QStringLiteral("月付"));
    QCOMPARE(record.items.at(0)->is_top, 1);
    // The wrong JSON types read as defaults: an id given as text reads 0, a numeric price reads
    // empty and type 2.5 reads 0.
    QCOMPARE(record.items.at(1)->id, 0);
    QCOMPARE(record.items.at(1)->price, QString());
    QCOMPARE(record.items.at(1)->type, 0);
}

void tst_shop::set_order_success()
{
    shop record;
    // Id 2 appears twice, so the order's shop_id matches two items.
    record.init_data(array_of(R"([{"id":1,"can_num":5},{"id":2,"can_num":5},{"id":2,"can_num":5}])"));
    record.set_order(true, object_of(R"({"tradeno":"T1","userid":7,"price":"13.50","shop_id":2,
        "notify_url":"http://n/","pay_url":"http://p/T1"})"));
    QCOMPARE(record.items.at(0)->can_num, 5);
    // Only the first item with the ordered shop_id loses one from can_num.
    QCOMPARE(record.items.at(1)->can_num, 4);
    QCOMPARE(record.items.at(2)->can_num, 5);
    QCOMPARE(record.tradeno, QStringLiteral("T1"));
    QCOMPARE(record.userid, 7);
    QCOMPARE(record.price, QStringLiteral("13.50"));
    QCOMPARE(record.shop_id, 2);
    QCOMPARE(record.notify_url, QStringLiteral("http://n/"));
    QCOMPARE(record.pay_url, QStringLiteral("http://p/T1"));
}

void tst_shop::set_order_failure_resets()
{
    shop record;
    record.init_data(array_of(R"([{"id":2,"can_num":5}])"));
    record.set_order(true,
                     object_of(R"({"tradeno":"T1","userid":7,"price":"13.50","shop_id":2,"pay_url":"u"})"));
    record.set_order(false, object_of(R"({"shop_id":2})"));
    // A failed order resets every order field to its default, including the placeholder price. The
    // stock taken by the earlier success stays taken.
    QCOMPARE(record.items.at(0)->can_num, 4);
    QCOMPARE(record.tradeno, QString());
    QCOMPARE(record.userid, 0);
    QCOMPARE(record.price, QStringLiteral("暂无价格"));
    QCOMPARE(record.shop_id, 0);
    QCOMPARE(record.pay_url, QString());
    QCOMPARE(record.notify_url, QString());
}

void tst_shop::set_order_unknown_plan()
{
    shop record;
    record.init_data(array_of(R"([{"id":1,"can_num":5}])"));
    record.set_order(true, object_of(R"({"tradeno":"T9","shop_id":99})"));
    // An unknown shop_id changes no stock, yet the order fields are still stored.
    QCOMPARE(record.items.at(0)->can_num, 5);
    QCOMPARE(record.shop_id, 99);
    QCOMPARE(record.tradeno, QStringLiteral("T9"));
}

void tst_shop::pay_channel_load_and_lookup()
{
    pay_channel record;
    QVERIFY(!record.is_init);
    record.load_data(array_of(R"([{"id":3,"pay_name":"支付宝","pay_server":"alipay","pay_type":1,"sort":1},
        {"id":3,"pay_server":"second"},{"id":5,"pay_server":"wxpay"}])"));
    // load_data sets is_init and keeps duplicate ids.
    QVERIFY(record.is_init);
    QCOMPARE(record.channels.size(), 3);
    QCOMPARE(record.channels.first().pay_name, QStringLiteral("支付宝"));
    // server_of returns the first channel with the id, and an empty string for an unknown one.
    QCOMPARE(record.server_of(3), QStringLiteral("alipay"));
    QCOMPARE(record.server_of(5), QStringLiteral("wxpay"));
    QCOMPARE(record.server_of(4), QString());
    // Loading an empty array clears the channels.
    record.load_data(QJsonArray());
    QVERIFY(record.channels.isEmpty());
}

void tst_shop::orders_append()
{
    QList<pay_order> orders;
    // add_orders appends to the list. A discount_data object supplies the title and type.
    add_orders(orders, array_of(R"([{"userid":1,"total":"15.00","status":1,"datetime":1700000000,
        "shop_name":"月付","discount_data":{"title":"券","type":3}}])"));
    add_orders(orders, array_of(R"([{"total":15,"discount_data":"none"}])"));
    QCOMPARE(orders.size(), 2);
    QCOMPARE(orders.at(0).total, QStringLiteral("15.00"));
    QCOMPARE(orders.at(0).title, QStringLiteral("券"));
    QCOMPARE(orders.at(0).type, 3);
    QCOMPARE(orders.at(0).datetime, 1700000000);
    // A numeric total reads empty, and a non-object discount_data leaves the title empty.
    QCOMPARE(orders.at(1).total, QString());
    QCOMPARE(orders.at(1).title, QString());
}

QTEST_GUILESS_MAIN(tst_shop)
#include "tst_shop.moc"
