#include "core/traffic_monitor.h"
#include "support/loopback_ports.h"
#include "support/sandbox_core_files.h"
#include "support/sandbox_processes.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// The live speed read from the core's /traffic stream: real bytes through the sandbox core, a core
// restart, a controller that keeps breaking the stream, and a close that ends everything.

namespace {

constexpr int wait_ms = 15000;

// Takes whatever is sent to it.
class sink_server : public QTcpServer {
public:
    sink_server()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *peer = nextPendingConnection()) {
                peer->setParent(this);
                connect(peer, &QTcpSocket::readyRead, peer, [peer] { peer->readAll(); });
            }
        });
    }
};

// A controller that ends each stream at once; it notes when each came.
class breaking_controller : public QTcpServer {
public:
    breaking_controller()
    {
        clock.start();
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *peer = nextPendingConnection()) {
                arrivals << clock.elapsed();
                peer->setParent(this);
                // A whole, empty answer: the stream ends cleanly, with nothing for the client
                // library to send again by itself.
                connect(peer, &QTcpSocket::readyRead, peer, [peer] {
                    peer->readAll();
                    peer->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    peer->disconnectFromHost();
                });
            }
        });
    }
    QElapsedTimer clock;
    QList<qint64> arrivals;
};

} // namespace

class tst_traffic_monitor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void bytes_through_the_core_show_as_speed();
    void broken_stream_is_retried_with_back_off();
    void close_ends_stream_and_retries();

private:
    // On the given ports: a restart must find the controller where it was.
    bool start_core(sandbox_core_process &core, quint16 http, quint16 rest);
    // Sends bytes through the core's HTTP proxy to the sink; the socket stays open.
    void push_bytes(QTcpSocket &socket, quint16 http, quint16 sink_port);

    test_env root;
    reserved_loopback_ports ports;
};

void tst_traffic_monitor::initTestCase()
{
    QVERIFY(QFile::exists(sandbox_core_process::program()));
}

bool tst_traffic_monitor::start_core(sandbox_core_process &core, quint16 http, quint16 rest)
{
    return core.write_config(
               sandbox_core_config(http, 0, rest, QStringLiteral("香港 01"), QStringLiteral("日本 02")))
        && core.start() && core.wait_for_output("RESTful API listening at:", wait_ms);
}

void tst_traffic_monitor::push_bytes(QTcpSocket &socket, quint16 http, quint16 sink_port)
{
    socket.connectToHost(QHostAddress::LocalHost, http);
    QVERIFY(socket.waitForConnected(wait_ms));
    const QByteArray target = "127.0.0.1:" + QByteArray::number(sink_port);
    socket.write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(socket.canReadLine(), wait_ms);
    QVERIFY(socket.readLine().contains(" 200"));
    socket.write(QByteArray(256 * 1024, 'x'));
}

void tst_traffic_monitor::bytes_through_the_core_show_as_speed()
{
    sink_server sink;
    QVERIFY(sink.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    const quint16 http = ports.take();
    const quint16 rest = ports.take();
    sandbox_core_process core(dir.path());
    QVERIFY2(start_core(core, http, rest), core.log().constData());

    traffic_monitor monitor;
    monitor.set_retry_ms(100, 400);
    QElapsedTimer opening;
    opening.start();
    monitor.open({ QStringLiteral("127.0.0.1:%1").arg(rest), QString() });
    QVERIFY2(opening.elapsed() < 100, "opening the stream never waits for the core");
    // The core counts from the moment the stream opens: bytes go through once it delivers.
    QTRY_VERIFY_WITH_TIMEOUT(monitor.samples() > 0, wait_ms);

    {
        QTcpSocket client;
        push_bytes(client, http, sink.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(monitor.up() > 0, 5000);
    }

    // The core goes away and comes back on the same ports: the stream is found again.
    core.proc.terminate();
    int status = -1;
    QVERIFY(core.finish(&status, wait_ms));
    QTRY_COMPARE_WITH_TIMEOUT(monitor.up(), qint64(0), 5000);
    sandbox_core_process again(dir.path());
    QVERIFY2(start_core(again, http, rest), again.log().constData());
    const int before = monitor.samples();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.samples() > before, wait_ms);
    QTcpSocket client;
    push_bytes(client, http, sink.serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(monitor.up() > 0, 5000);
    QVERIFY(monitor.retries() >= 1);
    monitor.close();
    again.proc.terminate();
    QVERIFY(again.finish(&status, wait_ms));
}

void tst_traffic_monitor::broken_stream_is_retried_with_back_off()
{
    breaking_controller controller;
    QVERIFY(controller.listen(QHostAddress::LocalHost, 0));
    traffic_monitor monitor;
    monitor.set_retry_ms(50, 200);
    monitor.open({ QStringLiteral("127.0.0.1:%1").arg(controller.serverPort()), QString() });
    QTRY_VERIFY_WITH_TIMEOUT(controller.arrivals.size() >= 6, wait_ms);
    monitor.close();
    QList<qint64> gaps;
    for (int i = 1; i < controller.arrivals.size(); ++i)
        gaps << controller.arrivals.at(i) - controller.arrivals.at(i - 1);
    // 50, 100, 200, 200, ...: the pause grows, then holds at its bound.
    QVERIFY2(gaps.at(0) >= 45 && gaps.at(1) >= 95 && gaps.at(2) >= 190,
             qPrintable(QString::number(gaps.at(2))));
    QVERIFY(gaps.at(1) > gaps.at(0));
    QVERIFY2(gaps.at(4) < 200 + 150, "the pause is bounded");
    QCOMPARE(monitor.up(), qint64(0));
}

void tst_traffic_monitor::close_ends_stream_and_retries()
{
    breaking_controller controller;
    QVERIFY(controller.listen(QHostAddress::LocalHost, 0));
    traffic_monitor monitor;
    monitor.set_retry_ms(20, 20);
    monitor.open({ QStringLiteral("127.0.0.1:%1").arg(controller.serverPort()), QString() });
    QTRY_VERIFY_WITH_TIMEOUT(controller.arrivals.size() >= 2, wait_ms);
    monitor.close();
    QVERIFY(!monitor.is_open() && !monitor.is_streaming());
    const int retries = monitor.retries();
    // A connection the client had begun before the close may still be accepted a moment later.
    QTest::qWait(50);
    const int seen = controller.arrivals.size();
    QTest::qWait(200); // ten retry pauses: none may come after the close
    QCOMPARE(controller.arrivals.size(), seen);
    QCOMPARE(monitor.retries(), retries);
}

QTEST_GUILESS_MAIN(tst_traffic_monitor)
#include "tst_traffic_monitor.moc"
