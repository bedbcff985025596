#include "base/program_log.h"
#include "core/clash_manager.h"
#include "core_test_env.h"
#include "fake_controller.h"
#include "model/app_data.h"
#include "platform/process.h"
#include "platform/sys_proxy.h"
#include "storage/app_settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

// GLib names a struct member "signals", which Qt defines as a keyword; this file declares none.
#undef signals
#include <glib.h>

// The manager driving the real (sandbox) core program as a child process: states, the timed
// line switch and configs check, the system proxy through the worker thread, stopping, a core
// that dies, and the stale-core kill.

namespace {

const QString line_a = QStringLiteral("HK 01");
const QString line_b = QString::fromUtf8("香港 高速GB002 - 备注");

QStringList sent_urls; // controller URLs of PUT/PATCH requests, as the client logged them
QList<qint64> sent_times; // when each was sent, ms on the clock below
QElapsedTimer test_clock;
QtMessageHandler previous_handler = nullptr;

void record_requests(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("clash_ext_api::proxy_switch url:"))) {
        sent_urls << message;
        sent_times << test_clock.elapsed();
    }
    previous_handler(type, context, message);
}

int sent_to(const QString &path)
{
    int count = 0;
    for (const QString &url : qAsConst(sent_urls))
        count += url.contains(path + QLatin1Char('"')) ? 1 : 0;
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

// The desktop proxy setting as it reached the keyfile on disk: mode and the HTTP server.
struct desktop_proxy {
    QString mode;
    QString http_host;
    int http_port = 0;
    QString socks_host;
    int socks_port = 0;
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
    void stop_kills_core_that_ignores_terminate();
    void stale_core_data();
    void stale_core();

private:
    QTemporaryDir root;
    QString core_dir;
    int http_port = 0;
    int socks_port = 0;
    int controller_port = 0;
    clash_manager *manager = nullptr;
    std::unique_ptr<QSignalSpy> states;

    QByteArray core_config(int port, int socks, int controller) const;
    desktop_proxy read_desktop_proxy() const;
    QJsonObject core_get(const QString &path) const;
    qint64 recorded_pid() const;
    void start_and_wait_running();
    void stop_and_wait_stopped();
    QList<int> state_values() const;
};

QByteArray tst_clash_manager::core_config(int port, int socks, int controller) const
{
    QByteArray text = "port: " + QByteArray::number(port) + "\nsocks-port: " + QByteArray::number(socks)
        + "\nmode: Rule\nlog-level: info\n";
    if (controller > 0)
        text += "external-controller: 127.0.0.1:" + QByteArray::number(controller) + "\n";
    text += "proxies:\n"
            "  - {name: \""
        + line_a.toUtf8()
        + "\", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: x}\n"
          "  - {name: \""
        + line_b.toUtf8()
        + "\", type: ss, server: 127.0.0.1, port: 2, cipher: aes-128-gcm, password: x}\n"
          "proxy-groups:\n"
          "  - {name: Proxy, type: select, proxies: [\""
        + line_a.toUtf8() + "\", \"" + line_b.toUtf8()
        + "\"]}\n"
          "rules:\n"
          "  - MATCH,Proxy\n";
    return text;
}

void tst_clash_manager::initTestCase()
{
    QVERIFY(root.isValid());
    isolate_core_test(root);
    test_clock.start();
    previous_handler = qInstallMessageHandler(record_requests);

    core_dir = QDir(root.path()).filePath("clash");
    QVERIFY(QDir().mkpath(core_dir));
    const QString built_core = QStringLiteral(TERVAN_BIN_DIR "/clash/clash-linux-amd64");
    QVERIFY2(QFile::exists(built_core), "the sandbox core is not built");
    QVERIFY(QFile::copy(built_core, QDir(core_dir).filePath("clash-linux-amd64")));

    manager = clash_manager::instance();
    manager->set_core_dir(core_dir);
    QCOMPARE(manager->core_program(), QDir(core_dir).filePath("clash-linux-amd64"));

    http_port = free_port();
    socks_port = free_port();
    controller_port = free_port();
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
    QTRY_COMPARE(read_desktop_proxy().mode, QStringLiteral("none"));
}

void tst_clash_manager::cleanupTestCase()
{
    qInstallMessageHandler(previous_handler);
}

desktop_proxy tst_clash_manager::read_desktop_proxy() const
{
    desktop_proxy proxy;
    const QByteArray path = QDir(root.path()).filePath("xdg/glib-2.0/settings/keyfile").toLocal8Bit();
    GKeyFile *file = g_key_file_new();
    if (g_key_file_load_from_file(file, path.constData(), G_KEY_FILE_NONE, nullptr)) {
        const auto value = [file](const char *group, const char *key) {
            gchar *text = g_key_file_get_value(file, group, key, nullptr);
            const QString out = QString::fromUtf8(text);
            g_free(text);
            return out;
        };
        proxy.mode = value("system/proxy", "mode").remove(QLatin1Char('\''));
        proxy.http_host = value("system/proxy/http", "host").remove(QLatin1Char('\''));
        proxy.http_port = value("system/proxy/http", "port").toInt();
        proxy.socks_host = value("system/proxy/socks", "host").remove(QLatin1Char('\''));
        proxy.socks_port = value("system/proxy/socks", "port").toInt();
    }
    g_key_file_free(file);
    return proxy;
}

QJsonObject tst_clash_manager::core_get(const QString &path) const
{
    QNetworkAccessManager access;
    access.setProxy(QNetworkProxy::NoProxy);
    QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(controller_port));
    url.setPath(path);
    QNetworkReply *reply = access.get(QNetworkRequest(url));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(5000))
        return {};
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return object;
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
    fake_controller web_server; // any local HTTP server will do
    QVERIFY(web_server.listen());
    web_server.queue_reply(200, "hello through the core");

    // A fresh configuration handed over, as the subscription service does.
    http_port = free_port();
    socks_port = free_port();
    controller_port = free_port();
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

    // A program following the setting: an absolute-URI request to the proxy it names.
    // "Running" means the core process started; its listener may come a moment later.
    QTcpSocket client;
    const auto connected = [&client, &applied] {
        client.abort();
        client.connectToHost(applied.http_host, quint16(applied.http_port));
        return client.waitForConnected(1000);
    };
    QTRY_VERIFY_WITH_TIMEOUT(connected(), 10000);
    const QByteArray target = "http://127.0.0.1:" + QByteArray::number(web_server.port()) + "/probe";
    client.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(web_server.port())
                 + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += client.readAll()).contains("hello through the core"), 10000);
    QVERIFY(answer.startsWith("HTTP/1.1 200"));
    QCOMPARE(web_server.requests.size(), 1);
    QVERIFY(web_server.requests.front().target.endsWith("/probe"));

    stop_and_wait_stopped();
    QCOMPARE(read_desktop_proxy().mode, QStringLiteral("none"));
    QVERIFY(!platform::process_exists(pid));
    QCOMPARE(recorded_pid(), 0);
    // Asked to end, the core ended by itself with status 0; its own lines reached the log.
    const QString log = take_pending_log();
    QVERIFY2(log.contains("[CLASH]: process_finished, exitCode: 0exitStatus: 0"), qPrintable(log));
    QVERIFY2(log.contains("[CLASH_CORE]: time=\""), qPrintable(log));
    QVERIFY2(!log.contains("did not end in time"), qPrintable(log));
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
    manager->stop_process(true);
    // Before any event is handled: the quit path goes on right after this call.
    QCOMPARE(read_desktop_proxy().mode, QStringLiteral("none"));
    QCOMPARE(state_values().mid(0, 2), (QList<int> { PROXY_STOPPING, PROXY_STOPPED }));
    QVERIFY(!platform::process_exists(pid));
    QCOMPARE(recorded_pid(), 0);
    // The worker's clear still follows and reports stopped once more.
    QTRY_COMPARE(state_values(), (QList<int> { PROXY_STOPPING, PROXY_STOPPED, PROXY_STOPPED }));
}

