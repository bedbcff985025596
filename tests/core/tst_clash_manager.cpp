#include "base/program_log.h"
#include "core/clash_manager.h"
#include "desktop_proxy.h"
#include "model/app_data.h"
#include "platform/process.h"
#include "platform/sys_proxy.h"
#include "storage/app_settings.h"
#include "support/http_fake.h"
#include "support/loopback_ports.h"
#include "support/sandbox_core_files.h"
#include "support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// The manager driving the real (sandbox) core program as a child process: states, the timed
// line switch and configs check, the system proxy through the worker thread, stopping, a core
// that dies, and the stale-core kill.

namespace {

const QString line_a = QStringLiteral("HK 01");
const QString line_b = QString::fromUtf8("香港 高速GB002 - 备注");

// A PUT or PATCH the manager sent to the controller, as its access manager saw it answered.
struct sent_request {
    QByteArray verb;
    QString path;
    int status = 0;
    qint64 at = 0; // ms on test_clock
};
QList<sent_request> sent;
QElapsedTimer test_clock;

// The status of GET path on a loopback port, asked and answered while the caller waits; 0 when
// nothing answers. For checks made inside a slot, where no event loop may run.
int blocking_http_status(quint16 port, const QByteArray &path, const QByteArray &secret)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000))
        return 0;
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + secret
                 + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (!answer.contains("\r\n") && socket.waitForReadyRead(2000))
        answer += socket.readAll();
    // "HTTP/1.1 200 OK"
    return answer.startsWith("HTTP/1.") ? answer.mid(9, 3).toInt() : 0;
}

bool blocking_accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

int sent_to(const QString &path)
{
    int count = 0;
    for (const sent_request &request : qAsConst(sent))
        count += request.path == path ? 1 : 0;
    return count;
}

QByteArray url_safe(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray ssr_link(const QString &remarks, int node_id)
{
    const QByteArray body = "127.0.0.1:443:origin:aes-128-cfb:plain:" + QByteArray("pw").toBase64()
        + "/?remarks=" + url_safe(remarks.toUtf8()) + "&node_id=" + QByteArray::number(node_id).toBase64()
        + "&node_class=" + QByteArray("1").toBase64();
    return "ssr://" + url_safe(body);
}

// Puts the manager back to the test's core folder and bounds when a test that changed them ends,
// also when it fails half-way.
struct restore_manager {
    clash_manager *manager;
    QString core_dir;
    ~restore_manager()
    {
        manager->set_core_dir(core_dir);
        manager->set_stop_timeout(30000);
        manager->set_ready_timeout(10000);
    }
};

} // namespace

class tst_clash_manager : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void road_of_one_click();
    void immediate_stop_without_core_does_nothing();
    void immediate_stop_clears_proxy_at_once();
    void line_switch_after_start_only_when_name_changed();
    void reconnect_on_same_line_sends_no_switch();
    void failed_switch_is_sent_again();
    void mode_chosen_while_stopped_is_enforced();
    void core_dying_by_itself_reports_stopped();
    void missing_core_program_reports_stopped();
    void core_without_http_port_data();
    void core_without_http_port();
    void stop_of_stubborn_core_waits_in_the_event_loop();
    void controller_answers_only_our_secret();
    void file_changed_since_written_is_read_again();
    void port_in_use_fails_start_data();
    void port_in_use_fails_start();
    void core_that_never_serves_is_not_running();
    void running_only_once_core_serves();
    void unwritable_settings_are_said_once();
    void left_over_core_is_ended_at_start_data();
    void left_over_core_is_ended_at_start();
    void stale_core_data();
    void stale_core();

private:
    test_env root;
    reserved_loopback_ports ports;
    QString core_dir;
    int http_port = 0;
    int socks_port = 0;
    int controller_port = 0;
    clash_manager *manager = nullptr;
    std::unique_ptr<QSignalSpy> states;

    QByteArray core_config(int port, int socks, int controller) const;
    desktop_proxy read_desktop_proxy() const { return ::read_desktop_proxy(root.gsettings_keyfile()); }
    // GET on the running core's controller with the secret the client gave it (or another).
    QJsonObject core_get(const QString &path) const { return core_get_status(path, core_secret()).second; }
    QPair<int, QJsonObject> core_get_status(const QString &path, const QByteArray &secret) const;
    QByteArray core_secret() const;
    qint64 recorded_pid() const;
    void start_and_wait_running();
    void stop_and_wait_stopped();
    QList<int> state_values() const;
};

