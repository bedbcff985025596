/*
 * Checks the shop plan tile: the static trimming of trailing decimal zeros, the label texts a plan
 * fills in, the swap of background and colours on selection, and the clicked signal on a press.
 * Labels are found by object name through text_of, so a renamed label shows up as a failed
 * comparison rather than a crash. The look test builds the tile inside a page carrying shop.qss,
 * because the fonts and colours checked come from that sheet. Each test builds its own tile, so no
 * state is shared between tests.
 */
#include "ui/KyShopItem.h"
#include "ui/style_sheets.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

class tst_KyShopItem : public QObject {
    Q_OBJECT
private slots:
    void trim_decimal_zeros_data();
    void trim_decimal_zeros();
    void tile_texts_data();
    void tile_texts();
    void selection_look();
    void press_reports_the_tile();

private:
    // Returns the named label's text, or a "<missing name>" marker so that a failed QCOMPARE names
    // the absent label instead of dereferencing null.
    static QString text_of(const KyShopItem &tile, const char *name)
    {
        const auto *label = tile.findChild<QLabel *>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
};

// Zeros after a point are dropped, and the point too when nothing is left: "19.80" gives "19.8"
// and "100.00" gives "100". A string with no point keeps its zeros, and "0.00" keeps its leading
// "0".
void tst_KyShopItem::trim_decimal_zeros_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("whole_with_cents") << "100.00"
                                      << "100";
    QTest::newRow("one_trailing_zero") << "19.80"
                                       << "19.8";
    QTest::newRow("integer_keeps_zeros") << "100"
                                         << "100";
    QTest::newRow("fifteen") << "15.00"
                             << "15";
    QTest::newRow("no_zero_to_trim") << "2.75"
                                     << "2.75";
    QTest::newRow("below_one") << "0.50"
                               << "0.5";
    QTest::newRow("zero") << "0.00"
                          << "0";
    // Empty input must come back empty.
    QTest::newRow("empty") << ""
                           << "";
}

void tst_KyShopItem::trim_decimal_zeros()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(KyShopItem::trim_decimal_zeros(text), shown);
}

void tst_KyShopItem::tile_texts_data()
{
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("price_value");
    QTest::addColumn<QString>("per_day"); // empty: the per-day line is hidden

    QTest::newRow("month_at_15") << "15.00"
                                 << "30"
                                 << " ￥15"
                                 << "0.5";
    QTest::newRow("price_19_80") << "19.80"
                                 << "30"
                                 << " ￥19.8"
                                 << "0.66";
    QTest::newRow("price_100_no_point") << "100"
                                        << "10"
                                        << " ￥100"
                                        << "10";
    QTest::newRow("per_day_one_decimal") << "27.00"
                                         << "10"
                                         << " ￥27"
                                         << "2.7";
    QTest::newRow("per_day_rounded") << "298.00"
                                     << "365"
                                     << " ￥298"
                                     << "0.82";
    // Dividing by zero days would give infinity; the tile is expected to hide the per-day line
    // instead, and the loop below also checks that no "inf" text appears.
    QTest::newRow("zero_days") << "10.00"
                               << "0"
                               << " ￥10"
                               << "";
    QTest::newRow("no_day_count") << "10.00"
                                  << ""
                                  << " ￥10"
                                  << "";
    QTest::newRow("days_not_a_number") << "10.00"
                                       << "forever"
                                       << " ￥10"
                                       << "";
}

