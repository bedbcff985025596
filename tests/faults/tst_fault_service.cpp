#include "api/config_service.h"
#include "api/ky.h"
#include "api/vpn_service.h"
#include "faults/whole_client.h"
#include "platform/process.h"
#include "storage/app_settings.h"

#include <QTimer>

// Faults of the service's side, each through the whole client: the service down at start, slow,
// answering garbage, ending the session, delivering a broken subscription. The user sees a clear
// message, nothing already there is lost, and the window keeps answering.
using namespace whole_client;

namespace {

const QString phone = QStringLiteral("13800000000");

// Counts event-loop turns while a request is out: a frozen GUI thread would count none.
class heartbeat {
public:
    heartbeat()
    {
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { ++beats; });
        timer.start(50);
    }
    int beats = 0;

private:
    QTimer timer;
};

} // namespace

class tst_fault_service : public QObject {
    Q_OBJECT
public:
    explicit tst_fault_service(test_env &environment)
        : env(environment)
        , client(environment)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void service_down_at_start();
    void service_slow();
    void service_bad_reply_data();
    void service_bad_reply();
    void subscription_fault_data();
    void subscription_fault();
    void session_ends_on_the_service();

private:
    MainWindow *window() const { return TervanApplication::instance()->main_window; }

    test_env &env;
    rig client;
};

void tst_fault_service::initTestCase()
{
    QVERIFY(env.is_valid());
    QVERIFY2(client.start(), "the sandbox service or core did not come up");
    ky::set_transfer_timeout_ms(1500);
}

void tst_fault_service::cleanupTestCase()
{
    clash_manager::instance()->stop_process(true);
    QTRY_VERIFY_WITH_TIMEOUT(clash_manager::instance()->is_settled(), wait_ms);
}

void tst_fault_service::service_down_at_start()
{
    const quint16 port = client.relay.port();
    client.relay.go_down();
    QString box_text;
    // The failure box runs modally; while it is up, the service comes back and the user retries.
    modal_answerer retry(
        [&](QWidget *box) {
            box_text = label_texts(box).join(QLatin1Char(' '));
            QVERIFY(client.relay.start(client.service.port(), port));
            QTest::mouseClick(box->findChild<QPushButton *>(QStringLiteral("button_sure")), Qt::LeftButton);
        },
        wait_ms);
    KySplashWindow splash;
    splash.show();
    api_service::get_config();
    QTRY_VERIFY_WITH_TIMEOUT(window() && window()->isVisible(), wait_ms);
    QVERIFY2(box_text.contains(QStringLiteral("获取配置失败")), qPrintable(box_text));
    QVERIFY(logged_out_view(window()));
}

void tst_fault_service::service_slow()
{
    QVERIFY(window());
    client.relay.set_fault(fault_relay::hang, "/sendSms");
    heartbeat beat;
    const QString text = request_sms_code(window(), phone);
    QVERIFY2(text.contains(QStringLiteral("网络错误")), qPrintable(text));
    QCOMPARE(client.relay.faulted, 1);
    // The window's loop ran all along: at 50 ms a turn, the 1.5 s time-out holds many.
    QVERIFY2(beat.beats >= 10, qPrintable(QString::number(beat.beats)));
    QVERIFY(logged_out_view(window()));
    client.relay.clear_fault();
    client.relay.faulted = 0;
    // A later request, once the service answers in time again, goes through.
    QSignalSpy failed(config_service::instance(), &config_service::config_failed);
    QSignalSpy updated(config_service::instance(), &config_service::config_updated);
    api_service::get_config();
    QVERIFY(updated.wait(wait_ms));
    QCOMPARE(failed.count(), 0);
}

void tst_fault_service::service_bad_reply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("garbage") << 200 << QByteArray("\x01\xff{{not json") << QByteArray("application/json");
    QTest::newRow("html") << 200 << QByteArray("<html><body>502 Bad Gateway</body></html>")
                          << QByteArray("text/html");
    QTest::newRow("empty_body") << 200 << QByteArray() << QByteArray("application/json");
    QTest::newRow("status_500") << 500 << QByteArray("{\"message\":\"boom\"}")
                                << QByteArray("application/json");
    QTest::newRow("json_array") << 200 << QByteArray("[1,2,3]") << QByteArray("application/json");
}

