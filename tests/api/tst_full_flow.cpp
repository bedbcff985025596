/*
 * Drives one end-to-end session against a locally started sandbox service: start-up config and
 * notice fetches, an e-mail login, an SMS-code phone login, subscription and core config
 * generation, catalogue, coupon and pay-channel fetches, a purchase confirmed through the sandbox
 * pay URL, a user-data refresh and an order listing. initTestCase points the app's default API URL
 * at the sandbox and the clash core directory at a temporary directory before any request goes
 * out. The single test waits on service signals through QSignalSpy and reads each result from the
 * shared app_data singleton. Standard output, the debug stream and the program log are captured
 * for the whole flow and checked at the end for the password, the SMS code and the session cookie
 * values.
 */
#include "api/account_service.h"
#include "api/api_service.h"
#include "api/config_service.h"
#include "api/notice_service.h"
#include "api/shop_service.h"
#include "api/vpn_service.h"
#include "app/core_wiring.h"
#include "base/program_log.h"
#include "core/clash_manager.h"
#include "model/app_data.h"
#include "support/output_capture.h"
#include "support/sandbox_processes.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Timeout in milliseconds for every signal wait in the flow and for the service's shutdown.
constexpr int wait_ms = 15000;

// True when digits occurs in text with no digit directly before or after it, so "123456" matches
// in "code 123456," but not inside "91234567"; digits goes into the pattern as is, so only plain
// digit strings are meant.
bool contains_number(const QString &text, const QString &digits)
{
    // The lookbehind and lookahead are zero-width, so neighbouring non-digit characters are not
    // consumed.
    return text.contains(
        QRegularExpression(QStringLiteral("(?<![0-9])") + digits + QStringLiteral("(?![0-9])")));
}

} // namespace

class tst_full_flow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void login_browse_buy_and_pay();

private:
    // Created in initTestCase and checked with is_valid before anything else is set up.
    std::unique_ptr<test_env> env;
    // Holds the clash core directory and the captured stdout file; QTemporaryDir removes it when
    // the fixture is destroyed.
    QTemporaryDir work;
    // Started in initTestCase and terminated in cleanupTestCase; the test also asks it for the
    // latest SMS code it issued.
    sandbox_service_process service;
    // The sandbox base with a trailing '/', used both as the default API URL and as the expected
    // prefix of the pay URL.
    QString base_url;
};

void tst_full_flow::initTestCase()
{
    env = std::make_unique<test_env>();
    QVERIFY(env->is_valid());
    QVERIFY(work.isValid());
    // Fails with a readable message when the sandbox binary is absent, instead of a start failure
    // with no explanation.
    QVERIFY2(QFile::exists(sandbox_service_process::program()), "the sandbox service must be built first");
    // On a failed start the service's own output becomes the failure message.
    QVERIFY2(service.start(), service.output().constData());
    base_url = service.base() + QLatin1Char('/');
    // Set before any request, so every api_service call in the flow resolves to the sandbox.
    app_data::instance().config.set_default_api_urls({ base_url });
    // The core directory is set and created before the subscription is wired to the core, so the
    // config file read later in the flow lands inside the temporary directory.
    clash_manager::instance()->set_core_dir(work.filePath(QStringLiteral("clash")));
    QDir().mkpath(work.filePath(QStringLiteral("clash")));
    core_wiring::connect_subscription_to_core();
}

void tst_full_flow::cleanupTestCase()
{
    // Terminate, then fail the cleanup if the process has not exited within wait_ms.
    service.process().terminate();
    QVERIFY(service.process().waitForFinished(wait_ms));
}

