// Pictures of the live figures against a running sandbox core, as scripts/demo shows them: the line
// dialog with delays measured by the core, the acceleration page while a download runs through the
// core, and the tray's 切换线路 submenu after it switched the running core. One more picture shows the
// delay colours, with a loopback stand-in controller that answers each line with another delay.
#include "connect_fixture.h"
#include "core/clash_manager.h"
#include "core/clash_types.h"
#include "core/line_latency.h"
#include "core/traffic_monitor.h"
#include "model/app_data.h"
#include "screenshots.h"
#include "support/loopback_ports.h"
#include "support/sandbox_core_files.h"
#include "support/sandbox_processes.h"
#include "ui/KyLineSelectDialog.h"
#include "ui/KyLineSwitchMenu.h"
#include "ui/KyMainCommonMenu.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

// A far end on loopback: answers the delay test's request with 204, and streams about 2 MB/s to a
// client that asks for "/download", for as long as it stays connected.
class origin_server : public QTcpServer {
public:
    origin_server()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *peer = nextPendingConnection()) {
                peer->setParent(this);
                connect(peer, &QTcpSocket::readyRead, peer, [peer] {
                    const QByteArray head = peer->readAll();
                    if (!head.contains("GET /download")) {
                        peer->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                        peer->disconnectFromHost();
                        return;
                    }
                    peer->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
                    auto *pump = new QTimer(peer);
                    connect(pump, &QTimer::timeout, peer, [peer] {
                        if (peer->bytesToWrite() < 1024 * 1024)
                            peer->write(QByteArray(100 * 1024, 'x'));
                    });
                    pump->start(50);
                });
            }
        });
    }
};

// The sandbox core, run by the client's core manager with the sandbox service's configuration.
struct live_core {
    QTemporaryDir dir;
    reserved_loopback_ports reserved; // the core's listeners, named in the configuration
    origin_server origin;
    QTcpSocket download;
    bool running = false;
    // Its tray menu follows the core from the start on; it is never shown.
    MainWindow *tray_window = nullptr;

    static live_core &get()
    {
        static live_core core;
        return core;
    }

    bool start()
    {
        if (running)
            return true;
        app_data::instance().user.sub_link.ssr = QStringLiteral("http://127.0.0.1:9/ssr");
        app_data::instance().user.sub_link.clashr = QStringLiteral("http://127.0.0.1:9/clash");
        const QString core_dir = dir.filePath(QStringLiteral("clash"));
        if (!origin.listen(QHostAddress::LocalHost, 0) || !install_sandbox_core(core_dir)) {
            std::fprintf(stderr, "live shots: no sandbox core at %s\n",
                         qPrintable(sandbox_core_process::program()));
            return false;
        }
        clash_manager *manager = clash_manager::instance();
        manager->set_core_dir(core_dir);
        core_ports ports;
        ports.port = reserved.take();
        ports.socks_port = reserved.take();
        ports.controller = QStringLiteral("127.0.0.1:%1").arg(reserved.take());
        if (!manager->update_clash_cfg(subscription_text::clash_yaml(QStringLiteral("pw"), ports)))
            return false;
        set_connect_user(4, 30LL * 86400000, 200LL << 30);
        load_sandbox_lines();
        app_data::instance().lines.set_cur_line_id(101);
        // The delay test's target stays on loopback.
        line_latency::instance()->set_test_url(
            QStringLiteral("http://127.0.0.1:%1/generate_204").arg(origin.serverPort()));
        traffic_monitor::instance(); // follows the core from its first start on
        tray_window = new MainWindow(nullptr);
        tray_window->show_account_view(MainWindow::logged_in_view);
        int state = PROXY_STOPPED;
        QObject::connect(manager, &clash_manager::proxy_state_updated, &origin,
                         [&state](int s) { state = s; });
        // The tool ends without an event loop to see the core out; the core must not outlive it.
        qAddPostRoutine([] {
            if (auto *process = clash_manager::instance()->findChild<QProcess *>()) {
                process->terminate();
                if (!process->waitForFinished(5000))
                    process->kill();
            }
        });
        manager->start_process();
        running = QTest::qWaitFor([&state] { return state == PROXY_RUNNING; }, 10000);
        if (!running)
            std::fprintf(stderr, "live shots: the sandbox core did not start\n");
        return running;
    }

