#include "api/account_service.h"
#include "api/api_service.h"
#include "api/vpn_service.h"
#include "app/core_wiring.h"
#include "connect_test_support.h"
#include "core/clash_manager.h"
#include "model/app_data.h"
#include "platform/process.h"
#include "storage/app_settings.h"
#include "support/http_fake.h"
#include "support/loopback_ports.h"
#include "support/sandbox_core_files.h"
#include "support/sandbox_processes.h"
#include "support/test_env.h"
#include "ui/KyLineSelectDialog.h"
#include "ui/KyVidOzFragment.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

// One click, the whole way: the sandbox service logs the demo user in and serves the subscription,
// the page's connect area starts the sandbox core, the desktop proxy points at it and carries a
// request to a local server; the line dialog and the mode buttons steer the running core; the
// connected area stops it and the desktop proxy goes back to direct.

namespace {

constexpr int wait_ms = 15000;

} // namespace

class tst_connect_road : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void one_click_road();

private:
    test_env root;
    reserved_loopback_ports ports;
    sandbox_service_process service;
    int http_port = 0;
    int controller_port = 0;

    QJsonObject core_get(const QString &path) const;
};

void tst_connect_road::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("the sandbox service and core run on Linux only");
#endif
    QVERIFY(root.is_valid());
    // As in the application: the downloaded core configuration goes to the core manager.
    core_wiring::connect_subscription_to_core();

    const QString core_dir = QDir(root.path()).filePath(QStringLiteral("clash"));
    QVERIFY2(install_sandbox_core(core_dir), "the sandbox core is not built");
    clash_manager::instance()->set_core_dir(core_dir);

    http_port = ports.take();
    const int socks_port = ports.take();
    controller_port = ports.take();
    QVERIFY(http_port && socks_port && controller_port);

    QVERIFY2(QFile::exists(sandbox_service_process::program()), "the sandbox service is not built");
    QVERIFY2(
        service.start(sandbox_service_process::core_port_options(http_port, socks_port, controller_port)),
        service.output().constData());
    app_data::instance().config.set_default_api_urls({ service.base() + QLatin1Char('/') });
}

void tst_connect_road::cleanupTestCase()
{
    // A failed step must not leave a core running behind the test.
    clash_manager::instance()->stop_process(false);
}

QJsonObject tst_connect_road::core_get(const QString &path) const
{
    QNetworkAccessManager access;
    access.setProxy(QNetworkProxy::NoProxy);
    QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(controller_port));
    url.setPath(path);
    QNetworkRequest request(url);
    // The controller answers only with the secret the client gave the core at this start.
    QFile config(clash_manager::instance()->config_file());
    if (config.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : config.readAll().split('\n')) {
            if (line.startsWith("secret:"))
                request.setRawHeader("Authorization", "Bearer " + line.mid(7).trimmed().replace("'", ""));
        }
    }
    std::unique_ptr<QNetworkReply> reply(access.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait(5000))
        return {};
    return QJsonDocument::fromJson(reply->readAll()).object();
}

