/*
 * Tests line_latency on loopback in two modes. With no controller set, a line is measured by a TCP
 * connect to its own port. With a controller set, the line is measured by a delay request sent to
 * an HTTP fake or the sandbox core. Each test builds lines with make_line, calls measure, waits on
 * the measured signal (line id, then result) and checks result() and running(). The checks cover
 * the parallel limit, duplicate requests, how long results stay fresh and what happens when the
 * controller changes.
 */
#include "core/line_latency.h"
#include "support/http_fake.h"
#include "support/loopback_ports.h"
#include "support/sandbox_core_files.h"
#include "support/sandbox_processes.h"
#include "support/test_env.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Line latency by TCP connect time and by the core's delay test; loopback only.

namespace {

// Upper bound for each wait on a signal or condition; it is far above the expected times, so only
// a stuck measurement fails.
constexpr int wait_ms = 15000;

std::shared_ptr<ssr_profile> make_line(int id, const QString &name, quint16 port)
{
    auto line = std::make_shared<ssr_profile>();
    line->node_id = id;
    line->remarks = name;
    line->server = QStringLiteral("127.0.0.1");
    // A port of 0 leaves the port string empty, which is the case the no_port row covers.
    line->port = port ? QString::number(port) : QString();
    return line;
}

// A controller that holds each delay request a moment, then answers {"delay":42}; the fake records
// the requests and the most connections it saw open at once.
void make_slow_controller(http_fake &controller)
{
    http_fake_reply reply;
    reply.body = "{\"delay\":42}\n";
    // Holding each reply keeps requests open, so running() can be seen at max_parallel instead of
    // each test ending before the next starts.
    reply.delay_ms = 50;
    controller.set_default_reply(reply);
}

// Every request target the fake saw, as sent.
QList<QByteArray> targets(const http_fake &fake)
{
    QList<QByteArray> seen;
    for (const http_fake_request &request : fake.requests)
        seen << request.method + ' ' + request.target;
    return seen;
}

} // namespace

class tst_line_latency : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void by_connect_data();
    void by_connect();
    void at_most_eight_at_once();
    void results_are_kept_for_a_while();
    void controller_change_drops_other_results();
    void through_the_sandbox_core_data();
    void through_the_sandbox_core();

private:
    test_env env;
};

void tst_line_latency::initTestCase()
{
    QVERIFY(env.is_valid());
}

void tst_line_latency::by_connect_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("has_port");
    QTest::addColumn<bool>("answers");
    QTest::newRow("server_accepts") << true << true << true;
    QTest::newRow("closed_port") << false << true << false;
    QTest::newRow("no_port") << false << false << false;
}

