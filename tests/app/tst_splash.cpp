/*
 * Drives the splash window and TervanApplication's start-up against fake_service, a loopback HTTP
 * server whose /app/config answers are queued per case. init() gives each case a fresh service and
 * points the configured API address at it, and cleanup() deletes the main window, any message
 * boxes and the service so cases do not leak into each other. Cases that call run() stay inside
 * its event loop, so they act through timers, queued slots and box_answerer, which clicks a modal
 * KyMsgBox by polling, and each arms a guard timer that exits with 99 should nothing happen.
 */
#include "api/api_service.h"
#include "api/config_service.h"
#include "app/KySplashWindow.h"
#include "app/TervanApplication.h"
#include "model/app_data.h"
#include "storage/app_settings.h"
#include "support/test_env.h"
#include "ui/KyMsgBox.h"
#include "ui/KySFAnimation.h"
#include "ui/MainWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>

namespace {

// A loopback stand-in for the service: records every request path and answers /app/config with the
// next queued answer. An empty answer is a bare 503, which the client sees as a network error.
class fake_service : public QObject {
public:
    // Port 0 lets the system pick a free port; base_url() reads it back.
    fake_service()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, &fake_service::accept);
    }

    // Holds back the answers to /app/config until release().
    void hold() { holding = true; }
    // Answers held requests in arrival order, each taking the next queued answer; QPointer skips
    // sockets already deleted after a disconnect.
    void release()
    {
        holding = false;
        for (const QPointer<QTcpSocket> &socket : qAsConst(held))
            if (socket)
                answer_config(socket);
        held.clear();
    }

    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    // Counts requests by path, with any query already cut off.
    int count(const QString &path) const { return paths.count(path); }

    QTcpServer server;
    QStringList paths;
    // Consumed front first by answer_config(); once it is empty, every further /app/config request
    // gets a 503.
    QList<QByteArray> config_answers;

private:
    void accept()
    {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            // Parented so a socket goes with the service even when no disconnect comes.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void serve(QTcpSocket *socket)
    {
        // operator[] creates an empty buffer for a new socket; bytes gather until the blank line
        // that ends the headers, and a request body is never read.
        QByteArray &request = pending[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        // For "GET /app/config?x=1 HTTP/1.1" the second word is "/app/config?x=1"; the query is
        // cut below, so paths receives "/app/config".
        const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
        // Removed before answering, since respond() can end the socket's life.
        pending.remove(socket);
        const QString path = QString::fromLatin1(line.value(1).split('?').value(0));
        paths << path;
        if (path != QLatin1String("/app/config"))
            respond(socket, R"({"code":0,"msg":"nothing here"})");
        else if (holding)
            held << socket;
        else
            answer_config(socket);
    }

    void answer_config(QTcpSocket *socket)
    {
        const QByteArray body = config_answers.isEmpty() ? QByteArray() : config_answers.takeFirst();
        respond(socket, body);
    }

    static void respond(QTcpSocket *socket, const QByteArray &body)
    {
        // Content-Length and Connection: close tell the client where the body ends; the server
        // then closes its side.
        socket->write("HTTP/1.1 " + QByteArray(body.isEmpty() ? "503 Service Unavailable" : "200 OK")
                      + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QHash<QTcpSocket *, QByteArray> pending;
    // Requests for /app/config withheld while holding; QPointer because a client may drop one
    // before release().
    QList<QPointer<QTcpSocket>> held;
    bool holding = false;
};

// code 1 with data is the answer the success cases queue; config_refused carries code -1 and a
// message the refusal rows expect the box to show verbatim.
const QByteArray config_ok = R"({"code":1,"msg":"ok","data":{"website":"http://127.0.0.1/"}})";
const QByteArray config_refused = R"({"code":-1,"msg":"服务维护中,请稍后再来"})";

template<typename T> QList<T *> top_level()
{
    // qobject_cast filters the top-level widgets, so only windows of type T are returned.
    QList<T *> found;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *typed = qobject_cast<T *>(widget))
            found << typed;
    return found;
}

// Answers the next message box the start-up sequence runs modally. The box's own event loop sits
// above the caller on the stack, so it is watched for by a timer, never by a waiting loop.
class box_answerer : public QObject {
public:
    // Polls every 10 ms from inside the event loop the box itself runs.
    explicit box_answerer(const QString &button_name)
        : button(button_name)
    {
        connect(&poll, &QTimer::timeout, this, &box_answerer::look);
        poll.start(10);
    }

    bool answered = false;
    QString content;
    bool sure_visible = false;
    bool cancel_visible = false;

private:
    void look()
    {
        // Only a visible box counts, and polling stops at the first, so one answerer clicks
        // exactly one box.
        for (KyMsgBox *box : top_level<KyMsgBox>()) {
            if (!box->isVisible())
                continue;
            poll.stop();
            answered = true;
            // Text and button visibility are read before the click, which may close and delete the
            // box.
            content = box->findChild<QLabel *>(QStringLiteral("content"))->text();
            sure_visible = box->findChild<QPushButton *>(QStringLiteral("button_sure"))->isVisible();
            cancel_visible = box->findChild<QPushButton *>(QStringLiteral("button_cancel"))->isVisible();
            QTest::mouseClick(box->findChild<QAbstractButton *>(button), Qt::LeftButton);
            return;
        }
    }

    QString button;
    QTimer poll;
};

} // namespace

// Each case gets a new fake_service from init(); the TervanApplication built in main() is shared
// by all cases.
class tst_splash : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form();
    void network_failure_retries_until_config_arrives();
    void run_ends_with_0_data();
    void run_ends_with_0();
    void run_opens_main_window_on_success();
    void close_request_keeps_the_splash();
    void second_start_restores_main_window();

private:
    std::unique_ptr<fake_service> service;
};