    // A download through the core's HTTP proxy port, read as it comes in.
    void start_download()
    {
        if (download.state() != QAbstractSocket::UnconnectedState)
            return;
        download.connectToHost(QHostAddress::LocalHost,
                               static_cast<quint16>(clash_manager::instance()->core_port()));
        QObject::connect(&download, &QTcpSocket::connected, &download, [this] {
            download.write("GET http://127.0.0.1:" + QByteArray::number(origin.serverPort())
                           + "/download HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        });
        QObject::connect(&download, &QTcpSocket::readyRead, &download, [this] { download.readAll(); });
    }
};

QWidget *live_line_dialog()
{
    live_core::get().start();
    auto *dialog = new KyLineSelectDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return dialog;
}

// The window comes first, so that its page sees the core start.
QWidget *live_main_window()
{
    set_connect_user(4, 30LL * 86400000, 200LL << 30);
    load_sandbox_lines();
    app_data::instance().notice.content
        = QStringLiteral("欢迎使用Tervan加速！本地沙盒服务中的线路均为演示数据。");
    auto *window = new MainWindow(nullptr);
    window->show_account_view(MainWindow::logged_in_view);
    window->findChild<KyMainCommonMenu *>()->select_tab(0, true);
    return window;
}

void wait_for_speed(QWidget *)
{
    live_core::get().start();
    live_core::get().start_download();
    if (!QTest::qWaitFor([] { return traffic_monitor::instance()->down() > 0; }, 8000))
        std::fprintf(stderr, "live shots: no speed from the core\n");
    // Another whole second, so the figure shown is a steady one.
    QTest::qWait(1100);
}

// The tray menu, opened where a tray icon would open it, with the line submenu unfolded after a line
// of it was chosen; the picture is taken from the screen, since menus are windows of their own.
QWidget *tray_menu_holder()
{
    auto *holder = new QLabel();
    holder->resize(460, 360);
    return holder;
}

void switch_and_open_tray_menu(QWidget *holder)
{
    live_core::get().start();
    QMenu *menu = live_core::get().tray_window->tray_menu();
    auto *lines = menu->findChild<KyLineSwitchMenu *>();
    int selections = 0;
    const QMetaObject::Connection counted
        = QObject::connect(clash_manager::instance(), &clash_manager::curr_proxy_updated, holder,
                           [&selections] { ++selections; });
    // 香港 高速02 is the other normal line of 香港, where the current line is.
    if (!lines || !lines->choose(102) || !QTest::qWaitFor([&selections] { return selections > 0; }, 5000))
        std::fprintf(stderr, "live shots: the tray switch did not reach the core\n");
    QObject::disconnect(counted);

    menu->popup(holder->mapToGlobal(QPoint(10, 10)));
    QTest::qWait(200);
    menu->setActiveAction(lines->menuAction());
    QTest::keyClick(menu, Qt::Key_Right);
    QTest::qWait(300);
    const QRect area = menu->geometry().united(lines->geometry()).adjusted(-8, -8, 8, 8);
    const QPixmap picture
        = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    lines->hide();
    menu->hide();
    auto *label = static_cast<QLabel *>(holder);
    label->setPixmap(picture);
    label->resize(picture.size() / picture.devicePixelRatio());
}

// Answers /proxies/<name>/delay with the figure listed for the line, or 408 for a line it does not
// list: how the colours read without a real core.
class colour_controller : public QTcpServer {
public:
    // 0: held past the time-out. The first three rows and the panel show each colour.
    static inline const QList<QPair<QString, int>> figures = {
        { QStringLiteral("香港 01"), 38 },  { QStringLiteral("香港 02"), 265 },
        { QStringLiteral("香港 03"), 0 },   { QStringLiteral("香港 04"), 126 },
        { QStringLiteral("香港 05"), 356 }, { QStringLiteral("香港 06"), 620 },
    };

    colour_controller()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *peer = nextPendingConnection()) {
                peer->setParent(this);
                connect(peer, &QTcpSocket::readyRead, peer, [peer] {
                    const QString head = QUrl::fromPercentEncoding(peer->readAll());
                    QByteArray reply
                        = "408 Request Timeout\r\nConnection: close\r\n\r\n{\"message\":\"Timeout\"}";
                    for (const auto &each : figures) {
                        if (each.second > 0
                            && head.contains(QStringLiteral("/proxies/") + each.first + "/delay"))
                            reply = "200 OK\r\nConnection: close\r\n\r\n{\"delay\":"
                                + QByteArray::number(each.second) + "}";
                    }
                    peer->write("HTTP/1.1 " + reply + "\n");
                    peer->disconnectFromHost();
                });
            }
        });
    }
};

QWidget *colour_line_dialog()
{
    static colour_controller controller;
    if (!controller.isListening())
        controller.listen(QHostAddress::LocalHost, 0);
    set_connect_user(3, 30LL * 86400000, 200LL << 30);
    router_line &lines = app_data::instance().lines;
    lines.lines.clear();
    int id = 1;
    for (const auto &each : colour_controller::figures) {
        auto line = std::make_shared<ssr_profile>();
        line->node_id = id++;
        line->remarks = line->line_name = each.first;
        line->country = QStringLiteral("香港");
        line->node_class = 1 + id % 3;
        line->rtts = 80;
        line->line_person_num = 10 * id;
        line->server = QStringLiteral("127.0.0.1");
        line->port = QStringLiteral("1");
        lines.lines << line;
    }
    lines.set_cur_line_id(2);
    line_latency::instance()->set_controller(
        { QStringLiteral("127.0.0.1:%1").arg(controller.serverPort()), QString() });
    auto *dialog = new KyLineSelectDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return dialog;
}

const screenshot_registrar live_shots({
    { "line_dialog_latency_colours", colour_line_dialog, 800 },
    { "live_vidoz_speed", live_main_window, 300, wait_for_speed },
    { "live_line_dialog", live_line_dialog, 1500 },
    { "live_tray_line_switch", tray_menu_holder, 100, switch_and_open_tray_menu },
});

} // namespace