QByteArray tst_clash_manager::core_config(int port, int socks, int controller) const
{
    return sandbox_core_config(port, socks, controller, line_a, line_b);
}

void tst_clash_manager::initTestCase()
{
    QVERIFY(root.is_valid());
    test_clock.start();

    core_dir = QDir(root.path()).filePath("clash");
    QVERIFY2(install_sandbox_core(core_dir), "the sandbox core is not built");

    manager = clash_manager::instance();
    auto *access = manager->findChild<QNetworkAccessManager *>();
    QVERIFY(access);
    connect(access, &QNetworkAccessManager::finished, this, [](QNetworkReply *reply) {
        const QByteArray verb = reply->operation() == QNetworkAccessManager::PutOperation
            ? QByteArray("PUT")
            : reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        if (verb == "PUT" || verb == "PATCH")
            sent.append({ verb, reply->url().path(),
                          reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                          test_clock.elapsed() });
    });
    manager->set_core_dir(core_dir);
    QCOMPARE(manager->core_program(), QDir(core_dir).filePath("clash-linux-amd64"));

    http_port = ports.take();
    socks_port = ports.take();
    controller_port = ports.take();
    QVERIFY(http_port && socks_port && controller_port);
    QVERIFY(manager->update_clash_cfg(core_config(http_port, socks_port, controller_port)));

    app_data::instance().user.vip_level = 4;
    app_data::instance().lines.ssr_link_webapi_reply("header 1\nheader 2\n" + ssr_link(line_a, 1) + "\n"
                                                     + ssr_link(line_b, 2) + "\n"
                                                     + ssr_link(QStringLiteral("Unknown 03"), 3) + "\n");
    app_data::instance().lines.set_cur_line_id(2);
    QVERIFY(app_data::instance().lines.cur_line());
    QCOMPARE(app_data::instance().lines.cur_line()->remarks, line_b);
}

void tst_clash_manager::init()
{
    states = std::make_unique<QSignalSpy>(manager, &clash_manager::proxy_state_updated);
}

void tst_clash_manager::cleanup()
{
    // A failed test must not leave a core running, or a late state, into the next one.
    QSignalSpy stopping(manager, &clash_manager::proxy_state_updated);
    manager->stop_process(false);
    if (!stopping.isEmpty())
        QTRY_COMPARE(stopping.last().at(0).toInt(), int(PROXY_STOPPED));
    QTRY_VERIFY(read_desktop_proxy().mode != QStringLiteral("manual"));
}

void tst_clash_manager::cleanupTestCase() { }

QPair<int, QJsonObject> tst_clash_manager::core_get_status(const QString &path,
                                                           const QByteArray &secret) const
{
    QNetworkAccessManager access;
    access.setProxy(QNetworkProxy::NoProxy);
    QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(controller_port));
    url.setPath(path);
    QNetworkRequest request(url);
    if (!secret.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + secret);
    QNetworkReply *reply = access.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(5000))
        return {};
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return { status, object };
}

QByteArray tst_clash_manager::core_secret() const
{
    QFile file(manager->config_file());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("secret:"))
            return line.mid(7).trimmed().replace("'", "");
    }
    return {};
}

qint64 tst_clash_manager::recorded_pid() const
{
    return app_settings()->value("clash_pid", 0).toLongLong();
}

QList<int> tst_clash_manager::state_values() const
{
    QList<int> values;
    for (const QList<QVariant> &arguments : *states)
        values << arguments.at(0).toInt();
    return values;
}

void tst_clash_manager::start_and_wait_running()
{
    states->clear();
    manager->start_process();
    QTRY_COMPARE(state_values(), (QList<int> { PROXY_STARTING, PROXY_RUNNING }));
}

void tst_clash_manager::stop_and_wait_stopped()
{
    states->clear();
    manager->stop_process(false);
    QTRY_COMPARE(state_values(), (QList<int> { PROXY_STOPPING, PROXY_STOPPED }));
}

