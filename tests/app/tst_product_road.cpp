#include "api/account_service.h"
#include "api/api_service.h"
#include "api/shop_service.h"
#include "app/KySplashWindow.h"
#include "app/TervanApplication.h"
#include "base/program_log.h"
#include "core/clash_manager.h"
#include "core/clash_types.h"
#include "model/app_data.h"
#include "model/discount.h"
#include "model/membership_levels.h"
#include "platform/process.h"
#include "platform/sys_proxy.h"
#include "storage/app_settings.h"
#include "support/http_fake.h"
#include "support/loopback_ports.h"
#include "support/output_capture.h"
#include "support/sandbox_core_files.h"
#include "support/sandbox_processes.h"
#include "support/test_env.h"
#include "ui/KyChooseCouponItem.h"
#include "ui/KyChooseCouponView.h"
#include "ui/KyLineSelectDialog.h"
#include "ui/KyMainCommonMenu.h"
#include "ui/KyMainLoginMenu.h"
#include "ui/KyPayWayDialog.h"
#include "ui/KyShopFragment.h"
#include "ui/KyShopItem.h"
#include "ui/KyTabButton.h"
#include "ui/KyVidOzFragment.h"
#include "ui/KyWidget.h"
#include "ui/MainWindow.h"
#include "ui/connect_test_support.h"
#include "ui/url_opener.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

// The whole product as a user meets it, through the main window's own widgets, against the sandbox
// service and the sandbox core: start, phone login with the outbox code, connect, a request through
// the system proxy, line and mode switches, disconnect, a plan bought with a coupon and paid on the
// payment page, the later membership end, log out, and back in by e-mail and password to the page
// last shown. Nothing secret may reach the console, the debug
// stream or the program log on the way.
namespace {

constexpr int wait_ms = 15000;

template<typename T> T *visible_child(QWidget *root, const QString &name)
{
    for (T *each : root->findChildren<T *>(name))
        if (each->isVisible())
            return each;
    return nullptr;
}

} // namespace

class tst_product_road : public QObject {
    Q_OBJECT
public:
    explicit tst_product_road(const test_env &environment)
        : env(environment)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void whole_road();

private:
    const test_env &env;
    QTemporaryDir root;
    reserved_loopback_ports ports;
    sandbox_service_process service;
    std::unique_ptr<debug_stream_capture> debug_stream;
    QString base_url;
    int http_port = 0;
};

void tst_product_road::initTestCase()
{
#ifndef Q_OS_LINUX
    QSKIP("the sandbox service and core run on Linux only");
#endif
    QVERIFY(root.isValid());
    // Settings and the keyfile folder were set up in main, before the application object.
    const QString core_dir = QDir(root.path()).filePath(QStringLiteral("clash"));
    QVERIFY2(install_sandbox_core(core_dir), "the sandbox core is not built");
    clash_manager::instance()->set_core_dir(core_dir);

    http_port = ports.take();
    const int socks_port = ports.take();
    const int controller_port = ports.take();
    QVERIFY(http_port && socks_port && controller_port);
    QVERIFY2(QFile::exists(sandbox_service_process::program()), "the sandbox service is not built");
    QVERIFY2(
        service.start(sandbox_service_process::core_port_options(http_port, socks_port, controller_port)),
        service.output().constData());
    base_url = service.base() + QLatin1Char('/');
    app_data::instance().config.set_default_api_urls({ base_url });
    debug_stream = std::make_unique<debug_stream_capture>();
}

void tst_product_road::cleanupTestCase()
{
    debug_stream.reset();
    clash_manager::instance()->stop_process(false);
}

