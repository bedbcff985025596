/*
 * Drives the coupon chooser through the shared coupon model. Before each test, `init` loads six
 * coupons into `app_data`; each test then builds a view and calls `show_for_plan` with a plan
 * whose only set fields are id and price. Rows are read back as the item widgets of the
 * `coupon_list` list widget, and clicks go to that list's viewport at a row's rectangle. The
 * checks cover row order and per-row labels, which clicks emit `choosed_coupon_changed` and with
 * what, the one-row chosen mark, the reset when the view is shown again, and how `value_text`
 * formats a coupon's value.
 */
#include "model/app_data.h"
#include "ui/KyChooseCouponItem.h"
#include "ui/KyChooseCouponView.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

namespace {

// `coupon_id` is offset by 1000 from `id`, so a check on `id` (such as 22 for B) cannot pass by
// reading the wrong field.
QJsonObject coupon(int id, const QString &title, int type, int min_money, const QString &value, int expired)
{
    return { { QStringLiteral("id"), id },
             { QStringLiteral("coupon_id"), id + 1000 },
             { QStringLiteral("title"), title },
             { QStringLiteral("type"), type },
             { QStringLiteral("min_money"), min_money },
             { QStringLiteral("discount"), value },
             { QStringLiteral("is_expire"), expired } };
}

// Only `id` and `price` are set; the price is a decimal string such as "30.00".
std::shared_ptr<shop_item> plan_at(const QString &price)
{
    auto plan = std::make_shared<shop_item>();
    plan->id = 3;
    plan->price = price;
    return plan;
}

} // namespace

class tst_KyChooseCouponView : public QObject {
    Q_OBJECT
private slots:
    void init();
    void value_text_data();
    void value_text();
    void rows_in_order_with_states();
    void only_choosable_rows_are_chosen();
    void reopening_forgets_the_choice();
    void close_button_hides();

private:
    static QList<KyChooseCouponItem *> rows(KyChooseCouponView &view);
    static void click_row(KyChooseCouponView &view, int row);
    static QString label(KyChooseCouponItem *item, const char *name);
    static bool shown(KyChooseCouponItem *item, const char *name);
};

void tst_KyChooseCouponView::init()
{
    // Plan price 30: saves 30 (C), 6 (B), 5 (A), 2 (F); E needs 100; D has expired.
    app_data::instance().discounts.init_data(QJsonArray {
        coupon(21, QStringLiteral("A 满30减5"), 1, 30, QStringLiteral("5"), 0),
        coupon(22, QStringLiteral("B 八折"), 2, 0, QStringLiteral("0.8"), 0),
        coupon(14, QStringLiteral("D 过期"), 1, 10, QStringLiteral("3"), 1),
        coupon(23, QStringLiteral("C 立减50"), 3, 0, QStringLiteral("50"), 0),
        coupon(9, QStringLiteral("E 满100减20"), 1, 100, QStringLiteral("20"), 0),
        coupon(30, QStringLiteral("F 立减2"), 3, 0, QStringLiteral("2"), 0),
    });
}

// Returns the row widgets in list order, or an empty list when `coupon_list` is missing. An entry
// is null where an item's widget is not a `KyChooseCouponItem`.
QList<KyChooseCouponItem *> tst_KyChooseCouponView::rows(KyChooseCouponView &view)
{
    auto *list = view.findChild<QListWidget *>(QStringLiteral("coupon_list"));
    QList<KyChooseCouponItem *> items;
    for (int i = 0; list && i < list->count(); ++i)
        items << qobject_cast<KyChooseCouponItem *>(list->itemWidget(list->item(i)));
    return items;
}