void tst_clash_manager::road_of_one_click()
{
    http_fake web_server; // any local HTTP server will do
    QVERIFY(web_server.start());
    web_server.queue_reply(200, "hello through the core");

    // A fresh configuration handed over, as the subscription service does.
    http_port = ports.take();
    socks_port = ports.take();
    controller_port = ports.take();
    QVERIFY(manager->update_clash_cfg(core_config(http_port, socks_port, controller_port)));
    take_pending_log();

    start_and_wait_running();
    const qint64 pid = recorded_pid();
    QVERIFY(pid > 0);
    QCOMPARE(QString::fromStdString(platform::process_image_path(pid)), manager->core_program());
    const desktop_proxy applied = read_desktop_proxy();
    QCOMPARE(applied.mode, QStringLiteral("manual"));
    QCOMPARE(applied.http_host, QStringLiteral("127.0.0.1"));
    QCOMPARE(applied.http_port, http_port);

    // A program following the setting: an absolute-URI request to the proxy it names. "Running"
    // means the core serves already.
    QTcpSocket client;
    client.connectToHost(applied.http_host, quint16(applied.http_port));
    QVERIFY(client.waitForConnected(5000));
    const QByteArray target = "http://127.0.0.1:" + QByteArray::number(web_server.port()) + "/probe";
    client.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(web_server.port())
                 + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += client.readAll()).contains("hello through the core"), 10000);
    QVERIFY(answer.startsWith("HTTP/1.1 200"));
    QCOMPARE(web_server.requests.size(), 1);
    QVERIFY(web_server.requests.front().target.endsWith("/probe"));

    // Asked to end, the core ends by itself, long before the kill bound.
    QElapsedTimer stopping;
    stopping.start();
    stop_and_wait_stopped();
    QVERIFY2(stopping.elapsed() < 10000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(read_desktop_proxy().mode, QStringLiteral("none"));
    QVERIFY(!platform::process_exists(pid));
    QCOMPARE(recorded_pid(), 0);
    QVERIFY(manager->is_settled());
    // Every controller reply was released after its slot ran.
    QTRY_VERIFY(manager->findChildren<QNetworkReply *>().isEmpty());
    // The core's own lines reached the program log under their own category.
    const QString log = take_pending_log();
    QVERIFY2(log.contains("[CLASH_CORE]: time=\""), qPrintable(log));
}

void tst_clash_manager::immediate_stop_without_core_does_nothing()
{
    QCOMPARE(platform::apply_sys_proxy("127.0.0.1", 18999, 0), 0);
    QCOMPARE(read_desktop_proxy().mode, QStringLiteral("manual"));
    manager->stop_process(true);
    QVERIFY(states->isEmpty());
    QCOMPARE(read_desktop_proxy().mode, QStringLiteral("manual"));
    platform::reset_sys_proxy();
}

void tst_clash_manager::immediate_stop_clears_proxy_at_once()
{
    start_and_wait_running();
    const qint64 pid = recorded_pid();
    QCOMPARE(read_desktop_proxy().mode, QStringLiteral("manual"));
    states->clear();
    QSignalSpy settled(manager, &clash_manager::settled);
    manager->stop_process(true);
    // Stopped is reported at once; the quit path then waits for settled().
    QCOMPARE(state_values(), (QList<int> { PROXY_STOPPING, PROXY_STOPPED }));
    QVERIFY(!manager->is_settled());
    QVERIFY(settled.wait(10000));
    QCOMPARE(settled.count(), 1);
    QCOMPARE(read_desktop_proxy().mode, QStringLiteral("none"));
    QVERIFY(!platform::process_exists(pid));
    QCOMPARE(recorded_pid(), 0);
    // The worker's clear reports stopped once more, and only once.
    QCOMPARE(state_values(), (QList<int> { PROXY_STOPPING, PROXY_STOPPED, PROXY_STOPPED }));
}