void tst_line_latency::by_connect()
{
    QFETCH(bool, listening);
    QFETCH(bool, has_port);
    QFETCH(bool, answers);

    QTcpServer server;
    // Nothing listens on this port; it is built in every row but used only when has_port is set
    // and no server listens.
    const closed_loopback_port closed;
    quint16 port = 0;
    if (listening) {
        // Port 0 lets the system pick a free port, read back with serverPort().
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
    } else if (has_port) {
        port = closed.port();
    }
    line_latency tester;
    // This time-out is what the elapsed-time check below holds the closed_port and no_port rows
    // to.
    tester.set_timeout_ms(1000);
    QSignalSpy measured(&tester, &line_latency::measured);
    QElapsedTimer timer;
    timer.start();
    tester.measure({ make_line(7, QStringLiteral("a"), port) });
    // measure returns before any result exists, so the line still reads not_measured here.
    QCOMPARE(tester.result(7), line_latency::not_measured);
    QVERIFY(measured.wait(wait_ms));
    // Within the time-out; the margin is for a loaded machine, far below the socket's own 30 s.
    QVERIFY2(timer.elapsed() < 1000 + 1500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(measured.at(0).at(0).toInt(), 7);
    if (answers)
        QVERIFY(tester.result(7) > 0);
    else
        QCOMPARE(tester.result(7), line_latency::failed);
    QCOMPARE(measured.at(0).at(1).toInt(), tester.result(7));
    // Once the only line is done, nothing is counted as running.
    QCOMPARE(tester.running(), 0);
}

void tst_line_latency::at_most_eight_at_once()
{
    http_fake controller;
    make_slow_controller(controller);
    QVERIFY(controller.start());
    line_latency tester;
    // The endpoint is the fake's address with an empty secret; with a controller set, results come
    // from its JSON, since nothing listens on port 443.
    tester.set_controller({ QString::fromLatin1(controller.address()), QString() });
    tester.set_test_url(QStringLiteral("http://127.0.0.1:1/x?a=1&b=2"));
    int most_running = 0;
    connect(&controller, &http_fake::request_received, this,
            [&] { most_running = std::max(most_running, tester.running()); });
    QList<std::shared_ptr<ssr_profile>> lines;
    for (int i = 0; i < 50; ++i)
        lines << make_line(i, QStringLiteral("香港 %1").arg(i), 443);
    // "/", "#" and "?" belong to the name: encoded, they cannot end its path segment.
    lines.last()->remarks = QStringLiteral("美国/01 #2?");
    QSignalSpy measured(&tester, &line_latency::measured);
    tester.measure(lines);
    // The second call must add nothing: the fake later sees exactly 50 targets.
    tester.measure(lines); // already queued: not again
    QCOMPARE(tester.running(), line_latency::max_parallel);
    QTRY_COMPARE_WITH_TIMEOUT(measured.size(), 50, wait_ms);
    // peak_running equal to the limit shows the limit is actually reached, not merely respected.
    QCOMPARE(tester.peak_running(), line_latency::max_parallel);
    QVERIFY(most_running <= line_latency::max_parallel);
    QVERIFY(controller.most_open() <= line_latency::max_parallel);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(tester.result(i), 42);
    const QList<QByteArray> seen = targets(controller);
    QCOMPARE(seen.size(), 50);
    // The path holds the line name percent-encoded as one segment; the query holds timeout=3000
    // and the test URL fully encoded; on failure the first target seen is printed.
    QVERIFY2(seen.contains("GET /proxies/%E9%A6%99%E6%B8%AF%200/delay?timeout=3000&url=http%3A%2F%2F127.0."
                           "0.1%3A1%2Fx%3Fa%3D1%26b%3D2"),
             seen.first().constData());
    QVERIFY(seen.contains(
        "GET /proxies/%E7%BE%8E%E5%9B%BD%2F01%20%232%3F/delay?timeout=3000&url=http%3A%2F%2F127.0."
        "0.1%3A1%2Fx%3Fa%3D1%26b%3D2"));
}

void tst_line_latency::results_are_kept_for_a_while()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // A fake clock in milliseconds, handed over through set_clock, so freshness is tested without
    // sleeping.
    qint64 now = 1000;
    line_latency tester;
    tester.set_clock([&now] { return now; });
    QSignalSpy measured(&tester, &line_latency::measured);
    const auto line = make_line(3, QStringLiteral("a"), server.serverPort());
    tester.measure({ line });
    QVERIFY(measured.wait(wait_ms));
    const int first = tester.result(3);
    QVERIFY(first > 0);

    // One millisecond short of keep_ms the first result is still fresh.
    now += line_latency::keep_ms - 1;
    tester.measure({ line });
    QCOMPARE(tester.running(), 0); // still fresh: not tested again
    QCOMPARE(tester.result(3), first);

    // The second argument forces a new test even while the result is fresh.
    tester.measure({ line }, true); // the dialog's button tests again
    QCOMPARE(tester.running(), 1);
    QVERIFY(measured.wait(wait_ms));

    // The forced test finished with the clock at 1000 + keep_ms - 1; adding keep_ms makes that
    // result too old, so it reads not_measured.
    now += line_latency::keep_ms;
    QCOMPARE(tester.result(3), line_latency::not_measured);
}

