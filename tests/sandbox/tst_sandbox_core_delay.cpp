/*
 * Runs the sandbox core as a child process and checks its REST delay endpoint against three
 * loopback targets: a server that answers 204, one that accepts connections but never replies, and
 * a closed port. Each conformance row restarts the core through start_core with the row's optional
 * secret. It then builds the request URL from the row's proxy name, timeout and target, and
 * compares the HTTP status and JSON body. The origins and the closed port are set up once in
 * initTestCase, before any row puts their ports into a target, and cleanupTestCase stops whatever
 * core the last row left running.
 */
#include "support/loopback_ports.h"
#include "support/sandbox_processes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

// The sandbox core's delay test, GET /proxies/<name>/delay, against targets on loopback.

namespace {

// Upper bound in milliseconds both for stopping the core process and for waiting on a reply, so a
// stuck row fails instead of hanging.
constexpr int wait_ms = 15000;

// Answers every request with 204, or never answers (a line that hangs).
class origin : public QTcpServer {
public:
    explicit origin(bool answers)
    {
        connect(this, &QTcpServer::newConnection, this, [this, answers] {
            // Drains every queued connection on each signal, since several can be pending when the
            // slot runs; parenting each peer to the server ties its lifetime to the server's.
            while (QTcpSocket *peer = nextPendingConnection()) {
                peer->setParent(this);
                // A silent origin keeps the socket open and never reads from it, so the caller can
                // only finish by timing out.
                if (!answers)
                    continue;
                connect(peer, &QTcpSocket::readyRead, peer, [peer] {
                    // Replies only when the chunk just read contains the blank line that ends a
                    // request head; the socket is closed after every read either way.
                    if (peer->readAll().contains("\r\n\r\n"))
                        peer->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                    peer->disconnectFromHost();
                });
            }
        });
    }
};

} // namespace

// One core process serves all rows and is restarted per row; members are built in declaration
// order, which the core member relies on.
class tst_sandbox_core_delay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void conformance_data();
    void conformance();

private:
    bool start_core(const QByteArray &secret);

    QTemporaryDir dir;
    // Initialised from dir.path(), so dir must stay declared above this member.
    sandbox_core_process core { dir.path() };
    quint16 rest_port = 0;
    origin answering { true };
    origin silent { false };
    closed_loopback_port closed;
    quint16 closed_port = 0;
    QNetworkAccessManager access;
};

void tst_sandbox_core_delay::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(QFile::exists(sandbox_core_process::program()), qPrintable(sandbox_core_process::program()));
    // Port 0 lets the system pick a free port; rows read it back through serverPort().
    QVERIFY(answering.listen(QHostAddress::LocalHost, 0));
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    closed_port = closed.port();
    QVERIFY(closed_port);
    // Without NoProxy, a configured system proxy could carry requests meant for 127.0.0.1.
    access.setProxy(QNetworkProxy::NoProxy);
}

void tst_sandbox_core_delay::cleanupTestCase()
{
    // Skipped when the core has already exited; the exit status is not checked because nothing
    // follows.
    if (core.proc.state() != QProcess::NotRunning) {
        core.proc.terminate();
        int status = -1;
        core.finish(&status, wait_ms);
    }
}

// Always starts a fresh process so one row's secret never carries into the next; returns false if
// the old core will not stop, the config cannot be written, the core does not become ready, or no
// controller port is found.
bool tst_sandbox_core_delay::start_core(const QByteArray &secret)
{
    if (core.proc.state() != QProcess::NotRunning) {
        core.proc.terminate();
        int status = -1;
        if (!core.finish(&status, wait_ms))
            return false;
    }
    // The HTTP listener on (any non-zero port; --any-port picks a free one), the controller on port 0.
    QByteArray config = "port: 1\nmode: rule\nexternal-controller: 127.0.0.1:0\n";
    // An empty secret leaves the controller open, which every row without an Authorization header
    // relies on.
    if (!secret.isEmpty())
        config += "secret: \"" + secret + "\"\n";
    // One proxy plus a select group named Proxy over it and DIRECT; rows query either name, and
    // any other name should give 404.
    config += "proxies:\n"
              "  - {name: \"香港 01\", type: ssr, server: 192.0.2.1, port: 443}\n"
              "proxy-groups:\n"
              "  - {name: Proxy, type: select, proxies: [\"香港 01\", DIRECT]}\n"
              "rules:\n  - MATCH,Proxy\n";
    if (!core.write_config(config) || !core.start_ready())
        return false;
    // The controller was configured on port 0, so its real port has to be read back from the
    // running core.
    rest_port = core.controller_port();
    return rest_port != 0;
}