void tst_connect_road::one_click_road()
{
    clash_manager *manager = clash_manager::instance();
    account_service *account = account_service::instance();
    QSignalSpy login(account, &account_service::user_login_finished);
    QSignalSpy lines_updated(vpn_service::instance(), &vpn_service::router_line_updated);
    QSignalSpy core_cfg(vpn_service::instance(), &vpn_service::clash_cfg_updated);

    KyVidOzFragment page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    // Log in: user data, then the two subscriptions.
    api_service::email_login(QStringLiteral("demo@tervan.test"), QStringLiteral("tervan123"));
    QVERIFY(login.wait(wait_ms));
    QVERIFY2(login.last().at(0).toBool(), qPrintable(login.last().at(1).toString()));
    QTRY_COMPARE_WITH_TIMEOUT(lines_updated.count(), 1, wait_ms);
    QTRY_COMPARE_WITH_TIMEOUT(core_cfg.count(), 1, wait_ms);
    const std::shared_ptr<ssr_profile> first_line = app_data::instance().lines.cur_line();
    QVERIFY(first_line);
    QCOMPARE(page.findChild<QPushButton *>(QStringLiteral("cur_line_button"))->text(), first_line->line_name);
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("text_line"))->text(), QStringLiteral("高级线路"));

    // One click on the connect area: starting, then running.
    QSignalSpy states(manager, &clash_manager::proxy_state_updated);
    QTest::mouseClick(page.findChild<QWidget *>(QStringLiteral("group_normal")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(page.proxy_state(), int(PROXY_RUNNING), wait_ms);
    QCOMPARE(states.at(0).at(0).toInt(), int(PROXY_STARTING));
    QVERIFY(!page.findChild<QWidget *>(QStringLiteral("group_connected"))->isHidden());
    const qint64 pid = app_settings()->value(QStringLiteral("clash_pid"), 0).toLongLong();
    QVERIFY(pid > 0);
    QCOMPARE(root.gsettings_value(QStringLiteral("system/proxy"), QStringLiteral("mode")),
             QStringLiteral("manual"));
    QCOMPARE(root.gsettings_value(QStringLiteral("system/proxy/http"), QStringLiteral("host")),
             QStringLiteral("127.0.0.1"));
    QCOMPARE(root.gsettings_value(QStringLiteral("system/proxy/http"), QStringLiteral("port")).toInt(),
             http_port);

    // A request following the desktop proxy reaches a local server through the core.
    http_fake web_server;
    QVERIFY(web_server.start());
    web_server.set_reply("/probe", 200, "hello through the core");
    QNetworkAccessManager browser;
    browser.setProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(http_port)));
    QByteArray answer;
    // "Running" means the core process started; its listener may come a moment later.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            std::unique_ptr<QNetworkReply> reply(
                browser.get(QNetworkRequest(QUrl(web_server.base_url() + "probe"))));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            if (!finished.wait(2000))
                return false;
            answer = reply->readAll();
            return answer == "hello through the core";
        }(),
        wait_ms);
    QVERIFY(!web_server.requests.isEmpty());

    // The start switched the core to the current line.
    const QString group = QStringLiteral("/proxies/Proxy");
    QTRY_COMPARE_WITH_TIMEOUT(core_get(group).value(QStringLiteral("now")).toString(), first_line->remarks,
                              wait_ms);

    // The line dialog: another line of the same country, then closed by its cross.
    std::shared_ptr<ssr_profile> other;
    for (const std::shared_ptr<ssr_profile> &line : app_data::instance().lines.lines) {
        if (line->country == first_line->country && line->node_id != first_line->node_id
            && line->node_class <= app_data::instance().user.vip_level)
            other = line;
    }
    QVERIFY2(other, "the sandbox has a second line in the country");
    modal_answerer answerer([&other](QWidget *window) {
        auto *dialog = qobject_cast<KyLineSelectDialog *>(window);
        QVERIFY(dialog);
        const char *tab = other->node_class > 3 ? "tab_senior" : "tab_normal";
        QTest::mouseClick(dialog->findChild<QPushButton *>(QLatin1String(tab)), Qt::LeftButton);
        auto *countries = dialog->findChild<QListWidget *>(QStringLiteral("country_list_widget"));
        for (int row = 0; row < countries->count(); ++row) {
            auto *item
                = countries->itemWidget(countries->item(row))->findChild<QLabel *>(QStringLiteral("text"));
            if (item->text() == other->country)
                countries->setCurrentRow(row);
        }
        auto *lines = dialog->findChild<QListWidget *>(QStringLiteral("line_list_widget"));
        for (int row = 0; row < lines->count(); ++row) {
            auto *name
                = lines->itemWidget(lines->item(row))->findChild<QLabel *>(QStringLiteral("name_text"));
            if (name->text() == other->line_name)
                QTest::mouseClick(lines->viewport(), Qt::LeftButton, {},
                                  lines->visualItemRect(lines->item(row)).center());
        }
        QTest::mouseClick(dialog->findChild<QToolButton *>(QStringLiteral("button_close")), Qt::LeftButton);
    });
    page.findChild<QPushButton *>(QStringLiteral("cur_line_button"))->click();
    QCOMPARE(answerer.seen, QStringLiteral("KyLineSelectDialog"));
    QCOMPARE(app_data::instance().lines.cur_line_id(), other->node_id);
    QCOMPARE(page.findChild<QPushButton *>(QStringLiteral("cur_line_button"))->text(), other->line_name);
    QTRY_COMPARE_WITH_TIMEOUT(core_get(group).value(QStringLiteral("now")).toString(), other->remarks,
                              wait_ms);

    // Global mode: the core reports it, and the page keeps showing it.
    page.findChild<QRadioButton *>(QStringLiteral("radio_global"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(core_get(QStringLiteral("/configs")).value(QStringLiteral("mode")).toString(),
                              QStringLiteral("global"), wait_ms);
    QTRY_COMPARE_WITH_TIMEOUT(manager->core_configs().value(QStringLiteral("mode")).toString(),
                              QStringLiteral("global"), wait_ms);
    QVERIFY(page.findChild<QRadioButton *>(QStringLiteral("radio_global"))->isChecked());

    // The connected area stops it all.
    states.clear();
    QTest::mouseClick(page.findChild<QWidget *>(QStringLiteral("group_connected")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(page.proxy_state(), int(PROXY_STOPPED), wait_ms);
    QCOMPARE(states.at(0).at(0).toInt(), int(PROXY_STOPPING));
    QCOMPARE(root.gsettings_value(QStringLiteral("system/proxy"), QStringLiteral("mode")),
             QStringLiteral("none"));
    QVERIFY(!platform::process_exists(pid));
    QVERIFY(!page.findChild<QWidget *>(QStringLiteral("group_normal"))->isHidden());
}

QTEST_MAIN(tst_connect_road)
#include "tst_connect_road.moc"