void tst_clash_manager::line_switch_after_start_only_when_name_changed()
{
    QSignalSpy switched(manager, &clash_manager::curr_proxy_updated);
    QSignalSpy configs(manager, &clash_manager::configs_updated);
    // A quick stop and start: the first start's timers must not act on the second core.
    start_and_wait_running();
    stop_and_wait_stopped();
    sent_urls.clear();
    sent_times.clear();
    const qint64 started_at = test_clock.elapsed();
    start_and_wait_running();

    QVERIFY(switched.wait(5000));
    QCOMPARE(sent_to("/proxies/Proxy"), 1);
    // The switch waits 1000 ms after the core started, which is after start_process was called.
    QVERIFY2(sent_times.front() - started_at >= 1000,
             qPrintable(QString::number(sent_times.front() - started_at)));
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
    sent_urls.clear();
    start_and_wait_running();
    // The configs check comes 1500 ms after the start, after the 1000 ms line switch.
    QVERIFY(configs.wait(5000));
    QCOMPARE(sent_urls.size(), 0);
    // The core restored the selection it stored in its folder.
    QCOMPARE(core_get("/proxies/Proxy").value("now").toString(), line_b);
    stop_and_wait_stopped();
}

void tst_clash_manager::failed_switch_is_sent_again()
{
    start_and_wait_running();
    sent_urls.clear();
    take_pending_log();
    app_data::instance().lines.set_cur_line_id(3); // a line the core's configuration lacks
    QVERIFY(manager->req_switch_proxy());
    QCOMPARE(sent_to("/proxies/Proxy"), 1);
    QString log;
    QTRY_VERIFY((log += take_pending_log()).contains("curr proxy switch failed: "));
    QVERIFY2(log.contains("proxy not exist"), qPrintable(log));
    QVERIFY(manager->req_switch_proxy());
    QCOMPARE(sent_to("/proxies/Proxy"), 2);

    // Back to a line the core knows: sent, since the failed name is not what the core has.
    QSignalSpy switched(manager, &clash_manager::curr_proxy_updated);
    app_data::instance().lines.set_cur_line_id(2);
    QVERIFY(manager->req_switch_proxy());
    QVERIFY(switched.wait(5000));
    QCOMPARE(sent_to("/proxies/Proxy"), 3);
    QCOMPARE(core_get("/proxies/Proxy").value("now").toString(), line_b);
    stop_and_wait_stopped();
}