// Scrolls first so the row has an on-screen rectangle to click. A failed QVERIFY here returns from
// this helper only; the failure is still recorded for the test.
void tst_KyChooseCouponView::click_row(KyChooseCouponView &view, int row)
{
    auto *list = view.findChild<QListWidget *>(QStringLiteral("coupon_list"));
    QVERIFY(list && row < list->count());
    list->scrollToItem(list->item(row));
    const QRect rect = list->visualItemRect(list->item(row));
    QVERIFY(rect.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

QString tst_KyChooseCouponView::label(KyChooseCouponItem *item, const char *name)
{
    // The named label must exist in the row, because the result of `findChild` is used without a
    // null check.
    return item->findChild<QLabel *>(QLatin1String(name))->text();
}

bool tst_KyChooseCouponView::shown(KyChooseCouponItem *item, const char *name)
{
    // `isVisibleTo(item)` judges visibility relative to the row, so the check works even in a test
    // that never shows the view.
    return item->findChild<QLabel *>(QLatin1String(name))->isVisibleTo(item);
}

// The share rows keep whole tenths only, so 0.85 reads "8折" just like 0.8. Types 1 and 3 both
// format as an amount with trailing zeros dropped, so 5.0 reads ¥5 and 5.25 reads ¥5.25.
void tst_KyChooseCouponView::value_text_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("share_0_8") << 2 << 0.8f << "8折";
    QTest::newRow("share_0_85_whole_tenths") << 2 << 0.85f << "8折";
    QTest::newRow("amount_whole") << 1 << 5.0f << "¥5";
    QTest::newRow("amount_half") << 1 << 5.5f << "¥5.5";
    QTest::newRow("amount_cents") << 3 << 5.25f << "¥5.25";
    QTest::newRow("amount_below_one") << 3 << 0.5f << "¥0.5";
    QTest::newRow("amount_fifty") << 3 << 50.0f << "¥50";
}

void tst_KyChooseCouponView::value_text()
{
    QFETCH(int, type);
    QFETCH(float, value);
    QFETCH(QString, text);
    discount_item item;
    item.id = 5;
    item.type = type;
    item.discount = value;
    QCOMPARE(KyChooseCouponItem::value_text(item), text);
    // The no-coupon entry made by `make_no_coupon` formats to an empty string.
    QCOMPARE(KyChooseCouponItem::value_text(*KyChooseCouponView::make_no_coupon()), QString());
}

void tst_KyChooseCouponView::rows_in_order_with_states()
{
    KyChooseCouponView view;
    view.show_for_plan(plan_at(QStringLiteral("30.00")));
    const QList<KyChooseCouponItem *> items = rows(view);
    QStringList titles;
    for (KyChooseCouponItem *item : items)
        titles << item->coupon()->title;
    // The usable coupons lead, largest saving first (C, B, A, F), followed by the no-coupon row.
    // The unusable ones come last, E (id 9) before D (id 14).
    QCOMPARE(
        titles,
        QStringList({ "C 立减50", "B 八折", "A 满30减5", "F 立减2", "不使用优惠", "E 满100减20", "D 过期" }));

    for (KyChooseCouponItem *item : items) {
        QVERIFY(!item->is_chosen());
        // Every row has the same fixed size of 215×20.
        QCOMPARE(item->size(), QSize(215, 20));
    }
    // Rows 0 to 4, the four usable coupons and the no-coupon row, show the state label and hide
    // the "no" label.
    for (int i = 0; i <= 4; ++i) {
        QVERIFY2(shown(items[i], "state"), qPrintable(titles[i]));
        QVERIFY2(!shown(items[i], "no"), qPrintable(titles[i]));
    }
    QCOMPARE(label(items[0], "price"), QStringLiteral("¥50"));
    QCOMPARE(label(items[1], "price"), QStringLiteral("8折"));
    QCOMPARE(label(items[4], "price"), QString());
    // E needs a price of 100 against 30, so it reads 不可用; D below is marked expired and reads 已过期.
    QVERIFY(!shown(items[5], "state"));
    QCOMPARE(label(items[5], "no"), QStringLiteral("不可用"));
    QVERIFY(!shown(items[6], "state"));
    QVERIFY(shown(items[6], "no"));
    QCOMPARE(label(items[6], "no"), QStringLiteral("已过期"));
}

void tst_KyChooseCouponView::only_choosable_rows_are_chosen()
{
    KyChooseCouponView view;
    view.show_for_plan(plan_at(QStringLiteral("30.00")));
    view.show();
    // The view is shown and exposed before any click, since `visualItemRect` and viewport clicks
    // need a laid-out, visible list.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy changed(&view, &KyChooseCouponView::choosed_coupon_changed);
    const QList<KyChooseCouponItem *> items = rows(view);

    // Rows 6 and 5 are D (expired) and E (needs 100); clicking them emits nothing and marks
    // nothing.
    click_row(view, 6); // expired
    click_row(view, 5); // price too low
    QCOMPARE(changed.count(), 0);
    QVERIFY(!items[6]->is_chosen() && !items[5]->is_chosen());

    click_row(view, 4); // no coupon
    QCOMPARE(changed.count(), 1);
    auto none = changed.last().at(0).value<std::shared_ptr<discount_item>>();
    QVERIFY(none && KyChooseCouponView::is_no_coupon(*none));
    // The no-coupon entry carries `coupon_id` 0 and is recognised by `is_no_coupon`.
    QCOMPARE(none->coupon_id, 0);
    QVERIFY(items[4]->is_chosen());

    click_row(view, 1);
    QCOMPARE(changed.count(), 2);
    // 22 is B's `id`; its `coupon_id` would be 1022.
    QCOMPARE(changed.last().at(0).value<std::shared_ptr<discount_item>>()->id, 22);
    QVERIFY(items[1]->is_chosen());
    // Choosing B clears the no-coupon row's mark, so only one row is chosen at a time, and the
    // view stays open afterwards.
    QVERIFY(!items[4]->is_chosen());
    QVERIFY(view.isVisible());
}

void tst_KyChooseCouponView::reopening_forgets_the_choice()
{
    KyChooseCouponView view;
    view.show_for_plan(plan_at(QStringLiteral("30.00")));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    click_row(view, 0);
    QVERIFY(rows(view).at(0)->is_chosen());

    // A cheaper plan: the 满30 coupon drops to the inapplicable rows (ordered by id: 9, 14, 21).
    view.show_for_plan(plan_at(QStringLiteral("15.00")));
    QStringList titles;
    for (KyChooseCouponItem *item : rows(view)) {
        QVERIFY(!item->is_chosen());
        titles << item->coupon()->title;
    }
    QCOMPARE(
        titles,
        QStringList({ "C 立减50", "B 八折", "F 立减2", "不使用优惠", "E 满100减20", "D 过期", "A 满30减5" }));
    QSignalSpy changed(&view, &KyChooseCouponView::choosed_coupon_changed);
    // Row 6 is now A, which has become unusable, so clicking it emits nothing.
    click_row(view, 6);
    QCOMPARE(changed.count(), 0);
}

void tst_KyChooseCouponView::close_button_hides()
{
    // Closing works without `show_for_plan` ever being called.
    KyChooseCouponView view;
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTest::mouseClick(view.findChild<QToolButton *>(QStringLiteral("button_close")), Qt::LeftButton);
    QVERIFY(!view.isVisible());
}

QTEST_MAIN(tst_KyChooseCouponView)
#include "tst_KyChooseCouponView.moc"