void tst_splash::initTestCase()
{
    QVERIFY(TervanApplication::instance());
    // Closing the splash must not end run()'s loop; the tray icon exists but stays hidden until a
    // main window opens.
    QVERIFY(!QApplication::quitOnLastWindowClosed());
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("tervan520"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("virivovazor"));
    QVERIFY(TervanApplication::instance()->tray_icon);
    QVERIFY(!TervanApplication::instance()->tray_icon->isVisible());
}

void tst_splash::init()
{
    service = std::make_unique<fake_service>();
    QVERIFY(service->server.isListening());
    // A configuration that arrived in an earlier case merged its address list; start afresh.
    app_settings()->remove(QStringLiteral("api_urls"));
    // The fake service becomes the only default address and is then loaded as the current one.
    app_data::instance().config.set_default_api_urls({ service->base_url() });
    app_data::instance().config.load_url_from_local();
    QCOMPARE(app_data::instance().config.api_url(), service->base_url());
}

void tst_splash::cleanup()
{
    auto *app = TervanApplication::instance();
    // Later cases check that main_window is null after their own run, so a window from an earlier
    // case must go.
    delete app->main_window;
    app->main_window = nullptr;
    for (KyMsgBox *box : top_level<KyMsgBox>())
        delete box;
    // Destroying the service closes its server and any sockets still open.
    service.reset();
}