void tst_clash_manager::line_switch_after_start_only_when_name_changed()
{
    QSignalSpy switched(manager, &clash_manager::curr_proxy_updated);
    QSignalSpy configs(manager, &clash_manager::configs_updated);
    // A quick stop and start: the first start's timers must not act on the second core.
    start_and_wait_running();
    stop_and_wait_stopped();
    sent.clear();
    const qint64 started_at = test_clock.elapsed();
    start_and_wait_running();

    QVERIFY(switched.wait(5000));
    QCOMPARE(sent_to("/proxies/Proxy"), 1);
    // The switch waits 1000 ms after the core started, which is after start_process was called.
    QVERIFY2(sent.front().at - started_at >= 1000, qPrintable(QString::number(sent.front().at - started_at)));
    QCOMPARE(manager->curr_proxy().value("now").toString(), line_b);
    QCOMPARE(core_get("/proxies/Proxy").value("now").toString(), line_b);

    // The configs check: the core says "rule", the manager holds "Rule": equal, no PATCH.
    QTRY_VERIFY_WITH_TIMEOUT(configs.count() >= 1, 5000);
    QCOMPARE(manager->core_configs().value("mode").toString(), QStringLiteral("rule"));
    QCOMPARE(manager->core_port(), http_port);
    QCOMPARE(sent_to("/configs"), 0);

    // Selecting the same line again sends nothing.
    QVERIFY(manager->req_switch_proxy());
    QCOMPARE(sent_to("/proxies/Proxy"), 1);

    stop_and_wait_stopped();
    QVERIFY(!manager->req_switch_proxy());
}

void tst_clash_manager::reconnect_on_same_line_sends_no_switch()
{
    QSignalSpy configs(manager, &clash_manager::configs_updated);
    sent.clear();
    start_and_wait_running();
    // The configs check comes 1500 ms after the start, after the 1000 ms line switch.
    QVERIFY(configs.wait(5000));
    QCOMPARE(sent.size(), 0);
    // The core restored the selection it stored in its folder.
    QCOMPARE(core_get("/proxies/Proxy").value("now").toString(), line_b);
    stop_and_wait_stopped();
}

void tst_clash_manager::failed_switch_is_sent_again()
{
    start_and_wait_running();
    sent.clear();
    app_data::instance().lines.set_cur_line_id(3); // a line the core's configuration lacks
    QVERIFY(manager->req_switch_proxy());
    QTRY_COMPARE(sent_to("/proxies/Proxy"), 1);
    QCOMPARE(sent.front().status, 400);
    QVERIFY(manager->req_switch_proxy());
    QTRY_COMPARE(sent_to("/proxies/Proxy"), 2);
    QCOMPARE(sent_to("/proxies/Proxy"), 2);

    // Back to a line the core knows: sent, since the failed name is not what the core has.
    QSignalSpy switched(manager, &clash_manager::curr_proxy_updated);
    app_data::instance().lines.set_cur_line_id(2);
    QVERIFY(manager->req_switch_proxy());
    QVERIFY(switched.wait(5000));
    QCOMPARE(sent_to("/proxies/Proxy"), 3);
    QCOMPARE(sent.last().status, 204);
    QCOMPARE(core_get("/proxies/Proxy").value("now").toString(), line_b);
    stop_and_wait_stopped();
}

void tst_clash_manager::mode_chosen_while_stopped_is_enforced()
{
    QVERIFY(!manager->req_switch_mode(MODE_GLOBAL));
    QCOMPARE(manager->mode(), MODE_GLOBAL);
    sent.clear();
    start_and_wait_running();

    QTRY_COMPARE_WITH_TIMEOUT(manager->core_configs().value("mode").toString(), QStringLiteral("global"),
                              5000);
    QTRY_COMPARE(sent_to("/configs"), 1);
    QTRY_COMPARE(sent_to("/proxies/GLOBAL"), 1);
    QCOMPARE(core_get("/configs").value("mode").toString(), QStringLiteral("global"));
    QCOMPARE(core_get("/proxies/GLOBAL").value("now").toString(), QStringLiteral("Proxy"));

    // In global mode a line switch goes to the GLOBAL group.
    app_data::instance().lines.set_cur_line_id(1);
    QVERIFY(manager->req_switch_proxy());
    QTRY_COMPARE(sent_to("/proxies/GLOBAL"), 2);
    QTRY_COMPARE_WITH_TIMEOUT(core_get("/proxies/GLOBAL").value("now").toString(), line_a, 5000);

    QSignalSpy configs(manager, &clash_manager::configs_updated);
    QVERIFY(manager->req_switch_mode(MODE_RULE));
    QTRY_COMPARE_WITH_TIMEOUT(manager->core_configs().value("mode").toString(), QStringLiteral("rule"), 5000);
    QVERIFY(configs.count() >= 1);
    QCOMPARE(core_get("/configs").value("mode").toString(), QStringLiteral("rule"));
    stop_and_wait_stopped();
    app_data::instance().lines.set_cur_line_id(2);
}

