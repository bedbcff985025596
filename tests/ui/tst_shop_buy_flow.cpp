// The buy road through the shop page's own widgets, against the sandbox service over loopback:
// log in, pick a plan and a coupon, choose a channel, buy, pay on the sandbox's payment page, and
// see the later membership end in the refreshed user data.
#include "api/account_service.h"
#include "api/api_service.h"
#include "api/shop_service.h"
#include "core/clash_manager.h"
#include "model/app_data.h"
#include "support/sandbox_processes.h"
#include "support/test_env.h"
#include "ui/KyChooseCouponItem.h"
#include "ui/KyMsgBox.h"
#include "ui/KyPayWayDialog.h"
#include "ui/KyShopFragment.h"
#include "ui/KyShopItem.h"
#include "ui/KyWidget.h"
#include "ui/url_opener.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Bound on each wait for the service or a signal.
constexpr int wait_ms = 15000;

} // namespace

class tst_shop_buy_flow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void buy_through_the_page();

private:
    std::unique_ptr<test_env> env;
    QTemporaryDir work;
    sandbox_service_process service;
    QString base_url;
};

// The service runs before its URL becomes the API default.
void tst_shop_buy_flow::initTestCase()
{
    env = std::make_unique<test_env>();
    QVERIFY(env->is_valid());
    QVERIFY(work.isValid());
    QVERIFY2(QFile::exists(sandbox_service_process::program()), "the sandbox service must be built first");
    QVERIFY2(service.start(), service.output().constData());
    base_url = service.base() + QLatin1Char('/');
    app_data::instance().config.set_default_api_urls({ base_url });
    // The login downloads the user's core configuration; keep it out of the build's core folder.
    QDir().mkpath(work.filePath(QStringLiteral("clash")));
    clash_manager::instance()->set_core_dir(work.filePath(QStringLiteral("clash")));
}

// Closes any message box still open after the test.
void tst_shop_buy_flow::cleanupTestCase()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<KyMsgBox *>(widget))
            widget->close();
}