void tst_splash::form()
{
    KySplashWindow splash;
    QCOMPARE(splash.objectName(), QStringLiteral("KySplashWindow"));
    QCOMPARE(int(splash.windowFlags()), 0x10803);
    QVERIFY(splash.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(splash.testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(splash.size(), QSize(406, 402));
    QCOMPARE(splash.minimumSize(), QSize(406, 402));
    QCOMPARE(splash.maximumSize(), QSize(406, 402));
    QCOMPARE(splash.centralWidget()->objectName(), QStringLiteral("root"));
    // The loading animation runs from construction on.
    QVERIFY(splash.loading_animation()->is_running());
    QCOMPARE(splash.loading_animation()->interval(), 33);
    // The notice is asked for once, at construction.
    QTRY_COMPARE(service->count(QStringLiteral("/app/notice")), 1);
    QCOMPARE(service->count(QStringLiteral("/app/config")), 0);
}

void tst_splash::network_failure_retries_until_config_arrives()
{
    // The first /app/config request gets a 503, the retry the good configuration.
    service->config_answers = { QByteArray(), config_ok };
    auto *app = TervanApplication::instance();
    KySplashWindow splash;
    splash.show();
    QSignalSpy failed(config_service::instance(), &config_service::config_failed);
    QSignalSpy updated(config_service::instance(), &config_service::config_updated);

    // Created before get_config() so its timer is already polling when the failure box opens.
    box_answerer answer(QStringLiteral("button_sure"));
    api_service::get_config();
    QTRY_VERIFY_WITH_TIMEOUT(answer.answered, 15000);
    QCOMPARE(failed.count(), 1);
    // The network failure is reported with 0 as the signal's argument.
    QCOMPARE(failed.at(0).at(0).toInt(), 0);
    QCOMPARE(answer.content, QStringLiteral("获取配置失败,请检查网络后重试!"));
    QVERIFY(answer.sure_visible);
    QVERIFY(!answer.cancel_visible);

    // Confirming sent the request again; this time the configuration arrives.
    QTRY_COMPARE(service->count(QStringLiteral("/app/config")), 2);
    QTRY_COMPARE(updated.count(), 1);
    QCOMPARE(failed.count(), 1);
    // Success opens the main window and hides the splash, stopping its animation at frame 0.
    QVERIFY(app->main_window);
    QVERIFY(app->main_window->isVisible());
    QVERIFY(!splash.isVisible());
    QVERIFY(!splash.loading_animation()->is_running());
    QCOMPARE(splash.loading_animation()->current_frame(), 0);
}

void tst_splash::run_ends_with_0_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("content");
    const QString retry_text = QStringLiteral("获取配置失败,请检查网络后重试!");
    // Only refusals are confirmed with button_sure: confirming a network failure sends the request
    // again, as the case above shows.
    QTest::newRow("service_refusal_confirmed")
        << config_refused << QStringLiteral("button_sure") << QStringLiteral("服务维护中,请稍后再来");
    QTest::newRow("service_refusal_closed")
        << config_refused << QStringLiteral("button_close") << QStringLiteral("服务维护中,请稍后再来");
    QTest::newRow("network_failure_closed") << QByteArray() << QStringLiteral("button_close") << retry_text;
    QTest::newRow("failure_code_0_closed")
        << QByteArray(R"({"code":0,"msg":"配置不可用"})") << QStringLiteral("button_close") << retry_text;
}

void tst_splash::run_ends_with_0()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, button);
    QFETCH(QString, content);
    service->config_answers = { answer };
    auto *app = TervanApplication::instance();

    // Should the box never come, the loop still ends, with a status the test does not expect.
    QObject guard;
    // guard is the timer's context, so the exit is dropped when this case returns and cannot end a
    // later case's loop.
    QTimer::singleShot(20000, &guard, [] { QCoreApplication::exit(99); });
    box_answerer answered(button);
    // run() shows the splash, requests the configuration and blocks in the event loop; the
    // answerer's timer handles the box from inside it.
    const int status = app->run();
    QVERIFY(answered.answered);
    QCOMPARE(answered.content, content);
    QCOMPARE(status, 0);
    // A single request: neither a refusal nor a closed box sends another.
    QCOMPARE(service->count(QStringLiteral("/app/config")), 1);
    QVERIFY(!app->main_window);
    // run() took its splash with it, and the box deleted itself.
    QVERIFY(top_level<KySplashWindow>().isEmpty());
    QVERIFY(top_level<KyMsgBox>().isEmpty());
}

void tst_splash::run_opens_main_window_on_success()
{
    service->config_answers = { config_ok };
    auto *app = TervanApplication::instance();
    bool main_shown = false;
    bool splash_hidden = false;
    QObject guard;
    // Queued, so it looks after the splash has handled the same signal.
    connect(
        config_service::instance(), &config_service::config_updated, &guard,
        [&] {
            main_shown = app->main_window && app->main_window->isVisible();
            const QList<KySplashWindow *> splashes = top_level<KySplashWindow>();
            splash_hidden = splashes.size() == 1 && !splashes.first()->isVisible()
                && !splashes.first()->loading_animation()->is_running();
            // The splash is released while the program runs on, not only when the loop ends.
            auto *poll = new QTimer(&guard);
            connect(poll, &QTimer::timeout, &guard, [] {
                if (top_level<KySplashWindow>().isEmpty())
                    QCoreApplication::exit(5);
            });
            // Exits with 5 once the splash has been deleted, which shows it went while the loop
            // still ran.
            poll->start(10);
        },
        Qt::QueuedConnection);
    QTimer::singleShot(20000, &guard, [] { QCoreApplication::exit(99); });

    // 5 can only come from the poll above.
    QCOMPARE(app->run(), 5);
    QVERIFY(main_shown);
    QVERIFY(splash_hidden);
    QCOMPARE(app->main_window->windowTitle(), QStringLiteral("Tervan加速"));
    QVERIFY(top_level<KySplashWindow>().isEmpty());
}