// A reply that is no envelope gives a clear failure box, changes nothing, and the next request works.
void tst_fault_service::service_bad_reply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, type);
    QVERIFY(window());
    client.relay.set_fault(fault_relay::reply, "/sendSms", status, body, type);
    const QString text = request_sms_code(window(), phone);
    QCOMPARE(client.relay.faulted, 1);
    QVERIFY2(text.startsWith(QStringLiteral("提示: ")) && text.size() > 4, qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("成功")), qPrintable(text));
    QVERIFY(logged_out_view(window()));
    QVERIFY(window()->findChild<QPushButton *>(QStringLiteral("button_getcode"))->isEnabled());
    client.relay.clear_fault();
    client.relay.faulted = 0;
}

void tst_fault_service::subscription_fault_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("download_fails") << 500 << QByteArray("{\"message\":\"boom\"}");
    QTest::newRow("junk") << 200 << QByteArray("ssr://not-a-link\nvmess://\n\xff\xfe garbage\n");
    QTest::newRow("empty") << 200 << QByteArray();
    QTest::newRow("html") << 200 << QByteArray("<html>maintenance</html>");
}

// A refresh whose subscription download fails or brings junk keeps the lines and config.yaml.
void tst_fault_service::subscription_fault()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QVERIFY(window());
    if (!logged_in_view(window()))
        QVERIFY(log_in(window(), client.service, phone));
    router_line &lines = app_data::instance().lines;
    QList<int> ids_before;
    for (const auto &line : lines.lines)
        ids_before << line->node_id;
    const int current_before = lines.cur_line_id();
    QVERIFY(!ids_before.isEmpty());
    QFile config(clash_manager::instance()->config_file());
    QVERIFY(config.open(QIODevice::ReadOnly));
    const QByteArray config_before = config.readAll();
    config.close();

    // The subscription links the service handed out, taken through the relay.
    sub_link &links = app_data::instance().user.sub_link;
    const QString service_host = QStringLiteral("127.0.0.1:%1").arg(client.service.port());
    const QString relay_host = QStringLiteral("127.0.0.1:%1").arg(client.relay.port());
    links.ssr.replace(service_host, relay_host);
    links.clashr.replace(service_host, relay_host);
    QVERIFY(links.ssr.contains(relay_host));
    client.relay.set_fault(fault_relay::reply, "/sub/", status, body, "text/plain");
    QSignalSpy updated(vpn_service::instance(), &vpn_service::router_line_updated);
    vpn_service::instance()->fetch_subscription();
    QVERIFY(updated.wait(wait_ms));
    QTRY_COMPARE_WITH_TIMEOUT(client.relay.faulted, 2, wait_ms);
    // Both replies handled: the count drops only after the receiving slot has run.
    QTRY_COMPARE_WITH_TIMEOUT(ky::requests_in_flight(), 0, wait_ms);

    QList<int> ids_after;
    for (const auto &line : lines.lines)
        ids_after << line->node_id;
    QCOMPARE(ids_after, ids_before);
    QCOMPARE(lines.cur_line_id(), current_before);
    QVERIFY(config.open(QIODevice::ReadOnly));
    QCOMPARE(config.readAll(), config_before);
    QVERIFY(logged_in_view(window()));
    client.relay.clear_fault();
    client.relay.faulted = 0;
}

// "未登录" during a connected session: logged-out view, the saved session dropped, the core ended
// and the desktop proxy direct again.
void tst_fault_service::session_ends_on_the_service()
{
    QVERIFY(window());
    if (!logged_in_view(window()))
        QVERIFY(log_in(window(), client.service, phone));
    QVERIFY(connect_core(window()));
    const qint64 pid = app_settings()->value(QStringLiteral("clash_pid")).toLongLong();
    QVERIFY(pid > 0);
    QCOMPARE(desktop_proxy_mode(env), QStringLiteral("manual"));
    QVERIFY(!app_settings()->value(QStringLiteral("Cookies")).toByteArray().isEmpty());

    client.relay.set_fault(fault_relay::reply, "/app/userInfo", 403,
                           QStringLiteral("{\"code\":0,\"msg\":\"未登录\"}").toUtf8());
    api_service::user_info(false);
    QTRY_VERIFY_WITH_TIMEOUT(logged_out_view(window()), wait_ms);
    QVERIFY(app_data::instance().cookie.cookies().isEmpty());
    QVERIFY(app_settings()->value(QStringLiteral("Cookies")).toByteArray().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(vidoz(window())->proxy_state(), int(PROXY_STOPPED), wait_ms);
    QTRY_VERIFY_WITH_TIMEOUT(!platform::process_exists(pid), wait_ms);
    QTRY_COMPARE_WITH_TIMEOUT(desktop_proxy_mode(env), QStringLiteral("none"), wait_ms);
    client.relay.clear_fault();
}

int main(int argc, char *argv[])
{
    test_env env;
    TervanApplication app(argc, argv);
    tst_fault_service test(env);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fault_service.moc"