void tst_full_flow::login_browse_buy_and_pay()
{
    const QString phone = QStringLiteral("13800000000");
    const QString demo_email = QStringLiteral("demo@tervan.test");
    const QString demo_password = QStringLiteral("tervan123");
    // Cookie values from both logins, searched for in every captured output at the end.
    QStringList session_values;

    // Called here and again at the end; the text returned by this first call is dropped.
    take_pending_log();
    // Held through a unique_ptr so that it can be ended explicitly before stdout capture stops.
    auto debug_stream = std::make_unique<debug_stream_capture>();
    stdout_capture captured(work.filePath(QStringLiteral("stdout.txt")));
    QVERIFY(captured.is_active());

    account_service *account = account_service::instance();
    shop_service *shop_svc = shop_service::instance();
    // The spies are created before any request, so no emission of the flow is missed.
    QSignalSpy login(account, &account_service::user_login_finished);
    QSignalSpy user_updated(account, &account_service::user_data_updated);
    QSignalSpy sms(account, &account_service::send_sms_finished);
    QSignalSpy lines_updated(vpn_service::instance(), &vpn_service::router_line_updated);
    QSignalSpy core_cfg(vpn_service::instance(), &vpn_service::clash_cfg_updated);

    // Start-up requests.
    QSignalSpy config_ok(config_service::instance(), &config_service::config_updated);
    QSignalSpy notice_ok(notice_service::instance(), &notice_service::ky_notice_updated);
    // Both requests are sent before either is awaited; the notice is checked with QTRY on the
    // count because it may already have arrived while wait() was blocking for the config, and a
    // later wait() would see no new emission.
    api_service::get_notice();
    api_service::get_config();
    QVERIFY(config_ok.wait(wait_ms));
    QTRY_COMPARE_WITH_TIMEOUT(notice_ok.count(), 1, wait_ms);
    // The resolved API URL must be the sandbox base set in initTestCase.
    QCOMPARE(app_data::instance().config.api_url(), base_url);
    QVERIFY(!app_data::instance().notice.content.isEmpty());

    // E-mail login with the demo password: only its secrecy matters here.
    api_service::email_login(demo_email, demo_password);
    // The e-mail login must succeed, then be followed by one user-data update and one line update;
    // its cookie values are kept for the final leak check.
    QVERIFY(login.wait(wait_ms));
    QCOMPARE(login.last().at(0).toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(user_updated.count(), 1, wait_ms);
    for (const QNetworkCookie &cookie : app_data::instance().cookie.cookies())
        session_values << QString::fromUtf8(cookie.value());
    QTRY_COMPARE_WITH_TIMEOUT(lines_updated.count(), 1, wait_ms);

    // Phone login with the SMS code the service sent.
    api_service::send_sms(phone, QStringLiteral("1"));
    QVERIFY(sms.wait(wait_ms));
    // The second signal argument carries the service's message, shown if sending failed.
    QVERIFY2(sms.last().at(0).toBool(), qPrintable(sms.last().at(1).toString()));
    // The code is read back from the sandbox for this phone and must be six characters long.
    const QString code = service.latest_code(QStringLiteral("sms"), phone);
    QCOMPARE(code.size(), 6);

    // The e-mail login already raised each of these signals once, so the counts start again from
    // zero for the phone login.
    login.clear();
    user_updated.clear();
    lines_updated.clear();
    core_cfg.clear();
    // The phone account is stored in the cookie model before the login call is made.
    app_data::instance().cookie._phone_acc = phone;
    api_service::phone_login(phone, code, QString(), QStringLiteral("1"));
    QVERIFY(login.wait(wait_ms));
    QCOMPARE(login.last().at(0).toBool(), true);
    // The success message is compared against the exact literal returned by the sandbox.
    QCOMPARE(login.last().at(1).toString(), QStringLiteral("登录成功"));
    QVERIFY(!app_data::instance().cookie.cookies().isEmpty());
    QVERIFY(!app_data::instance().cookie.is_cookie_expired());
    for (const QNetworkCookie &cookie : app_data::instance().cookie.cookies())
        session_values << QString::fromUtf8(cookie.value());

    // User data, then both subscriptions.
    QTRY_COMPARE_WITH_TIMEOUT(user_updated.count(), 1, wait_ms);
    QCOMPARE(user_updated.first().at(0).toBool(), true);
    // A reference into app_data, so reads after the purchase see the refreshed values.
    const user_data &user = app_data::instance().user;
    QCOMPARE(user.phone, phone);
    QCOMPARE(user.vip_level, 1);
    // Expiry and quota are copied now, to be compared with the values after payment.
    const QString expire_before = user.class_expire;
    const qint64 quota_before = user.transfer_enable;
    QTRY_COMPARE_WITH_TIMEOUT(lines_updated.count(), 1, wait_ms);
    QTRY_COMPARE_WITH_TIMEOUT(core_cfg.count(), 1, wait_ms);
    const router_line &lines = app_data::instance().lines;
    // The sandbox subscription yields ten lines; the selected one must not need a class above the
    // user's level.
    QCOMPARE(lines.lines.size(), 10);
    QVERIFY(lines.cur_line());
    QVERIFY(lines.cur_line()->node_class <= user.vip_level);
    QCOMPARE(lines.cur_line()->country, QStringLiteral("香港"));
    // The generated core config must hold a MATCH rule and name the selected line by its remarks.
    QFile core_config(clash_manager::instance()->config_file());
    QVERIFY(core_config.open(QIODevice::ReadOnly));
    const QByteArray core_text = core_config.readAll();
    QVERIFY(core_text.contains("MATCH"));
    QVERIFY(core_text.contains(lines.cur_line()->remarks.toUtf8()));

    // Shop, coupons, channels.
    QSignalSpy shop_ok(shop_svc, &shop_service::shop_updated);
    QSignalSpy coupons_ok(shop_svc, &shop_service::discount_updated);
    QSignalSpy channels_ok(shop_svc, &shop_service::pay_channel_updated);
    api_service::get_shop();
    api_service::get_discount();
    api_service::get_pay_channel();
    // The three replies may arrive in any order, so all three counts are polled together.
    QTRY_VERIFY_WITH_TIMEOUT(shop_ok.count() == 1 && coupons_ok.count() == 1 && channels_ok.count() == 1,
                             wait_ms);
    QCOMPARE(channels_ok.first().at(0).toBool(), true);

    std::shared_ptr<shop_item> plan;
    // No break, so the last item matching type 1, nonzero is_top and a 30-day class_expire is the
    // one chosen.
    for (const auto &item : app_data::instance().shop_info.items) {
        if (item->type == 1 && item->is_top != 0 && item->content.class_expire == QStringLiteral("30"))
            plan = item;
    }
    QVERIFY(plan);
    // The best coupon for that plan must give a positive saving.
    const auto coupon = app_data::instance().discounts.best_for(plan);
    QVERIFY(coupon);
    QVERIFY(discount::saving(plan, coupon) > 0);
    QVERIFY(!app_data::instance().pay_channels.channels.isEmpty());
    const pay_channel_item channel = app_data::instance().pay_channels.channels.first();
    // Mapping the channel id back must give the same pay_server that the channel carries.
    QCOMPARE(app_data::instance().pay_channels.server_of(channel.id), channel.pay_server);

    // Buy and pay.
    QSignalSpy bought(shop_svc, &shop_service::buy_finished);
    // Taken before buying: a successful buy lowers the plan's can_num by one.
    const int can_num_before = plan->can_num;
    api_service::buy(plan->id, coupon->id, channel.pay_server);
    QVERIFY(bought.wait(wait_ms));
    QVERIFY2(bought.first().at(0).toBool(), qPrintable(bought.first().at(1).toString()));
    const shop &order = app_data::instance().shop_info;
    // The order recorded in shop_info refers to the plan, and its pay URL is the sandbox base plus
    // "sandbox/pay/" ending in the trade number.
    QCOMPARE(order.shop_id, plan->id);
    QCOMPARE(plan->can_num, can_num_before - 1);
    QVERIFY(order.pay_url.startsWith(base_url + QStringLiteral("sandbox/pay/")));
    QVERIFY(order.pay_url.endsWith(order.tradeno));
    int status = 0;
    // Confirming payment at pay_url + "/confirm" with an empty body; the HTTP status is written
    // into status and must be 200.
    sandbox_service_process::fetch(QUrl(order.pay_url + QStringLiteral("/confirm")), QByteArray(""), &status);
    QCOMPARE(status, 200);

    // The refreshed user data shows the longer senior membership and the larger quota.
    user_updated.clear();
    // Cleared first, so wait() below returns on this refresh and not on an earlier emission.
    api_service::user_info(false);
    QVERIFY(user_updated.wait(wait_ms));
    QCOMPARE(user.vip_level, 4);
    // class_expire is parsed with the "yyyy-MM-dd hh:mm:ss" format; both values must parse before
    // they are compared.
    const QDateTime before = QDateTime::fromString(expire_before, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QDateTime after = QDateTime::fromString(user.class_expire, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QVERIFY(before.isValid() && after.isValid());
    // The new expiry must be at least 29 days after the old one; both strings are shown if not.
    QVERIFY2(before.daysTo(after) >= 29,
             qPrintable(expire_before + QStringLiteral(" -> ") + user.class_expire));
    QVERIFY(user.transfer_enable > quota_before);
    // 30 * 86400 * 1000 = 2,592,000,000 is past the int range, so the product starts from qint64.
    QVERIFY(user.remaining_time_ms() > qint64(30) * 86400 * 1000);

    QSignalSpy orders_ok(shop_svc, &shop_service::pay_order_updated);
    // Cleared because get_pay_order adds to the list, so any earlier entries would be kept.
    app_data::instance().pay_orders.clear();
    api_service::get_pay_order();
    QVERIFY(orders_ok.wait(wait_ms));
    QVERIFY(orders_ok.first().at(0).toBool());
    QVERIFY(!app_data::instance().pay_orders.isEmpty());
    // The first listed order must have status 1 after the confirmed payment.
    QCOMPARE(app_data::instance().pay_orders.first().status, 1);

    // None of the secrets of this flow reached standard output, the debug stream or the program log.
    const QString debug = debug_stream->text();
    debug_stream.reset();
    const QString out = QString::fromUtf8(captured.stop());
    const QString log = take_pending_log();
    // The sensitive request parameters reached stdout only as their masked lines.
    QVERIFY(out.contains(QStringLiteral("param: phoneCode ******")));
    QVERIFY(out.contains(QStringLiteral("param: passwd ******")));
    QVERIFY(!session_values.isEmpty());
    // Each output is checked for the password, the SMS code as a standalone number and every
    // session value.
    for (const QString &where : { out, debug, log }) {
        QVERIFY(!where.contains(demo_password));
        QVERIFY(!contains_number(where, code));
        for (const QString &value : qAsConst(session_values)) {
            // A very short value could turn up by chance in unrelated text, so each value must be
            // at least eight characters long.
            QVERIFY(value.size() >= 8);
            QVERIFY(!where.contains(value));
        }
    }
}

QTEST_GUILESS_MAIN(tst_full_flow)
#include "tst_full_flow.moc"