void tst_splash::close_request_keeps_the_splash()
{
    // The splash carries delete-on-close while run() owns it on its stack: a close request from the
    // window system must leave it alone, or it would be released twice (the sanitizer build checks).
    service->config_answers = { config_ok };
    // Holding the configuration keeps the splash up until the close attempt is done.
    service->hold();
    auto *app = TervanApplication::instance();
    QPointer<KySplashWindow> seen;
    bool close_refused = false;
    bool survived = false;
    QObject guard;
    // A zero timer fires once run() has entered its loop with the splash shown.
    QTimer::singleShot(0, &guard, [&] {
        const QList<KySplashWindow *> splashes = top_level<KySplashWindow>();
        if (splashes.size() != 1)
            return QCoreApplication::exit(98);
        seen = splashes.first();
        // Sent directly, as a window-system close would arrive; the splash must ignore it and
        // close() must return false.
        QCloseEvent spontaneous;
        QApplication::sendEvent(seen, &spontaneous);
        close_refused = !spontaneous.isAccepted() && !seen->close();
        // Flushes pending deferred deletes, so a deleteLater triggered by the close would take
        // effect here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        survived = !seen.isNull() && seen->isVisible();
        // Now the configuration may arrive: the success path must still find its window.
        service->release();
    });
    connect(
        config_service::instance(), &config_service::config_updated, &guard,
        [] { QCoreApplication::exit(3); }, Qt::QueuedConnection);
    QTimer::singleShot(20000, &guard, [] { QCoreApplication::exit(99); });

    QCOMPARE(app->run(), 3);
    QVERIFY(close_refused);
    QVERIFY(survived);
    QVERIFY(app->main_window && app->main_window->isVisible());
    // After success the splash has been deleted, which turns seen null.
    QVERIFY(seen.isNull());
}

void tst_splash::second_start_restores_main_window()
{
    auto *app = TervanApplication::instance();
    // Before the configuration arrived there is no window to wake; the message is simply dropped.
    emit app->receivedMessage(1, QByteArrayLiteral("445501"));
    QVERIFY(!app->main_window);

    // Opening the window shows it and makes the tray icon visible with the window's menu.
    app->open_main_window();
    MainWindow *window = app->main_window;
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The application's tray icon now carries the window's menu.
    QCOMPARE(app->tray_icon->contextMenu(), window->tray_menu());
    QVERIFY(app->tray_icon->isVisible());
    window->showMinimized();
    QTRY_VERIFY(window->windowState() & Qt::WindowMinimized);
    // A message while minimized restores the window at once, without waiting for the event loop.
    emit app->receivedMessage(1, QByteArrayLiteral("445501"));
    QVERIFY(!(window->windowState() & Qt::WindowMinimized));
    QVERIFY(window->isVisible());

    window->hide();
    // Another instance number and payload still show a hidden window.
    emit app->receivedMessage(2, QByteArrayLiteral("anything"));
    QVERIFY(window->isVisible());
    // Opening again reuses the one window.
    app->open_main_window();
    QCOMPARE(app->main_window, window);
}

int main(int argc, char *argv[])
{
    // Settings, the single-instance key and the desktop proxy setting all stay inside this run.
    test_env home;
    // test_env is declared first so it outlives the application; TervanApplication must exist
    // before the test object, as initTestCase() checks instance().
    TervanApplication app(argc, argv);
    tst_splash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_splash.moc"
