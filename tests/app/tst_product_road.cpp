#include "api/account_service.h"
#include "api/api_service.h"
#include "api/shop_service.h"
#include "app/KySplashWindow.h"
#include "app/TervanApplication.h"
#include "base/program_log.h"
#include "core/clash_manager.h"
#include "core/clash_types.h"
#include "core/core_test_env.h"
#include "model/app_data.h"
#include "model/membership_levels.h"
#include "platform/process.h"
#include "platform/sys_proxy.h"
#include "storage/app_settings.h"
#include "support/api_http_responder.h"
#include "ui/KyChooseCouponItem.h"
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
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

// The whole product as a user meets it, through the main window's own widgets, against the sandbox
// service and the sandbox core: start, phone login with the outbox code, connect, a request through
// the system proxy, line and mode switches, disconnect, a plan bought with a coupon and paid on the
// payment page, the later membership end, log out. Nothing secret may reach the console, the debug
// stream or the program log on the way.
namespace {

constexpr int wait_ms = 15000;

QStringList debug_lines;
QtMessageHandler previous_handler = nullptr;

void record_debug(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    debug_lines << message;
    previous_handler(type, context, message);
}

// One plain request of the test itself (outbox, payment page), outside the client's transport.
QByteArray fetch(const QUrl &url, const QByteArray &post_body = QByteArray(), int *status = nullptr)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    std::unique_ptr<QNetworkReply> reply(post_body.isNull() ? manager.get(request)
                                                            : manager.post(request, post_body));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait(wait_ms))
        return QByteArray();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->readAll();
}

QString keyfile_value(const QString &path, const QString &group, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString current;
    for (const QString &raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            current = line.mid(1, line.size() - 2);
        else if (current == group && line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1).remove(QLatin1Char('\''));
    }
    return {};
}

// Standard output of this process into a file for the length of the road (the program log echoes
// there), so the test can read what a user's console would have shown.
class stdout_capture {
public:
    explicit stdout_capture(const QString &path)
        : file(path)
    {
#ifdef Q_OS_LINUX
        std::fflush(stdout);
        saved = ::dup(1);
        if (std::freopen(path.toLocal8Bit().constData(), "w", stdout))
            active = true;
#else
        Q_UNUSED(path)
#endif
    }
    ~stdout_capture()
    {
        stop();
    }
    void stop()
    {
#ifdef Q_OS_LINUX
        if (!active)
            return;
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        active = false;
        // QtTest reports a failure on standard output as well; pass it on so ctest shows it.
        if (QTest::currentTestFailed()) {
            QFile captured(file);
            if (captured.open(QIODevice::ReadOnly | QIODevice::Text)) {
                for (const QByteArray &line : captured.readAll().split('\n'))
                    if (line.startsWith("FAIL!") || line.startsWith("   "))
                        std::fprintf(stderr, "%s\n", line.constData());
            }
        }
#endif
    }
    bool is_active() const
    {
        return active;
    }

private:
    QString file;
    int saved = -1;
    bool active = false;
};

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
private slots:
    void initTestCase();
    void cleanupTestCase();
    void whole_road();