void tst_clash_manager::core_dying_by_itself_reports_stopped()
{
    start_and_wait_running();
    const qint64 pid = recorded_pid();
    QVERIFY(platform::kill_process(pid)); // a crash: no chance to clean up
    QTRY_COMPARE(state_values(), (QList<int> { PROXY_STARTING, PROXY_RUNNING, PROXY_STOPPED }));
    QCOMPARE(read_desktop_proxy().mode, QStringLiteral("none"));
    // The id is dropped: by the next start it could name an unrelated process.
    QCOMPARE(recorded_pid(), qint64(0));
    // Nothing runs, so an immediate stop changes nothing.
    manager->stop_process(true);
    QCOMPARE(states->size(), 3);
}

void tst_clash_manager::missing_core_program_reports_stopped()
{
    // A configuration but no program beside it.
    QTemporaryDir empty;
    const restore_manager restore { manager, core_dir };
    QVERIFY(QFile::copy(manager->config_file(), empty.filePath("config.yaml")));
    manager->set_core_dir(empty.path());
    manager->start_process();
    QTRY_COMPARE(state_values(), (QList<int> { PROXY_STARTING, PROXY_STOPPED }));
    QVERIFY(manager->is_settled());
}

void tst_clash_manager::core_without_http_port_data()
{
    QTest::addColumn<bool>("with_socks");
    QTest::newRow("socks_only_sets_socks_proxy") << true;
    // Nothing to point at: the setting stays direct, yet the connection counts as running.
    QTest::newRow("no_ports_leaves_proxy_direct") << false;
}

void tst_clash_manager::core_without_http_port()
{
    QFETCH(bool, with_socks);
    const int socks = with_socks ? ports.take() : 0;
    QVERIFY(manager->update_clash_cfg(core_config(0, socks, controller_port)));
    start_and_wait_running();
    const desktop_proxy applied = read_desktop_proxy();
    QCOMPARE(applied.mode, with_socks ? QStringLiteral("manual") : QStringLiteral("none"));
    if (with_socks) {
        QCOMPARE(applied.socks_host, QStringLiteral("127.0.0.1"));
        QCOMPARE(applied.socks_port, socks);
        QCOMPARE(applied.http_host, QString());
    }
    stop_and_wait_stopped();
    QVERIFY(manager->update_clash_cfg(core_config(http_port, socks_port, controller_port)));
}