void tst_KyShopItem::tile_texts()
{
    QFETCH(QString, price);
    QFETCH(QString, days);
    QFETCH(QString, price_value);
    QFETCH(QString, per_day);

    // Only the fields the tile shows are filled in; the id is read back through plan_id.
    auto plan = std::make_shared<shop_item>();
    plan->id = 7;
    plan->name = QStringLiteral("高级会员 月付");
    plan->price = price;
    plan->content.class_expire = days;
    plan->content.info = QStringLiteral("全部线路");
    // The struck-out price is shown behind a fixed prefix exactly as given, so "60.00" keeps its
    // zeros, unlike the real price.
    plan->content.fake_price = QStringLiteral("60.00");

    KyShopItem tile;
    tile.set_plan(plan);
    QCOMPARE(tile.plan_id(), 7);
    QCOMPARE(text_of(tile, "text_title"), plan->name);
    // The day string is shown raw with a fixed suffix, even when it is empty or not a number.
    QCOMPARE(text_of(tile, "text_time"), days + QStringLiteral("天有效"));
    QCOMPARE(text_of(tile, "text_tips2"), QStringLiteral("全部线路"));
    QCOMPARE(text_of(tile, "text_price_prefix"), QStringLiteral("原价￥60.00"));
    QCOMPARE(text_of(tile, "text_price_value"), price_value);
    QCOMPARE(text_of(tile, "text_tips1"), per_day);
    // The three per-day labels are shown or hidden together; isVisibleTo(&tile) is used because
    // the tile itself is never shown.
    for (const char *name : { "text_tips1_prefix", "text_tips1", "text_tips1_suffix" }) {
        QVERIFY(!text_of(tile, name).contains(QStringLiteral("inf")));
        QCOMPARE(tile.findChild<QLabel *>(QLatin1String(name))->isVisibleTo(&tile), !per_day.isEmpty());
    }
}

// ensurePolished on the page applies its sheet down to the tile before any font or palette is
// read.
void tst_KyShopItem::selection_look()
{
    // Tiles take their look from the shop page's sheet, as on the page.
    QWidget page;
    page.setStyleSheet(style_sheets::load({ QStringLiteral("shop.qss") }));
    auto *tile_ptr = new KyShopItem(&page);
    KyShopItem &tile = *tile_ptr;
    page.ensurePolished();
    auto *back = tile.findChild<QLabel *>(QStringLiteral("back"));
    auto *back_choose = tile.findChild<QLabel *>(QStringLiteral("back_choose"));
    auto *title = tile.findChild<QLabel *>(QStringLiteral("text_title"));
    auto *time = tile.findChild<QLabel *>(QStringLiteral("text_time"));
    QVERIFY(back && back_choose && title && time);
    QVERIFY(back->isVisibleTo(&tile));
    QVERIFY(!back_choose->isVisibleTo(&tile));
    const auto colour = [](QLabel *label) { return label->palette().color(QPalette::WindowText); };
    // A failing QCOMPARE inside the lambda returns only from the lambda, so each call is followed
    // by a currentTestFailed check that ends the test.
    const auto check_fonts = [&] {
        QCOMPARE(title->font().pixelSize(), 16);
        QVERIFY(title->font().bold());
        QCOMPARE(time->font().pixelSize(), 12);
        QCOMPARE(time->font().weight(), int(QFont::Normal));
    };
    check_fonts();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(colour(title), QColor(0x30, 0x30, 0x30));
    QCOMPARE(colour(time), QColor(0x6C, 0xA4, 0xFF));

    // Selecting swaps back for back_choose and turns both texts white while the fonts stay the
    // same; deselecting restores the first look exactly.
    tile.set_selected(true);
    QVERIFY(tile.is_selected());
    QVERIFY(back_choose->isVisibleTo(&tile));
    QVERIFY(!back->isVisibleTo(&tile));
    check_fonts();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(colour(title), QColor(Qt::white));
    QCOMPARE(colour(time), QColor(Qt::white));

    tile.set_selected(false);
    QVERIFY(back->isVisibleTo(&tile));
    QVERIFY(!back_choose->isVisibleTo(&tile));
    check_fonts();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(colour(title), QColor(0x30, 0x30, 0x30));
    QCOMPARE(colour(time), QColor(0x6C, 0xA4, 0xFF));
}

// Even a right-button press emits clicked once, and its argument is the tile's own address, so a
// listener connected to several tiles can tell which one was pressed.
void tst_KyShopItem::press_reports_the_tile()
{
    KyShopItem tile;
    QSignalSpy clicked(&tile, &KyShopItem::clicked);
    QTest::mousePress(&tile, Qt::RightButton, {}, QPoint(20, 150));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.first().at(0).value<KyShopItem *>(), &tile);
}

QTEST_MAIN(tst_KyShopItem)
#include "tst_KyShopItem.moc"