void tst_clash_manager::mode_chosen_while_stopped_is_enforced()
{
    QVERIFY(!manager->req_switch_mode(MODE_GLOBAL));
    QCOMPARE(manager->mode(), MODE_GLOBAL);
    sent_urls.clear();
    start_and_wait_running();

    QTRY_COMPARE_WITH_TIMEOUT(manager->core_configs().value("mode").toString(), QStringLiteral("global"),
                              5000);
    QCOMPARE(sent_to("/configs"), 1);
    QCOMPARE(sent_to("/proxies/GLOBAL"), 1);
    QCOMPARE(core_get("/configs").value("mode").toString(), QStringLiteral("global"));
    QCOMPARE(core_get("/proxies/GLOBAL").value("now").toString(), QStringLiteral("Proxy"));

    // In global mode a line switch goes to the GLOBAL group.
    app_data::instance().lines.set_cur_line_id(1);
    QVERIFY(manager->req_switch_proxy());
    QCOMPARE(sent_to("/proxies/GLOBAL"), 2);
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
    // The id stays recorded; the next start's stale check deals with it.
    QCOMPARE(recorded_pid(), pid);
    // Nothing runs, so an immediate stop changes nothing.
    manager->stop_process(true);
    QCOMPARE(states->size(), 3);
}

void tst_clash_manager::missing_core_program_reports_stopped()
{
    QTemporaryDir empty;
    manager->set_core_dir(empty.path());
    manager->start_process();
    QTRY_COMPARE(state_values(), (QList<int> { PROXY_STARTING, PROXY_STOPPED }));
    manager->set_core_dir(core_dir);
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
    const int socks = with_socks ? free_port() : 0;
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

void tst_clash_manager::stop_kills_core_that_ignores_terminate()
{
    // The core program here is a script that runs the core with its switch to ignore SIGTERM.
    QTemporaryDir stubborn_dir;
    QFile script(stubborn_dir.filePath("clash-linux-amd64"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec '" + manager->core_program().toUtf8() + "' \"$@\" --ignore-sigterm\n");
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
    manager->set_core_dir(stubborn_dir.path());
    QVERIFY(manager->update_clash_cfg(core_config(free_port(), 0, 0)));
    manager->set_stop_timeout(400);
    take_pending_log();

    start_and_wait_running();
    const qint64 pid = recorded_pid();
    QElapsedTimer elapsed;
    elapsed.start();
    stop_and_wait_stopped();
    QVERIFY(elapsed.elapsed() >= 400);
    QVERIFY(!platform::process_exists(pid));
    const QString log = take_pending_log();
    QVERIFY2(log.contains("[CLASH]: core did not end in time, killed"), qPrintable(log));
    QVERIFY2(log.contains("[CLASH]: process_finished, exitCode: 9exitStatus: 1"), qPrintable(log));

    manager->set_stop_timeout(30000);
    manager->set_core_dir(core_dir);
    QVERIFY(manager->update_clash_cfg(core_config(http_port, socks_port, controller_port)));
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
        config.write(core_config(free_port(), 0, 0));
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