// A core that ignores SIGTERM: the stop returns to the event loop at once, the program stays
// responsive, and the core is killed at the bound, after which the proxy is cleared.
void tst_clash_manager::stop_of_stubborn_core_waits_in_the_event_loop()
{
    QTemporaryDir stubborn_dir;
    const restore_manager restore { manager, core_dir };
    QVERIFY(install_stubborn_core(stubborn_dir.path(), manager->core_program()));
    manager->set_core_dir(stubborn_dir.path());
    QVERIFY(manager->update_clash_cfg(core_config(ports.take(), 0, 0)));
    constexpr int bound = 1000;
    manager->set_stop_timeout(bound);

    start_and_wait_running();
    const qint64 pid = recorded_pid();
    states->clear();
    bool event_loop_ran = false;
    QTimer::singleShot(50, this, [&event_loop_ran] { event_loop_ran = true; });
    QElapsedTimer elapsed;
    elapsed.start();
    manager->stop_process(false);
    QVERIFY2(elapsed.elapsed() < 200, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(state_values(), QList<int> { PROXY_STOPPING });

    QTRY_VERIFY_WITH_TIMEOUT(event_loop_ran, 2000);
    QVERIFY(platform::process_exists(pid)); // still there: only the bound ends it
    QTRY_COMPARE_WITH_TIMEOUT(state_values(), (QList<int> { PROXY_STOPPING, PROXY_STOPPED }), bound + 5000);
    QVERIFY2(elapsed.elapsed() >= bound, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(!platform::process_exists(pid));
    QCOMPARE(read_desktop_proxy().mode, QStringLiteral("none"));
    QVERIFY(manager->is_settled());
    manager->set_core_dir(core_dir);
    QVERIFY(manager->update_clash_cfg(core_config(http_port, socks_port, controller_port)));
}

// Only this client can steer the core: its controller wants the secret of this start.
void tst_clash_manager::controller_answers_only_our_secret()
{
    start_and_wait_running();
    const QByteArray first = core_secret();
    QCOMPARE(first.size(), 64);
    QCOMPARE(core_get_status("/configs", first).first, 200);
    QCOMPARE(core_get_status("/configs", {}).first, 401);
    QCOMPARE(core_get_status("/configs", "guess").first, 401);
    stop_and_wait_stopped();

    // A fresh secret for every start; the old one no longer opens anything.
    take_pending_log();
    start_and_wait_running();
    const QByteArray second = core_secret();
    QCOMPARE(second.size(), 64);
    QVERIFY(second != first);
    QCOMPARE(core_get_status("/configs", first).first, 401);
    QCOMPARE(core_get_status("/configs", second).first, 200);
    stop_and_wait_stopped();
}

// A start takes the file written for it while the manager was idle, but only while nobody changed
// it since: a file changed meanwhile (here its controller moved) is read again and followed.
void tst_clash_manager::file_changed_since_written_is_read_again()
{
    start_and_wait_running();
    stop_and_wait_stopped();
    controller_port = ports.take();
    QVERIFY(controller_port);
    {
        QFile file(manager->config_file());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(core_config(http_port, socks_port, controller_port));
    }

    start_and_wait_running();
    QCOMPARE(manager->controller_addr(), QStringLiteral("127.0.0.1:%1").arg(controller_port));
    const QByteArray secret = core_secret();
    QCOMPARE(secret.size(), 64);
    QCOMPARE(QByteArray(manager->controller_secret().toLatin1()), secret);
    QCOMPARE(core_get_status("/configs", secret).first, 200);
    stop_and_wait_stopped();
}

void tst_clash_manager::port_in_use_fails_start_data()
{
    QTest::addColumn<QString>("taken");
    QTest::addColumn<bool>("other_core");
    QTest::newRow("http_port_taken") << "http" << false;
    QTest::newRow("socks_port_taken") << "socks" << false;
    QTest::newRow("controller_port_taken") << "controller" << false;
    // Another copy of the core program (not ours) serving on the very same ports.
    QTest::newRow("other_core_on_same_ports") << "controller" << true;
}

// Another program on one of the core's ports would answer in its place: the start fails, visibly.
void tst_clash_manager::port_in_use_fails_start()
{
    QFETCH(QString, taken);
    QFETCH(bool, other_core);

    QTcpServer occupant;
    QTemporaryDir other_dir;
    QProcess other;
    if (other_core) {
        QVERIFY(QFile::copy(manager->core_program(), other_dir.filePath("clash-linux-amd64")));
        QFile config(other_dir.filePath("config.yaml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(core_config(http_port, socks_port, controller_port));
        config.close();
        other.start(other_dir.filePath("clash-linux-amd64"), { "-d", other_dir.path() });
        QVERIFY(other.waitForStarted());
        QTcpSocket probe;
        QTRY_VERIFY_WITH_TIMEOUT((probe.abort(),
                                  probe.connectToHost(QHostAddress::LocalHost, quint16(controller_port)),
                                  probe.waitForConnected(500)),
                                 10000);
    } else {
        const int port = taken == "http" ? http_port : taken == "socks" ? socks_port : controller_port;
        QVERIFY(occupant.listen(QHostAddress::LocalHost, quint16(port)));
    }
    const qint64 pid_before = recorded_pid();
    take_pending_log();

    states->clear();
    manager->start_process();
    QTRY_COMPARE(state_values(), (QList<int> { PROXY_STARTING, PROXY_STOPPED }));
    QVERIFY(read_desktop_proxy().mode != QStringLiteral("manual"));
    QCOMPARE(recorded_pid(), pid_before);
    QVERIFY(manager->is_settled());
    const QString log = take_pending_log();
    const int named = taken == "socks" ? socks_port : taken == "controller" ? controller_port : http_port;
    QVERIFY2(log.contains(QString::number(named)), qPrintable(log));
    if (other_core) {
        QCOMPARE(other.state(), QProcess::Running); // not ours, never touched
        other.terminate();
        QVERIFY(other.waitForFinished(5000));
    }
}

// A core that starts but never listens is not reported running, and the proxy never points at it.
void tst_clash_manager::core_that_never_serves_is_not_running()
{
    QTemporaryDir silent_dir;
    const restore_manager restore { manager, core_dir };
    QFile script(silent_dir.filePath("clash-linux-amd64"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // It prints the configuration it was given, as a core may do at a verbose log level.
    script.write("#!/bin/sh\ncat \"$2/config.yaml\"\nexec sleep 60\n");
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
    QVERIFY(QFile::copy(manager->config_file(), silent_dir.filePath("config.yaml")));
    manager->set_core_dir(silent_dir.path());
    manager->set_ready_timeout(1000);
    take_pending_log();

    states->clear();
    manager->start_process();
    QTRY_COMPARE_WITH_TIMEOUT(state_values(), (QList<int> { PROXY_STARTING, PROXY_STOPPED }), 10000);
    QVERIFY(read_desktop_proxy().mode != QStringLiteral("manual"));
    QTRY_VERIFY(manager->is_settled());
    const QString log = take_pending_log();
    QVERIFY2(log.contains("core not ready: controller 127.0.0.1:" + QString::number(controller_port)),
             qPrintable(log));
    // The core's output reached the log, without the controller's secret (the one it was given,
    // not the one written for the next start since).
    const QByteArray secret = manager->controller_secret().toLatin1();
    QCOMPARE(secret.size(), 64);
    QVERIFY2(log.contains("[CLASH_CORE]: ") && log.contains("secret: '******'"), qPrintable(log));
    QVERIFY(!log.contains(QString::fromLatin1(secret)));
}

// A core that takes a while to open its listeners: connected is reported, and the system proxy
// pointed at the core, only once its controller answers our secret and its proxy port accepts.
void tst_clash_manager::running_only_once_core_serves()
{
    QTemporaryDir slow_dir;
    const restore_manager restore { manager, core_dir };
    QFile script(slow_dir.filePath("clash-linux-amd64"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nsleep 1\nexec '" + manager->core_program().toUtf8() + "' \"$@\"\n");
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
    QVERIFY(QFile::copy(manager->config_file(), slow_dir.filePath("config.yaml")));
    manager->set_core_dir(slow_dir.path());

    // Looked at the very moment running is reported, before anything else can run.
    bool reported = false;
    bool proxy_accepted = false;
    int controller_status = 0;
    QString proxy_mode;
    QObject at_running;
    connect(manager, &clash_manager::proxy_state_updated, &at_running, [&](int state) {
        if (state != PROXY_RUNNING || reported)
            return;
        reported = true;
        proxy_accepted = blocking_accepts(quint16(http_port));
        controller_status = blocking_http_status(quint16(controller_port), "/version", core_secret());
        proxy_mode = read_desktop_proxy().mode;
    });
    start_and_wait_running();
    QVERIFY(reported);
    QVERIFY(proxy_accepted);
    QCOMPARE(controller_status, 200);
    QCOMPARE(proxy_mode, QStringLiteral("manual"));
    stop_and_wait_stopped();
}

// Without the recorded id a core left behind could not be found later: a settings file that
// cannot be written is said in the log, once, and connecting still works.
void tst_clash_manager::unwritable_settings_are_said_once()
{
    const QFileInfo ini(app_settings()->fileName());
    const QString folder = ini.absolutePath();
    QVERIFY(QDir().rename(folder, folder + ".away"));
    QFile blocker(folder); // a file where the settings folder should be: nothing can be written
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    take_pending_log();

    start_and_wait_running();
    stop_and_wait_stopped();
    start_and_wait_running();
    stop_and_wait_stopped();
    const QString log = take_pending_log();
    QCOMPARE(log.count(QStringLiteral("cannot be written")), 1);

    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().rename(folder + ".away", folder));
    app_settings()->sync();
}

void tst_clash_manager::left_over_core_is_ended_at_start_data()
{
    QTest::addColumn<bool>("stubborn");
    QTest::addColumn<bool>("stop_at_once");
    QTest::newRow("ends_when_asked") << false << false;
    // Killed after its grace period; the GUI thread does not wait for that.
    QTest::newRow("ignores_sigterm") << true << false;
    // Quit while the left-over is being ended: the start is called off, nothing is left running.
    QTest::newRow("quit_while_it_ends") << true << true;
}

// A core of ours left running by a client that was killed, its id never recorded: the next
// start ends it instead of talking to it, and then serves on the same ports itself.
void tst_clash_manager::left_over_core_is_ended_at_start()
{
    QFETCH(bool, stubborn);
    QFETCH(bool, stop_at_once);
    QTemporaryDir left_dir;
    QVERIFY(QFile::copy(manager->config_file(), left_dir.filePath("config.yaml")));
    QProcess left_over;
    QStringList arguments { "-d", left_dir.path() };
    if (stubborn)
        arguments << "--ignore-sigterm";
    left_over.start(manager->core_program(), arguments);
    QVERIFY(left_over.waitForStarted());
    QTcpSocket probe;
    QTRY_VERIFY_WITH_TIMEOUT((probe.abort(),
                              probe.connectToHost(QHostAddress::LocalHost, quint16(controller_port)),
                              probe.waitForConnected(500)),
                             10000);
    app_settings()->setValue("clash_pid", 0);

    states->clear();
    QSignalSpy settled(manager, &clash_manager::settled);
    manager->start_process();
    // Back in the event loop while the left-over still runs (a zombie has no image): the waiting
    // is the worker's.
    if (stubborn)
        QCOMPARE(QString::fromStdString(platform::process_image_path(left_over.processId())),
                 manager->core_program());
    if (stop_at_once) {
        manager->stop_process(true);
        QCOMPARE(state_values(), (QList<int> { PROXY_STARTING, PROXY_STOPPING, PROXY_STOPPED }));
        QVERIFY(!manager->is_settled());
        QVERIFY(settled.wait(10000));
        QTRY_COMPARE(left_over.state(), QProcess::NotRunning);
        QCOMPARE(state_values(), (QList<int> { PROXY_STARTING, PROXY_STOPPING, PROXY_STOPPED }));
        QCOMPARE(recorded_pid(), 0);
        QVERIFY(read_desktop_proxy().mode != QStringLiteral("manual"));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(state_values(), (QList<int> { PROXY_STARTING, PROXY_RUNNING }), 15000);
    QTRY_COMPARE(left_over.state(), QProcess::NotRunning);
    QCOMPARE(left_over.exitStatus(), stubborn ? QProcess::CrashExit : QProcess::NormalExit);
    QVERIFY(recorded_pid() != left_over.processId());
    QCOMPARE(core_get_status("/configs", core_secret()).first, 200);
    stop_and_wait_stopped();
}

void tst_clash_manager::stale_core_data()
{
    QTest::addColumn<bool>("our_core");
    QTest::newRow("our_core_is_ended") << true;
    QTest::newRow("unrelated_process_survives") << false;
}

void tst_clash_manager::stale_core()
{
    QFETCH(bool, our_core);

    // A process of our core program, left over from an earlier run, or one that reused its id.
    QTemporaryDir other_dir;
    QProcess stale;
    if (our_core) {
        QFile config(other_dir.filePath("config.yaml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(core_config(ports.take(), 0, 0));
        config.close();
        stale.start(manager->core_program(), { "-d", other_dir.path() });
    } else {
        stale.start("cat", QStringList {});
    }
    QVERIFY(stale.waitForStarted());
    app_settings()->setValue("clash_pid", stale.processId());
    QCOMPARE(platform::apply_sys_proxy("127.0.0.1", 18998, 0), 0);

    manager->kill_stale_core();

    if (our_core) {
        QVERIFY(stale.waitForFinished(5000));
        QCOMPARE(stale.exitStatus(), QProcess::CrashExit);
    } else {
        // It still answers after the call: no signal reached it.
        stale.write("still here\n");
        QByteArray echoed;
        QTRY_VERIFY((echoed += stale.readAll()).contains("still here"));
        QCOMPARE(stale.state(), QProcess::Running);
        stale.kill();
        stale.waitForFinished();
    }
    QCOMPARE(recorded_pid(), 0);
    QCOMPARE(read_desktop_proxy().mode, QStringLiteral("none"));
    QVERIFY(states->isEmpty());
}

QTEST_GUILESS_MAIN(tst_clash_manager)
#include "tst_clash_manager.moc"