void tst_shop_buy_flow::buy_through_the_page()
{
    // Replaces the launcher so the pay URL is recorded instead of opened; returning true reports
    // the launch as done.
    QList<QUrl> opened;
    url_opener::set_launcher([&opened](const QUrl &url) {
        opened << url;
        return true;
    });

    account_service *account = account_service::instance();
    QSignalSpy login(account, &account_service::user_login_finished);
    QSignalSpy user_updated(account, &account_service::user_data_updated);
    // Logs in directly through the API, not through a login page.
    api_service::email_login(QStringLiteral("demo@tervan.test"), QStringLiteral("tervan123"));
    QVERIFY(login.wait(wait_ms));
    // The first argument tells success, the second carries the message shown on failure.
    QVERIFY2(login.first().at(0).toBool(), qPrintable(login.first().at(1).toString()));
    QTRY_COMPARE_WITH_TIMEOUT(user_updated.count(), 1, wait_ms);
    // Kept to compare with the expiry after payment.
    const QString expire_before = app_data::instance().user.class_expire;

    // The page loads the catalogue and the coupons when it is shown.
    QSignalSpy shops(shop_service::instance(), &shop_service::shop_updated);
    QSignalSpy coupons(shop_service::instance(), &shop_service::discount_updated);
    KyShopFragment page(nullptr);
    page.show();
    // Both lists must have arrived exactly once.
    QTRY_VERIFY_WITH_TIMEOUT(shops.count() == 1 && coupons.count() == 1, wait_ms);

    KyShopItem *senior_month = nullptr;
    for (KyShopItem *tile : page.findChildren<KyShopItem *>()) {
        // A visible top plan whose class_expire is "30"; the last such tile wins.
        if (tile->isVisible() && tile->plan()->is_top != 0 && tile->plan()->content.class_expire == "30")
            senior_month = tile;
    }
    QVERIFY(senior_month);
    QTest::mouseClick(senior_month, Qt::LeftButton);
    auto *panel = page.findChild<KyWidget *>(QStringLiteral("group_discount"));
    QVERIFY(panel->isVisible());

    // Pick the share-of-price coupon in the chooser instead of the default.
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(30, 30));
    auto *list = page.findChild<QListWidget *>(QStringLiteral("coupon_list"));
    QVERIFY(list && list->isVisible());
    // Stays -1 when no type 2 coupon is listed; the last matching row wins.
    int share_row = -1;
    for (int row = 0; row < list->count(); ++row) {
        auto *item = qobject_cast<KyChooseCouponItem *>(list->itemWidget(list->item(row)));
        if (item->coupon()->type == 2)
            share_row = row;
    }
    QVERIFY(share_row >= 0);
    // visualItemRect is in viewport coordinates, so the click goes to the viewport at the row's
    // centre.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(share_row)).center());
    QCOMPARE(page.chosen()->type, 2);
    // The shown price after the coupon, compared with the order's price later.
    const QString to_pay = page.findChild<QLabel *>(QStringLiteral("text_discount_source"))->text();

    // Pay with the second channel.
    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("button_buy_now")), Qt::LeftButton);
    KyPayWayDialog *dialog = nullptr;
    // The pay dialog is found among the visible top-level widgets.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<KyPayWayDialog *>(widget); found && found->isVisible())
            dialog = found;
    QVERIFY(dialog);
    auto *ways = dialog->findChild<QListWidget *>(QStringLiteral("ways"));
    // The channels load asynchronously, so the list is waited on before picking row 1.
    QTRY_VERIFY_WITH_TIMEOUT(ways->count() >= 2, wait_ms);
    ways->setCurrentRow(1);
    QSignalSpy bought(shop_service::instance(), &shop_service::buy_finished);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("sure_button")), Qt::LeftButton);
    QVERIFY(bought.wait(wait_ms));
    QVERIFY2(bought.first().at(0).toBool(), qPrintable(bought.first().at(1).toString()));

    // The order the buy stored in app_data.
    const shop &order = app_data::instance().shop_info;
    QCOMPARE(order.shop_id, senior_month->plan_id());
    // The order's price, trimmed and prefixed with ￥, must match the label read before buying.
    QCOMPARE(QStringLiteral("￥") + KyShopItem::trim_decimal_zeros(order.price), to_pay);
    // Exactly one URL was handed to the launcher, and it is the order's pay URL.
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().toString(), order.pay_url);
    QVERIFY(order.pay_url.startsWith(base_url + QStringLiteral("sandbox/pay/")));

    // Paying on the sandbox's page extends the membership.
    int status = 0;
    // Requests the pay URL's /confirm path; the HTTP status is written into status.
    sandbox_service_process::fetch(QUrl(order.pay_url + QStringLiteral("/confirm")), QByteArray(""), &status);
    QCOMPARE(status, 200);
    // Cleared so the wait below sees only the refresh's signal.
    user_updated.clear();
    api_service::user_info(false);
    QVERIFY(user_updated.wait(wait_ms));
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    const QDateTime before = QDateTime::fromString(expire_before, format);
    const QDateTime after = QDateTime::fromString(app_data::instance().user.class_expire, format);
    QVERIFY(after.isValid());
    // An unreadable earlier expiry passes; otherwise the new one must lie at least 29 days later.
    QVERIFY2(!before.isValid() || before.daysTo(after) >= 29,
             qPrintable(expire_before + QStringLiteral(" -> ") + app_data::instance().user.class_expire));
    QVERIFY(after > QDateTime::currentDateTime().addDays(29));
    // The level the user data must show after this plan is paid.
    QCOMPARE(app_data::instance().user.vip_level, 4);
}

QTEST_MAIN(tst_shop_buy_flow)
#include "tst_shop_buy_flow.moc"