void tst_sandbox_core_delay::conformance_data()
{
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("target"); // %OK% %SILENT% %CLOSED% stand for the loopback ports
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // empty: {"delay": N} with N > 0

    const QString ok = QStringLiteral("http://127.0.0.1:%OK%/generate_204");
    QTest::newRow("known_line") << QByteArray() << QByteArray() << "香港 01" << ok << "3000" << 200 << "";
    QTest::newRow("group_follows_selection")
        << QByteArray() << QByteArray() << "Proxy" << ok << "3000" << 200 << "";
    QTest::newRow("unknown_line") << QByteArray() << QByteArray() << "nope" << ok << "3000" << 404
                                  << "Resource not found";
    QTest::newRow("silent_target_times_out") << QByteArray() << QByteArray() << "香港 01"
                                             << "http://127.0.0.1:%SILENT%/"
                                             << "400" << 408 << "Timeout";
    QTest::newRow("closed_port_fails") << QByteArray() << QByteArray() << "香港 01"
                                       << "http://127.0.0.1:%CLOSED%/"
                                       << "3000" << 503 << "An error occurred in the delay test";
    QTest::newRow("reject_fails") << QByteArray() << QByteArray() << "REJECT" << ok << "3000" << 503
                                  << "An error occurred in the delay test";
    // Stays on loopback: the stand-in measures its own relay instead of the outside target.
    QTest::newRow("outside_loopback_measures_relay") << QByteArray() << QByteArray() << "香港 01"
                                                     << "http://192.0.2.1/"
                                                     << "3000" << 200 << "";
    QTest::newRow("missing_timeout") << QByteArray() << QByteArray() << "香港 01" << ok << "" << 400
                                     << "Body invalid";
    QTest::newRow("timeout_beyond_16_bits")
        << QByteArray() << QByteArray() << "香港 01" << ok << "40000" << 400 << "Body invalid";
    QTest::newRow("secret_missing") << QByteArray("s3cret") << QByteArray() << "香港 01" << ok << "3000"
                                    << 401 << "Unauthorized";
    QTest::newRow("secret_given") << QByteArray("s3cret") << QByteArray("Bearer s3cret") << "香港 01" << ok
                                  << "3000" << 200 << "";
}

void tst_sandbox_core_delay::conformance()
{
    QFETCH(QByteArray, secret);
    QFETCH(QByteArray, authorization);
    QFETCH(QString, name);
    QFETCH(QString, target);
    QFETCH(QString, timeout);
    QFETCH(int, status);
    QFETCH(QString, message);

    QVERIFY(start_core(secret));
    // Placeholders are filled only here, because the ports are known only after initTestCase.
    target.replace("%OK%", QString::number(answering.serverPort()))
        .replace("%SILENT%", QString::number(silent.serverPort()))
        .replace("%CLOSED%", QString::number(closed_port));
    QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(rest_port));
    url.setPath(QStringLiteral("/proxies/") + name + QStringLiteral("/delay"));
    QUrlQuery query;
    if (!timeout.isEmpty())
        query.addQueryItem(QStringLiteral("timeout"), timeout);
    // The target is percent-encoded before it enters the query, so its colons, slashes and query
    // characters stay inside the url value.
    query.addQueryItem(QStringLiteral("url"), QString::fromLatin1(QUrl::toPercentEncoding(target)));
    url.setQuery(query);
    QNetworkRequest request(url);
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    // Started just before the request so the reported delay can be checked against the wall time
    // of the whole round trip.
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QNetworkReply> reply(access.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(wait_ms));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
    if (message.isEmpty()) {
        QVERIFY2(body.value("delay").toInt() > 0, QJsonDocument(body).toJson().constData());
        // A delay above the elapsed time plus one millisecond of rounding could not have been
        // measured within this request.
        QVERIFY(body.value("delay").toInt() <= timer.elapsed() + 1);
    } else {
        QCOMPARE(body.value("message").toString(), message);
    }
    // The time-out row asks for 400 ms, so finishing well under 3000 ms shows the core honoured
    // the requested timeout.
    if (status == 408)
        QVERIFY2(timer.elapsed() < 3000, "the time-out of the request bounds the test");
}

QTEST_GUILESS_MAIN(tst_sandbox_core_delay)
#include "tst_sandbox_core_delay.moc"
