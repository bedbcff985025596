/*
 * Tests config_service and notice_service by calling api_service::get_config and get_notice
 * against a local HTTP responder, which the default API URLs point to. A config reply fills the
 * shared ky_config record, merges its "api" list into the API URLs and stores a changed list under
 * "api_urls"; a failure emits config_failed and leaves the record unchanged. Notice replies update
 * app_data's notice only when the reply succeeds and carries an object. Replies set by one test
 * stay in the responder, so each test sets the reply it needs.
 */
#include "api/api_service.h"
#include "api/config_service.h"
#include "api/ky.h"
#include "api/notice_service.h"
#include "model/app_data.h"
#include "storage/app_settings.h"
#include "support/api_http_responder.h"
#include "support/api_test_env.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class tst_config_service : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void config_fills_record_and_urls();
    void config_without_data_resets();
    void config_failures_data();
    void config_failures();
    void notice_data();
    void notice();

private:
    std::unique_ptr<api_test_env> env;
    api_http_responder server;
};

void tst_config_service::initTestCase()
{
    env = std::make_unique<api_test_env>();
    QVERIFY(env->is_valid());
    QVERIFY(server.start());
    app_data::instance().config.set_default_api_urls({ server.base_url() });
}

void tst_config_service::init()
{
    // Only the recorded requests are cleared; the replies and the shared app_data are kept between
    // tests.
    server.requests.clear();
}

void tst_config_service::config_fills_record_and_urls()
{
    // The "api" list repeats the responder's URL and adds one new URL; pc_qq_chat is read from the
    // nested "version" object.
    server.set_reply("/app/config", 200,
                     QStringLiteral(R"({"code":1,"msg":"ok","data":{"website":"http://site/","notice":2,
        "version":{"pc_qq_chat":"http://chat/"},"api":["%1","http://backup.invalid/"]}})")
                         .arg(server.base_url())
                         .toUtf8());
    QSignalSpy updated(config_service::instance(), &config_service::config_updated);
    api_service::get_config();
    QVERIFY(updated.wait());
    const ky_config &config = app_data::instance().config;
    QCOMPARE(config.website, QStringLiteral("http://site/"));
    QCOMPARE(config.notice, 2);
    QCOMPARE(config.pc_qq_chat, QStringLiteral("http://chat/"));
    // The URL in use is known already; only the new one is put in front and stored.
    QCOMPARE(config.api_url_list(),
             (QStringList { QStringLiteral("http://backup.invalid/"), server.base_url() }));
    QCOMPARE(config.api_url(), server.base_url());
    // The list is stored as newline-ended lines, with the new URL first.
    QCOMPARE(app_settings()->value(QStringLiteral("api_urls")).toByteArray(),
             QByteArray("http://backup.invalid/\n") + server.base_url().toUtf8() + "\n");

    // A second identical reply stores nothing new.
    app_settings()->remove(QStringLiteral("api_urls"));
    api_service::get_config();
    QVERIFY(updated.wait());
    // The merge found nothing new, so the key was not written again.
    QVERIFY(!app_settings()->contains(QStringLiteral("api_urls")));
}

void tst_config_service::config_without_data_resets()
{
    // A success without "data" resets each checked field to zero, empty or false: notice goes from
    // -1 to 0 and is_open_share_send from true to false, not back to the record's defaults.
    server.set_reply("/app/config", 200, R"({"code":1,"msg":"ok"})");
    ky_config &config = app_data::instance().config;
    config.website = QStringLiteral("x");
    config.notice = -1;
    config.is_open_share_send = true;
    QSignalSpy updated(config_service::instance(), &config_service::config_updated);
    api_service::get_config();
    QVERIFY(updated.wait());
    QCOMPARE(config.website, QString());
    QCOMPARE(config.notice, 0);
    QCOMPARE(config.is_open_share_send, false);
    QCOMPARE(config.android_max, 0);
}

void tst_config_service::config_failures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg_prefix");
    // The code column is the first argument of config_failed: the reply's code, or 0 for an HTTP
    // error, whose message starts with "网络错误: ".
    QTest::newRow("refused") << 200 << QByteArray(R"({"code":0,"msg":"停服维护"})") << 0 << "停服维护";
    QTest::newRow("other_code") << 200 << QByteArray(R"({"code":2,"msg":"请升级"})") << 2 << "请升级";
    QTest::newRow("server_error") << 502 << QByteArray("<html>bad gateway</html>") << 0 << "网络错误: ";
}

void tst_config_service::config_failures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, msg_prefix);
    server.set_reply("/app/config", status, body);
    // Set beforehand, so the test can check that no failure touches the record.
    app_data::instance().config.website = QStringLiteral("kept");
    QSignalSpy updated(config_service::instance(), &config_service::config_updated);
    QSignalSpy failed(config_service::instance(), &config_service::config_failed);
    api_service::get_config();
    QVERIFY(failed.wait());
    QCOMPARE(updated.count(), 0);
    QCOMPARE(failed.first().at(0).toInt(), code);
    QVERIFY(failed.first().at(1).toString().startsWith(msg_prefix));
    QCOMPARE(app_data::instance().config.website, QStringLiteral("kept"));
}

void tst_config_service::notice_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("updated");
    QTest::addColumn<QString>("content");
    // The content column is the notice content expected after each row. Rows run in order on the
    // same app_data, so an ignored reply expects the content the "object" row left. An object
    // without "content" still updates the notice, with empty content.
    QTest::newRow("object") << 200
                            << QByteArray(R"({"code":1,"msg":"ok","data":{"id":3,"content":"新线路上线"}})")
                            << true << "新线路上线";
    QTest::newRow("array_ignored") << 200 << QByteArray(R"({"code":1,"msg":"ok","data":[{"content":"x"}]})")
                                   << false << "新线路上线";
    QTest::newRow("null_ignored") << 200 << QByteArray(R"({"code":1,"msg":"ok","data":null})") << false
                                  << "新线路上线";
    QTest::newRow("refusal_ignored") << 200 << QByteArray(R"({"code":0,"msg":"no","data":{"content":"y"}})")
                                     << false << "新线路上线";
    QTest::newRow("missing_keys_empty")
        << 200 << QByteArray(R"({"code":1,"msg":"ok","data":{"id":"4"}})") << true << "";
}

void tst_config_service::notice()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, updated);
    QFETCH(QString, content);
    server.set_reply("/app/notice", status, body);
    QSignalSpy spy(notice_service::instance(), &notice_service::ky_notice_updated);
    api_service::get_notice();
    // Waits until the one request is handled; an ignored reply emits no signal that the test could
    // wait for.
    QTRY_VERIFY(server.requests.size() == 1
                && ky::requests_in_flight() == 0);
    QCOMPARE(spy.count(), updated ? 1 : 0);
    QCOMPARE(app_data::instance().notice.content, content);
}

QTEST_GUILESS_MAIN(tst_config_service)
#include "tst_config_service.moc"