void tst_product_road::whole_road()
{
    QList<QUrl> opened;
    url_opener::set_launcher([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    stdout_capture console(QDir(root.path()).filePath(QStringLiteral("stdout.txt")));
    QVERIFY(console.is_active());
    auto *app = TervanApplication::instance();

    // Start as run() does: the splash fetches the configuration and opens the main window.
    platform::reset_sys_proxy();
    {
        KySplashWindow splash;
        splash.show();
        api_service::get_config();
        QTRY_VERIFY_WITH_TIMEOUT(app->main_window && app->main_window->isVisible(), wait_ms);
    }
    MainWindow *window = app->main_window;
    auto *login_menu = window->findChild<KyMainLoginMenu *>();
    auto *common_menu = window->findChild<KyMainCommonMenu *>();
    auto *vidoz = window->findChild<KyVidOzFragment *>();
    auto *shop_page = window->findChild<KyShopFragment *>();
    QWidget *login_page = window->findChild<QWidget *>(QStringLiteral("fragment_login"));
    QVERIFY(login_menu->isVisible() && login_page->isVisible() && !common_menu->isVisible());
    QVERIFY(!vidoz->isVisible() && !shop_page->isVisible());

    // Phone login with the code from the outbox; each service answer comes in a box.
    const QString phone = QStringLiteral("13800000000");
    login_page->findChild<QLineEdit *>(QStringLiteral("input_phone_text"))->setText(phone);
    {
        modal_answerer sms_box([](QWidget *box) { click_button(box, QStringLiteral("确定")); }, wait_ms);
        QTest::mouseClick(login_page->findChild<QPushButton *>(QStringLiteral("button_getcode")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!sms_box.seen.isEmpty(), wait_ms);
    }
    const QString code = service.latest_code(QStringLiteral("sms"), phone);
    QVERIFY(!code.isEmpty());
    login_page->findChild<QLineEdit *>(QStringLiteral("input_code_text"))->setText(code);
    QTest::mouseClick(login_page->findChild<QPushButton *>(QStringLiteral("button_login")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(common_menu->isVisible(), wait_ms);
    QVERIFY(!login_menu->isVisible() && !login_page->isVisible());
    QVERIFY(vidoz->isVisible() && !shop_page->isVisible());
    const user_data &user = app_data::instance().user;
    QCOMPARE(user.vip_level, 1);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("label_id"))->text(),
             QStringLiteral("ID: ") + QString::number(user.id));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("vip_text"))->pixmap(Qt::ReturnByValue).toImage(),
             QPixmap(membership_levels::find(1)->icon_running).toImage());
    QVERIFY(vidoz->findChild<QLabel *>(QStringLiteral("text_time"))->text().contains(QStringLiteral("天")));
    QStringList cookie_values;
    for (const QNetworkCookie &cookie : app_data::instance().cookie.cookies())
        cookie_values << QString::fromUtf8(cookie.value());
    QVERIFY(!cookie_values.isEmpty());
    // The subscription token is the last but one part of the subscription address (/sub/TOKEN/ssr).
    const QString sub_token = QUrl(user.sub_link.ssr).path().section(QLatin1Char('/'), -2, -2);
    QVERIFY2(sub_token.size() >= 16, qPrintable(sub_token));

    // Connect; the tray follows.
    QTRY_VERIFY_WITH_TIMEOUT(app_data::instance().lines.cur_line() != nullptr, wait_ms);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(clash_manager::instance()->config_file()), wait_ms);
    // The controller secret the client wrote for its core.
    QString controller_secret;
    {
        QFile config(clash_manager::instance()->config_file());
        QVERIFY(config.open(QIODevice::ReadOnly | QIODevice::Text));
        const QRegularExpression secret_line(QStringLiteral("^secret: *['\"]?([^'\"\\s]+)"),
                                             QRegularExpression::MultilineOption);
        controller_secret = secret_line.match(QString::fromUtf8(config.readAll())).captured(1);
        QVERIFY2(controller_secret.size() >= 8, qPrintable(controller_secret));
    }
    QTest::mouseClick(vidoz->findChild<QWidget *>(QStringLiteral("group_normal")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(vidoz->proxy_state(), int(PROXY_RUNNING), wait_ms);
    QCOMPARE(window->tray_menu()->actions().first()->text(), QStringLiteral("状态: 加速中"));
    const qint64 pid = app_settings()->value(QStringLiteral("clash_pid"), 0).toLongLong();
    QVERIFY(pid > 0);
    QCOMPARE(env.gsettings_value(QStringLiteral("system/proxy"), QStringLiteral("mode")),
             QStringLiteral("manual"));
    const int proxy_port
        = env.gsettings_value(QStringLiteral("system/proxy/http"), QStringLiteral("port")).toInt();
    QCOMPARE(proxy_port, http_port);

    // A request that follows the system proxy reaches a local server through the core.
    http_fake web_server;
    QVERIFY(web_server.start());
    web_server.set_reply("/probe", 200, "hello through the core");
    QNetworkAccessManager browser;
    browser.setProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(proxy_port)));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            std::unique_ptr<QNetworkReply> reply(
                browser.get(QNetworkRequest(QUrl(web_server.base_url() + "probe"))));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            return finished.wait(2000) && reply->readAll() == "hello through the core";
        }(),
        wait_ms);

    // Another line the free user may use, through the line dialog.
    const std::shared_ptr<ssr_profile> first_line = app_data::instance().lines.cur_line();
    std::shared_ptr<ssr_profile> other;
    for (const std::shared_ptr<ssr_profile> &line : app_data::instance().lines.lines)
        if (line->node_id != first_line->node_id && line->node_class <= user.vip_level)
            other = line;
    QVERIFY2(other, "the sandbox has a second free line");
    {
        modal_answerer line_dialog(
            [&other](QWidget *dialog) {
                const char *tab = other->node_class > 3 ? "tab_senior" : "tab_normal";
                QTest::mouseClick(dialog->findChild<QPushButton *>(QLatin1String(tab)), Qt::LeftButton);
                auto *countries = dialog->findChild<QListWidget *>(QStringLiteral("country_list_widget"));
                for (int row = 0; row < countries->count(); ++row) {
                    auto *item = countries->itemWidget(countries->item(row))
                                     ->findChild<QLabel *>(QStringLiteral("text"));
                    if (item->text() == other->country)
                        countries->setCurrentRow(row);
                }
                auto *lines = dialog->findChild<QListWidget *>(QStringLiteral("line_list_widget"));
                for (int row = 0; row < lines->count(); ++row) {
                    auto *name = lines->itemWidget(lines->item(row))
                                     ->findChild<QLabel *>(QStringLiteral("name_text"));
                    if (name->text() == other->line_name)
                        QTest::mouseClick(lines->viewport(), Qt::LeftButton, {},
                                          lines->visualItemRect(lines->item(row)).center());
                }
                QTest::mouseClick(dialog->findChild<QToolButton *>(QStringLiteral("button_close")),
                                  Qt::LeftButton);
            },
            wait_ms);
        vidoz->findChild<QPushButton *>(QStringLiteral("cur_line_button"))->click();
        QCOMPARE(line_dialog.seen, QStringLiteral("KyLineSelectDialog"));
    }
    QCOMPARE(app_data::instance().lines.cur_line_id(), other->node_id);

    // Global mode reaches the core.
    vidoz->findChild<QRadioButton *>(QStringLiteral("radio_global"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        clash_manager::instance()->core_configs().value(QStringLiteral("mode")).toString(),
        QStringLiteral("global"), wait_ms);

    // Disconnect: the core ends and the proxy setting is direct again.
    QTest::mouseClick(vidoz->findChild<QWidget *>(QStringLiteral("group_connected")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(vidoz->proxy_state(), int(PROXY_STOPPED), wait_ms);
    QCOMPARE(window->tray_menu()->actions().first()->text(), QStringLiteral("状态: 未加速"));
    QTRY_COMPARE_WITH_TIMEOUT(env.gsettings_value(QStringLiteral("system/proxy"), QStringLiteral("mode")),
                              QStringLiteral("none"), wait_ms);
    QVERIFY(!platform::process_exists(pid));

    // The shop through the side menu: the senior month plan with a coupon, paid with the first channel.
    const QString expire_before = user.class_expire;
    QSignalSpy shops(shop_service::instance(), &shop_service::shop_updated);
    QTest::mouseClick(window->findChild<KyTabButton *>(QStringLiteral("tab_czxf")), Qt::LeftButton);
    QVERIFY(shop_page->isVisible() && !vidoz->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!shop_page->findChildren<KyShopItem *>().isEmpty(), wait_ms);
    KyShopItem *senior_month = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (KyShopItem *tile : shop_page->findChildren<KyShopItem *>())
                if (tile->isVisible() && tile->plan()->is_top != 0
                    && tile->plan()->content.class_expire == "30")
                    senior_month = tile;
            return senior_month != nullptr;
        }(),
        wait_ms);
    QTest::mouseClick(senior_month, Qt::LeftButton);
    // The coupon that saves the most is applied on its own; the order must be made for that price.
    QTRY_VERIFY_WITH_TIMEOUT(shop_page->chosen() != nullptr, wait_ms);
    QVERIFY(!KyChooseCouponView::is_no_coupon(*shop_page->chosen()));
    const QString to_pay = shop_page->findChild<QLabel *>(QStringLiteral("text_discount_source"))->text();
    const double plan_price = discount::leading_number(senior_month->plan()->price);
    QTest::mouseClick(shop_page->findChild<QPushButton *>(QStringLiteral("button_buy_now")), Qt::LeftButton);
    KyPayWayDialog *dialog = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<KyPayWayDialog *>(widget); found && found->isVisible())
            dialog = found;
    QVERIFY(dialog);
    auto *ways = dialog->findChild<QListWidget *>(QStringLiteral("ways"));
    QTRY_VERIFY_WITH_TIMEOUT(ways->count() >= 1, wait_ms);
    ways->setCurrentRow(0);
    QSignalSpy bought(shop_service::instance(), &shop_service::buy_finished);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("sure_button")), Qt::LeftButton);
    QVERIFY(bought.wait(wait_ms));
    QVERIFY2(bought.first().at(0).toBool(), qPrintable(bought.first().at(1).toString()));
    const shop &order = app_data::instance().shop_info;
    QCOMPARE(order.shop_id, senior_month->plan_id());
    QCOMPARE(QStringLiteral("￥") + KyShopItem::trim_decimal_zeros(order.price), to_pay);
    QVERIFY2(discount::cents(discount::leading_number(order.price)) < discount::cents(plan_price),
             qPrintable(order.price));
    const QString pay_url = order.pay_url;
    QVERIFY(opened.contains(QUrl(pay_url)));
    int status = 0;
    sandbox_service_process::fetch(QUrl(pay_url + QStringLiteral("/confirm")), QByteArray(""), &status);
    QCOMPARE(status, 200);

    // The next user-data refresh shows the later membership end, and the side menu the new level.
    // A refresh the page's own timer sent before the payment may still answer with the old data;
    // wait for the data of a request sent after it.
    api_service::user_info(false);
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    QTRY_VERIFY2_WITH_TIMEOUT(QDateTime::fromString(user.class_expire, format)
                                  >= QDateTime::fromString(expire_before, format).addDays(29),
                              qPrintable(expire_before + QStringLiteral(" -> ") + user.class_expire),
                              wait_ms);
    QCOMPARE(user.vip_level, 4);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("vip_text"))->pixmap(Qt::ReturnByValue).toImage(),
             QPixmap(membership_levels::find(4)->icon_running).toImage());

    // Log out through the settings drop-down; the shop page is what the next login shows again.
    QTest::mouseClick(window->findChild<QToolButton *>(QStringLiteral("button_settings")), Qt::LeftButton);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("button_exit")), Qt::LeftButton);
    QVERIFY(login_menu->isVisible() && login_page->isVisible() && !common_menu->isVisible());
    QVERIFY(!vidoz->isVisible() && !shop_page->isVisible());
    QCOMPARE(window->current_page(), 1);

    // Back with the e-mail account and its password: the page last shown, the shop, comes again.
    const QString password = QStringLiteral("tervan123");
    QTest::mouseClick(login_page->findChild<QPushButton *>(QStringLiteral("button_to_email")),
                      Qt::LeftButton);
    login_page->findChild<QLineEdit *>(QStringLiteral("input_phone_text"))
        ->setText(QStringLiteral("demo@tervan.test"));
    login_page->findChild<QLineEdit *>(QStringLiteral("input_code_text"))->setText(password);
    QTest::mouseClick(login_page->findChild<QPushButton *>(QStringLiteral("button_login")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(common_menu->isVisible(), wait_ms);
    QVERIFY(shop_page->isVisible() && !vidoz->isVisible() && !login_page->isVisible());
    QCOMPARE(user.email, QStringLiteral("demo@tervan.test"));
    for (const QNetworkCookie &cookie : app_data::instance().cookie.cookies())
        cookie_values << QString::fromUtf8(cookie.value());
    QTest::mouseClick(window->findChild<QToolButton *>(QStringLiteral("button_settings")), Qt::LeftButton);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("button_exit")), Qt::LeftButton);
    QVERIFY(login_menu->isVisible() && login_page->isVisible() && !common_menu->isVisible());

    // What a user's console, the debug stream and the log window saw holds no code and no cookie.
    window->collect_pending_log();
    const QString console_text = QString::fromUtf8(console.stop());
    const QString log_text = window->log_document()->toPlainText();
    const QString debug_text = debug_stream->text();
    QVERIFY(!log_text.isEmpty());
    QVERIFY(!debug_text.isEmpty());
    const QRegularExpression code_digits(QStringLiteral("(?<![0-9])") + code + QStringLiteral("(?![0-9])"));
    for (const QString &text : { console_text, log_text, debug_text }) {
        QVERIFY2(!text.contains(code_digits), "the SMS code reached an output");
        QVERIFY2(!text.contains(password), "the password reached an output");
        for (const QString &value : qAsConst(cookie_values))
            QVERIFY2(!text.contains(value), "a cookie value reached an output");
        QVERIFY2(!text.contains(sub_token), "the subscription token reached an output");
        // Line passwords are derived from the token's start.
        QVERIFY2(!text.contains(sub_token.left(16)), "a line password reached an output");
        QVERIFY2(!text.contains(controller_secret), "the controller secret reached an output");
    }
}

int main(int argc, char *argv[])
{
    // Settings, the single-instance key and the desktop proxy setting all stay inside this run.
    test_env home;
    TervanApplication app(argc, argv);
    tst_product_road test(home);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_product_road.moc"