private:
    QString latest_sms_code(const QString &phone) const;
    // Where GSettings' keyfile backend keeps the desktop proxy setting of this run.
    QString keyfile() const
    {
        return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/glib-2.0/settings/keyfile");
    }

    QTemporaryDir root;
    QProcess service;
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
    QVERIFY(QDir().mkpath(core_dir));
    const QString built_core = QStringLiteral(TERVAN_BIN_DIR "/clash/clash-linux-amd64");
    QVERIFY2(QFile::exists(built_core), "the sandbox core is not built");
    QVERIFY(QFile::copy(built_core, QDir(core_dir).filePath(QStringLiteral("clash-linux-amd64"))));
    clash_manager::instance()->set_core_dir(core_dir);

    http_port = free_port();
    const int socks_port = free_port();
    const int controller_port = free_port();
    QVERIFY(http_port && socks_port && controller_port);
    const QString program = QStringLiteral(TERVAN_BIN_DIR "/tervan-sandbox-service");
    QVERIFY2(QFile::exists(program), "the sandbox service is not built");
    service.setProgram(program);
    service.setArguments(
        { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"),
          QDir(root.path()).filePath(QStringLiteral("service.db")), QStringLiteral("--core-port"),
          QString::number(http_port), QStringLiteral("--core-socks-port"), QString::number(socks_port),
          QStringLiteral("--core-controller"), QStringLiteral("127.0.0.1:%1").arg(controller_port) });
    service.start();
    QVERIFY2(service.waitForStarted(wait_ms), qPrintable(service.errorString()));
    QByteArray banner;
    const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:[0-9]+)/"));
    QTRY_VERIFY_WITH_TIMEOUT(
        (banner += service.readAllStandardOutput(), listening.match(QString::fromUtf8(banner)).hasMatch()),
        wait_ms);
    base_url = listening.match(QString::fromUtf8(banner)).captured(1) + QLatin1Char('/');
    app_data::instance().config.set_default_api_urls({ base_url });
    previous_handler = qInstallMessageHandler(record_debug);
}

void tst_product_road::cleanupTestCase()
{
    qInstallMessageHandler(previous_handler);
    clash_manager::instance()->stop_process(false);
    if (service.state() != QProcess::NotRunning) {
        service.terminate();
        if (!service.waitForFinished(wait_ms))
            service.kill();
    }
}

QString tst_product_road::latest_sms_code(const QString &phone) const
{
    const QJsonArray messages
        = QJsonDocument::fromJson(fetch(QUrl(base_url + QStringLiteral("sandbox/outbox.json"))))
              .object()
              .value(QStringLiteral("messages"))
              .toArray();
    QString code;
    for (const QJsonValue &message : messages) {
        const QJsonObject entry = message.toObject();
        if (entry.value(QStringLiteral("kind")).toString() == QStringLiteral("sms")
            && entry.value(QStringLiteral("to")).toString() == phone)
            code = entry.value(QStringLiteral("code")).toString();
    }
    return code;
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
    const QString code = latest_sms_code(phone);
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
    QCOMPARE(keyfile_value(keyfile(), QStringLiteral("system/proxy"), QStringLiteral("mode")),
             QStringLiteral("manual"));
    const int proxy_port
        = keyfile_value(keyfile(), QStringLiteral("system/proxy/http"), QStringLiteral("port")).toInt();
    QCOMPARE(proxy_port, http_port);

    // A request that follows the system proxy reaches a local server through the core.
    api_http_responder web_server;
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
    QTRY_COMPARE_WITH_TIMEOUT(
        keyfile_value(keyfile(), QStringLiteral("system/proxy"), QStringLiteral("mode")),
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
    QTRY_VERIFY_WITH_TIMEOUT(shop_page->chosen() != nullptr, wait_ms);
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
    const QString pay_url = app_data::instance().shop_info.pay_url;
    QVERIFY(opened.contains(QUrl(pay_url)));
    int status = 0;
    fetch(QUrl(pay_url + QStringLiteral("/confirm")), QByteArray(""), &status);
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

    // What a user's console, the debug stream and the log window saw holds no code and no cookie.
    window->collect_pending_log();
    console.stop();
    QFile console_file(QDir(root.path()).filePath(QStringLiteral("stdout.txt")));
    QVERIFY(console_file.open(QIODevice::ReadOnly));
    const QString console_text = QString::fromUtf8(console_file.readAll());
    const QString log_text = window->log_document()->toPlainText();
    const QString debug_text = debug_lines.join(QLatin1Char('\n'));
    QVERIFY(!log_text.isEmpty());
    QVERIFY(!debug_text.isEmpty());
    const QRegularExpression code_digits(QStringLiteral("(?<![0-9])") + code + QStringLiteral("(?![0-9])"));
    for (const QString &text : { console_text, log_text, debug_text }) {
        QVERIFY2(!text.contains(code_digits), "the SMS code reached an output");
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
    QTemporaryDir home;
    isolate_core_test(home);
    TervanApplication app(argc, argv);
    tst_product_road test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_product_road.moc"