void tst_line_latency::controller_change_drops_other_results()
{
    // Through the controller every line reads 42 ms; by connect time a closed port fails.
    http_fake controller;
    make_slow_controller(controller);
    QVERIFY(controller.start());
    const controller_endpoint core { QString::fromLatin1(controller.address()), QString() };
    const closed_loopback_port refusing;
    const quint16 closed = refusing.port();
    line_latency tester;
    tester.set_controller(core);
    QSignalSpy measured(&tester, &line_latency::measured);
    tester.measure({ make_line(6, QStringLiteral("a"), closed) });
    QVERIFY(measured.wait(wait_ms));
    // Reading 42 on a refusing port proves the result came through the controller, not from a
    // connect.
    QCOMPARE(tester.result(6), 42);

    tester.set_controller(core); // the same core: nothing changes
    QCOMPARE(tester.result(6), 42);

    // The core stops while a test through it is under way: its answer must not count.
    measured.clear();
    tester.measure({ make_line(5, QStringLiteral("b"), closed) });
    QCOMPARE(tester.running(), 1);
    tester.set_controller({});
    QCOMPARE(tester.result(6), line_latency::not_measured);
    QVERIFY(measured.wait(wait_ms));
    QCOMPARE(measured.size(), 1);
    QCOMPARE(measured.at(0).at(1).toInt(), line_latency::failed);
    QCOMPARE(tester.result(5), line_latency::failed);
    // QTRY because the count of running tests may fall only after the signal.
    QTRY_COMPARE(tester.running(), 0);
}

void tst_line_latency::through_the_sandbox_core_data()
{
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("answers");
    // The secret rows set the secret both in the core's configuration and in the endpoint the
    // tester uses.
    QTest::newRow("known_line") << QByteArray() << QStringLiteral("香港 01 - 高速") << true;
    QTest::newRow("known_line_with_secret") << QByteArray("k3y") << QStringLiteral("香港 01 - 高速") << true;
    // A name the core's configuration lacks makes the core's delay test fail, so the result must
    // be failed.
    QTest::newRow("unknown_line") << QByteArray() << QStringLiteral("gone") << false;
    // A "/", "#" or "?" in the name must not end the name's path segment.
    QTest::newRow("reserved_characters_in_name") << QByteArray() << QStringLiteral("美国/01 #2?") << true;
}

void tst_line_latency::through_the_sandbox_core()
{
    QFETCH(QByteArray, secret);
    QFETCH(QString, name);
    QFETCH(bool, answers);

#ifndef Q_OS_LINUX
    QSKIP("the sandbox core is a Linux program");
#endif
    QVERIFY(QFile::exists(sandbox_core_process::program()));
    QTemporaryDir dir;
    sandbox_core_process process(dir.path());
    // Listeners on (any non-zero port): --any-port gives them free ones, the controller asks for port 0.
    QByteArray config
        = sandbox_core_config(1, 1, 0, QStringLiteral("香港 01 - 高速"), QStringLiteral("美国/01 #2?"))
        + "external-controller: 127.0.0.1:0\n";
    if (!secret.isEmpty())
        config += "secret: \"" + secret + "\"\n";
    QVERIFY(process.write_config(config));
    QVERIFY2(process.start_ready(), process.log().constData());
    // Read after the core is ready, because the configuration asked for port 0.
    const quint16 rest = process.controller_port();

    http_fake origin; // the URL the core's delay test requests through the line
    // The origin answers 204 with an empty body.
    origin.set_default_reply(204, QByteArray());
    QVERIFY(origin.start());
    line_latency tester;
    tester.set_controller({ QStringLiteral("127.0.0.1:%1").arg(rest), QString::fromUtf8(secret) });
    // The core's delay test fetches this URL through the named line, which keeps the whole path on
    // loopback.
    tester.set_test_url(origin.base_url() + QStringLiteral("generate_204"));
    QSignalSpy measured(&tester, &line_latency::measured);
    tester.measure({ make_line(1, name, 443) });
    QVERIFY(measured.wait(wait_ms));
    if (answers)
        QVERIFY(tester.result(1) > 0);
    else
        QCOMPARE(tester.result(1), line_latency::failed);
    // The core is terminated and finish waits for it, so no core process outlives the row.
    process.proc.terminate();
    int status = -1;
    QVERIFY(process.finish(&status, wait_ms));
}

QTEST_GUILESS_MAIN(tst_line_latency)
#include "tst_line_latency.moc"
