#include "core/traffic_monitor.h"
#include "support/http_fake.h"
#include "support/loopback_ports.h"
#include "support/proxy_tunnel.h"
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

// A controller whose /traffic answer is whole and empty: each stream ends at once, cleanly, with
// nothing for the client library to send again by itself. It notes when each request came.
struct breaking_controller {
    breaking_controller()
    {
        fake.set_default_reply(200, QByteArray());
        clock.start();
        QObject::connect(&fake, &http_fake::request_received, &fake, [this] { arrivals << clock.elapsed(); });
    }
    http_fake fake;
    QElapsedTimer clock;
    QList<qint64> arrivals;
};

} // namespace

class tst_traffic_monitor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void opening_never_waits_for_the_core();
    void bytes_through_the_core_show_as_speed();
    void broken_stream_is_retried_with_back_off();
    void close_ends_stream_and_retries();

private:
    // On the given ports: a restart must find the controller where it was.
    bool start_core(sandbox_core_process &core, quint16 http, quint16 rest);
    // Sends bytes through the core's HTTP proxy to the sink; the socket stays open.
    static bool push_bytes(QTcpSocket &socket, quint16 http, quint16 sink_port);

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

bool tst_traffic_monitor::push_bytes(QTcpSocket &socket, quint16 http, quint16 sink_port)
{
    if (!open_proxy_tunnel(socket, http, sink_port, wait_ms))
        return false;
    socket.write(QByteArray(256 * 1024, 'x'));
    return true;
}

void tst_traffic_monitor::opening_never_waits_for_the_core()
{
    // A controller that takes the request and never answers: a monitor that waited for the stream
    // would not return before its own time-out.
    http_fake silent;
    QVERIFY(silent.start());
    silent.set_default_reply([] {
        http_fake_reply hang;
        hang.hang = true;
        return hang;
    }());
    traffic_monitor monitor;
    QElapsedTimer opening;
    opening.start();
    monitor.open({ QString::fromLatin1(silent.address()), QString() });
    QVERIFY2(opening.elapsed() < 2000, "opening the stream never waits for the core");
    QVERIFY(monitor.is_streaming());
    QTRY_COMPARE_WITH_TIMEOUT(silent.requests.size(), 1, wait_ms);
    QCOMPARE(silent.requests.at(0).path, QByteArray("/traffic"));
    QCOMPARE(monitor.samples(), 0);
    monitor.close();
    QVERIFY(!monitor.is_streaming());
}

void tst_traffic_monitor::bytes_through_the_core_show_as_speed()
{
    byte_sink sink;
    QVERIFY(sink.start());
    QTemporaryDir dir;
    const quint16 http = ports.take();
    const quint16 rest = ports.take();
    sandbox_core_process core(dir.path());
    QVERIFY2(start_core(core, http, rest), core.log().constData());

    traffic_monitor monitor;
    monitor.set_retry_ms(100, 400);
    monitor.open({ QStringLiteral("127.0.0.1:%1").arg(rest), QString() });
    // The core counts from the moment the stream opens: bytes go through once it delivers.
    QTRY_VERIFY_WITH_TIMEOUT(monitor.samples() > 0, wait_ms);

    {
        QTcpSocket client;
        QVERIFY(push_bytes(client, http, sink.port()));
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
    QVERIFY(push_bytes(client, http, sink.port()));
    QTRY_VERIFY_WITH_TIMEOUT(monitor.up() > 0, 5000);
    QVERIFY(monitor.retries() >= 1);
    monitor.close();
    again.proc.terminate();
    QVERIFY(again.finish(&status, wait_ms));
}

void tst_traffic_monitor::broken_stream_is_retried_with_back_off()
{
    breaking_controller controller;
    QVERIFY(controller.fake.start());
    traffic_monitor monitor;
    monitor.set_retry_ms(50, 200);
    monitor.open({ QString::fromLatin1(controller.fake.address()), QString() });
    QTRY_VERIFY_WITH_TIMEOUT(controller.arrivals.size() >= 6, wait_ms);
    monitor.close();
    QList<qint64> gaps;
    for (int i = 1; i < controller.arrivals.size(); ++i)
        gaps << controller.arrivals.at(i) - controller.arrivals.at(i - 1);
    // 50, 100, 200, 200, ...: the pause grows, then holds at its bound.
    // Only lower bounds for the growing pauses: a loaded machine can make any pause longer, never
    // shorter (a coarse timer may fire up to 5 % early).
    QVERIFY2(gaps.at(0) >= 45 && gaps.at(1) >= 95 && gaps.at(2) >= 190,
             qPrintable(QStringLiteral("%1 %2 %3").arg(gaps.at(0)).arg(gaps.at(1)).arg(gaps.at(2))));
    // Unbounded, the fifth pause would be 800 ms; the margin is for a loaded machine.
    QVERIFY2(gaps.at(4) < 600, qPrintable(QStringLiteral("the pause is bounded: %1 ms").arg(gaps.at(4))));
    QCOMPARE(monitor.up(), qint64(0));
}

void tst_traffic_monitor::close_ends_stream_and_retries()
{
    breaking_controller controller;
    QVERIFY(controller.fake.start());
    traffic_monitor monitor;
    monitor.set_retry_ms(20, 20);
    monitor.open({ QString::fromLatin1(controller.fake.address()), QString() });
    QTRY_VERIFY_WITH_TIMEOUT(controller.arrivals.size() >= 2, wait_ms);
    monitor.close();
    QVERIFY(!monitor.is_open() && !monitor.is_streaming());
    const int retries = monitor.retries();
    const int seen = controller.arrivals.size();
    QTest::qWait(300); // fifteen retry pauses: none may come after the close
    // A request the client had sent just before the close may still arrive, but no more than that.
    QVERIFY2(controller.arrivals.size() <= seen + 1,
             qPrintable(QString::number(controller.arrivals.size() - seen)));
    QCOMPARE(monitor.retries(), retries);
}

QTEST_GUILESS_MAIN(tst_traffic_monitor)
#include "tst_traffic_monitor.moc"
