/*
 * Starts the sandbox core program as separate processes and checks it only from outside: the
 * controller's REST replies, how the HTTP, SOCKS5 and mixed listeners relay to local origin
 * servers, the /traffic streams, refused peers and configs, and how signals and switches end it.
 * Most tests go through start_core, which writes config_text into a fresh temporary folder, starts
 * the core and stores the ports it reports in the member ports. The tests then talk to it over
 * loopback, through rest_call (QNetworkAccessManager) or raw_client (a bare QTcpSocket).
 * origin_server and half_close_origin play the destination, and the socks_* helpers build SOCKS5
 * requests byte by byte.
 */
#include "support/sandbox_processes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Runs the sandbox core program as the client does (-d DIR) and talks to it over loopback only.

namespace {

// Resolved once when the program loads; initTestCase fails the whole run when no file is there,
// before any test tries to start it.
const QString core_program = sandbox_core_process::program();
// Every wait in this file gives up after these 15 seconds, whether it waits for a reply, a log
// line, a close or a process end.
constexpr int wait_ms = 15000;

// Ports of one core; 0 means that listener (or, for rest, the controller) is off. config_text
// writes the values as given, so under --any-port a non-zero value only switches a listener on.
struct core_ports {
    quint16 http = 0;
    quint16 socks = 0;
    quint16 mixed = 0;
    quint16 rest = 0;
};

// Builds the YAML config: the three listener ports, allow-lan off, the mode with its letter case
// kept, an external-controller line only when p.rest is non-zero and the secret quoted when
// non-empty. The same two proxies and two groups follow in every case. Example: config_text({
// 7890, 0, 0, 0 }) gives "port: 7890", "socks-port: 0", "mixed-port: 0" and no controller line.
QByteArray config_text(const core_ports &p, const QByteArray &secret = {}, const QByteArray &mode = "Rule")
{
    QByteArray text = "port: " + QByteArray::number(p.http) + "\nsocks-port: " + QByteArray::number(p.socks)
        + "\nmixed-port: " + QByteArray::number(p.mixed) + "\nallow-lan: false\nmode: " + mode
        + "\nlog-level: info\n";
    if (p.rest)
        text += "external-controller: 127.0.0.1:" + QByteArray::number(p.rest) + "\n";
    if (!secret.isEmpty())
        text += "secret: \"" + secret + "\"\n";
    // The fixed proxies and groups that the conformance rows expect back. Proxy is a selector over
    // the non-ASCII named line, line2 and DIRECT, and Auto is a url-test group holding line2 only.
    text += "proxies:\n"
            "  - {name: \"线路 1\", type: ssr, server: 192.0.2.1, port: 443, udp: true}\n"
            "  - {name: line2, type: ss, server: 192.0.2.2, port: 443}\n"
            "proxy-groups:\n"
            "  - name: Proxy\n"
            "    type: select\n"
            "    proxies: [\"线路 1\", line2, DIRECT]\n"
            "  - name: Auto\n"
            "    type: url-test\n"
            "    proxies: [line2]\n"
            "rules:\n"
            "  - MATCH,Proxy\n";
    return text;
}

// One core process in a folder of its own; its standard output is collected for checks.
using core_process = sandbox_core_process;

// Turns each listener on; started with --any-port (start_ready), the core picks the ports.
const core_ports any_ports { 1, 1, 1, 0 };
// Appended by hand wherever a controller is wanted; port 0 lets the core pick a port, which
// ports_of later reads from the core.
const QByteArray any_controller = "external-controller: 127.0.0.1:0\n";

// The ports a ready core named in its log.
core_ports ports_of(core_process &core)
{
    return { core.http_port(), core.socks_port(), core.mixed_port(), core.controller_port() };
}

// A status of 0 with an empty body means no reply came within wait_ms.
struct rest_reply {
    int status = 0;
    QByteArray body;
};

rest_reply rest_call(quint16 port, const QByteArray &method, const QString &path, const QByteArray &body = {},
                     const QByteArray &authorization = {})
{
    // A fresh manager for each call. It is declared before the reply, so the reply is destroyed
    // first.
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Only rows that carry an authorization value send the header, which lets the secret rows also
    // cover a missing header.
    if (!authorization.isEmpty())
        req.setRawHeader("Authorization", authorization);
    std::unique_ptr<QNetworkReply> reply(method == "GET" ? nam.get(req)
                                                         : nam.sendCustomRequest(req, method, body));
    QSignalSpy done(reply.get(), &QNetworkReply::finished);
    // The spy is made after the request is sent; checking isFinished first covers a reply that has
    // already finished.
    if (!reply->isFinished() && !done.wait(wait_ms))
        return {};
    // Without an HTTP status attribute, toInt gives 0, the same value as a timeout.
    return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
}

// Invalid JSON or a document that is not an object gives an empty object, whose value() reads as
// an empty string. Chained value("...").toString() checks then fail with a mismatch rather than
// crashing.
QJsonObject json_of(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// The origin server the relayed requests should reach: answers every request head with a
// fixed body and closes, and keeps the heads it saw.
class origin_server : public QTcpServer {
public:
    // Listens with port 0 so the system picks a free port; a failed listen leaves isListening
    // false, which relays_to_origin checks for its IPv6 row.
    explicit origin_server(const QHostAddress &address = QHostAddress::LocalHost)
    {
        listen(address, 0);
        // Drains every pending connection on each signal, since several can queue between two
        // signals.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                // Per-connection buffer for the head that is still arriving. It lives on the heap
                // because it must outlast each readyRead call, and it is deleted when that socket
                // disconnects.
                auto *buffer = new QByteArray;
                connect(s, &QTcpSocket::disconnected, s, [s, buffer] {
                    delete buffer;
                    s->deleteLater();
                });
                // Each chunk goes into received, for the tests that compare exact bytes, and into
                // the buffer. Once the blank line arrives, the head with its terminator goes into
                // heads, the buffer is cleared and the fixed answer goes out, followed by a close.
                connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    const QByteArray data = s->readAll();
                    received += data;
                    *buffer += data;
                    // -1 until the blank line arrives; end points at its first byte, so left(end +
                    // 4) keeps the whole terminator. Example: "GET / HTTP/1.1\r\n\r\n" gives end
                    // 14 and an 18-byte head.
                    const int end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    heads << buffer->left(end + 4);
                    buffer->clear();
                    // Content-Length 17 is exactly the length of "hello from origin", the body the
                    // tests look for with endsWith.
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 17\r\nConnection: close\r\n\r\nhello from "
                             "origin");
                    // Together with Connection: close, this close ends the exchange; the tests see
                    // it through the relay as raw_client::closed.
                    s->disconnectFromHost();
                });
            }
        });
    }

    // Complete heads in arrival order, gathered across all connections.
    QList<QByteArray> heads;
    QByteArray received; // every byte of every connection
};

// A raw client of the proxy ports; what it receives accumulates in `got`.
class raw_client {
public:
    // Connecting starts at once; tests that must know the connection is up call waitForConnected
    // themselves.
    explicit raw_client(quint16 port, const QHostAddress &address = QHostAddress::LocalHost)
    {
        // Both handlers run only while an event loop turns, which the QTRY macros provide between
        // their checks.
        QObject::connect(&sock, &QTcpSocket::readyRead, &sock, [this] { got += sock.readAll(); });
        QObject::connect(&sock, &QTcpSocket::disconnected, &sock, [this] { closed = true; });
        sock.connectToHost(address, port);
    }

    QTcpSocket sock;
    QByteArray got;
    // Set by any disconnect, whether the peer closed or the connection never worked.
    bool closed = false;
};

// An origin that answers only once the client has finished sending: it can answer only when
// the relay passes the client's half close on and keeps the other direction open.
class half_close_origin {
public:
    half_close_origin()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(fd, 1) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        port = ntohs(addr.sin_port);
        // Handles one connection. It counts bytes until end of stream or an error and answers "got
        // N" only when the reads ended by the client's half close. A relay that closes both
        // directions on the client's FIN, or never passes the FIN on, keeps that answer from
        // reaching the client.
        worker = std::thread([this] {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0)
                return;
            // Bounds each recv at 15 seconds, so a relay that never forwards the FIN still lets
            // the thread end; a timeout leaves n below 0 and nothing is sent.
            timeval limit { 15, 0 };
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char buf[4096];
            ssize_t n = 0;
            size_t total = 0;
            while ((n = ::recv(c, buf, sizeof buf, 0)) > 0)
                total += size_t(n);
            // n == 0 is the orderly end of stream, that is, the forwarded half close. Example: a 1
            // MiB upload gives the answer "got 1048576".
            if (n == 0) {
                const std::string reply = "got " + std::to_string(total);
                ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        });
    }

    // Shutting the listening socket down lets an accept still waiting in the worker return, so
    // join does not block; the socket is closed afterwards.
    ~half_close_origin()
    {
        ::shutdown(fd, SHUT_RDWR);
        if (worker.joinable())
            worker.join();
        ::close(fd);
    }

    // The listening socket only; the accepted connection is opened and closed inside the worker.
    int fd = -1;
    quint16 port = 0;
    std::thread worker;
};

// SOCKS5 CONNECT request: version 5, command 1, a reserved zero, the address part with its type
// byte, then the port with its high byte first. Example: port 17890 adds 0x45 and 0xE2, since 69 ×
// 256 + 226 = 17890.
QByteArray socks_connect_request(const QByteArray &address_part, quint16 port)
{
    QByteArray req("\x05\x01\x00", 3);
    req += address_part;
    req += char(port >> 8);
    req += char(port & 0xff);
    return req;
}

QByteArray socks_ipv4(const QByteArray &dotted)
{
    QByteArray out(1, '\x01');
    for (const QByteArray &part : dotted.split('.'))
        out += char(part.toInt());
    return out;
}

// Address type 3, one length byte, then the name; "localhost" goes out as the length 9 followed by
// its nine characters.
QByteArray socks_domain(const QByteArray &name)
{
    return QByteArray(1, '\x03') + char(name.size()) + name;
}

// Address type 4 and sixteen address bytes, fifteen zeros and a final 1, which is ::1.
QByteArray socks_ipv6_loopback()
{
    return QByteArray(1, '\x04') + QByteArray(15, '\0') + '\x01';
}

} // namespace

// Each data row of a test starts its own core, so no row sees changes made by another; cores from
// start_core are only stopped when this object goes away.
class tst_sandbox_core : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void conformance_data();
    void conformance();

    void mode_switch_is_reported_data();
    void mode_switch_is_reported();

    void selection_survives_restart();
    void stored_selection_is_validated_data();
    void stored_selection_is_validated();

    void secret_checked_before_body();
    void lan_controller_needs_switch_data();
    void lan_controller_needs_switch();
    void trickling_heads_do_not_block_controller();

    void ports_report_what_listens();
    void no_controller_without_key();
    void controller_port_is_not_shared();

    void relays_to_origin_data();
    void relays_to_origin();
    void only_the_first_request_goes_up_data();
    void only_the_first_request_goes_up();
    void traffic_counts_relayed_bytes();
    void traffic_streams_are_bounded();
    void half_close_is_relayed_data();
    void half_close_is_relayed();

    void refuses_bad_peers_data();
    void refuses_bad_peers();
    void silent_peer_is_dropped();

    void bad_config_exits_with_error_data();
    void bad_config_exits_with_error();
    void signals_end_cleanly_data();
    void signals_end_cleanly();
    void stop_right_at_start_data();
    void stop_right_at_start();
    void ignore_sigterm_switch();
    void exit_after_switch();
    void fail_at_start_switch();

private:
    // Starts a core with a fresh folder and free ports; fails the test when it does not come up.
    void start_core(core_process **out, const QByteArray &secret = {}, const QByteArray &mode = "Rule",
                    const QStringList &extra = {});

    // Every folder and core made by start_core stays alive until the test object is destroyed, so
    // a test that returns early still leaves its core owned. Members are destroyed in reverse
    // order, so the cores go before their folders.
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    std::vector<std::unique_ptr<core_process>> cores;
    // Ports of the core started most recently; each start_core and the restart and cache tests
    // overwrite it, so it only holds for the current test's latest core.
    core_ports ports;
};

void tst_sandbox_core::initTestCase()
{
    // Sends this process's standard locations to test locations, apart from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(QFile::exists(core_program), qPrintable(core_program));
}

// Writes a config with every listener and the controller on, starts the core through start_ready
// with the extra switches, and records the ports it reports. A QVERIFY in a helper returns only
// from the helper, so on failure *out keeps the caller's nullptr and every caller checks for null
// before going on.
void tst_sandbox_core::start_core(core_process **out, const QByteArray &secret, const QByteArray &mode,
                                  const QStringList &extra)
{
    dirs.push_back(std::make_unique<QTemporaryDir>());
    QVERIFY(dirs.back()->isValid());
    cores.push_back(std::make_unique<core_process>(dirs.back()->path()));
    // Stored in cores before it starts, so a core that fails to come up is still owned and cleaned
    // up later.
    core_process *core = cores.back().get();
    QVERIFY(core->write_config(config_text(any_ports, secret, mode) + any_controller));
    QVERIFY2(core->start_ready(extra), core->log().constData());
    ports = ports_of(*core);
    // All four must be non-zero: a core that failed to bring up any listener does not count as
    // started.
    QVERIFY(ports.http && ports.socks && ports.mixed && ports.rest);
    *out = core;
}

// The secret column is the secret the core is started with; the authorization column is the exact
// header value sent, and an empty value sends no header.
void tst_sandbox_core::conformance_data()
{
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply"); // %HTTP% %SOCKS% %MIXED% stand for the ports

    const QByteArray invalid = R"({"message":"Body invalid"})";
    const QByteArray not_found = R"({"message":"Resource not found"})";
    const QByteArray unauthorized = R"({"message":"Unauthorized"})";
    const QByteArray version = R"({"version":"v1.0.0-tervan-sandbox"})";
    const QByteArray proxy_group
        = R"({"alive":true,"all":["线路 1","line2","DIRECT"],"history":[],"name":"Proxy","now":"线路 1","type":"Selector","udp":true})";

    QTest::newRow("root") << QByteArray() << QByteArray("GET") << "/" << QByteArray() << QByteArray() << 200
                          << QByteArray(R"({"hello":"clash"})");
    QTest::newRow("version") << QByteArray() << QByteArray("GET") << "/version" << QByteArray()
                             << QByteArray() << 200 << version;
    // The three placeholders are filled in by conformance with the ports this row's core reports.
    // The mode reads "rule" in lower case although the file says "Rule".
    QTest::newRow("configs") << QByteArray() << QByteArray("GET") << "/configs" << QByteArray()
                             << QByteArray() << 200
                             << QByteArray(
                                    R"({"port":%HTTP%,"socks-port":%SOCKS%,"redir-port":0,"tproxy-port":0,)"
                                    R"("mixed-port":%MIXED%,"allow-lan":false,"bind-address":"*",)"
                                    R"("authentication":[],"mode":"rule","log-level":"info","ipv6":false})");
    // Mode names are accepted in any letter case, and a body with newlines and indents is parsed
    // like compact JSON; 204 comes with an empty body.
    QTest::newRow("patch_mode_mixed_case")
        << QByteArray() << QByteArray("PATCH") << "/configs" << QByteArray("{\n    \"mode\": \"Global\"\n}\n")
        << QByteArray() << 204 << QByteArray();
    // An empty object changes nothing and succeeds, while an empty body is not JSON and is refused
    // with 400.
    QTest::newRow("patch_empty_object") << QByteArray() << QByteArray("PATCH") << "/configs"
                                        << QByteArray("{}") << QByteArray() << 204 << QByteArray();
    QTest::newRow("patch_unknown_mode") << QByteArray() << QByteArray("PATCH") << "/configs"
                                        << QByteArray(R"({"mode":"fast"})") << QByteArray() << 400 << invalid;
    QTest::newRow("patch_mode_not_text") << QByteArray() << QByteArray("PATCH") << "/configs"
                                         << QByteArray(R"({"mode":2})") << QByteArray() << 400 << invalid;
    QTest::newRow("patch_bad_json") << QByteArray() << QByteArray("PATCH") << "/configs"
                                    << QByteArray("{mode") << QByteArray() << 400 << invalid;
    QTest::newRow("patch_empty_body") << QByteArray() << QByteArray("PATCH") << "/configs" << QByteArray()
                                      << QByteArray() << 400 << invalid;
    // A port key is refused outright rather than ignored.
    QTest::newRow("patch_moving_a_port")
        << QByteArray() << QByteArray("PATCH") << "/configs" << QByteArray(R"({"port":1})") << QByteArray()
        << 400 << QByteArray(R"({"message":"Changing listening ports is not supported by this stand-in"})");
    QTest::newRow("proxies_group") << QByteArray() << QByteArray("GET") << "/proxies/Proxy" << QByteArray()
                                   << QByteArray() << 200 << proxy_group;
    // The path carries the non-ASCII member's name percent-encoded, and the reply must name that
    // member.
    QTest::newRow("proxies_percent_encoded")
        << QByteArray() << QByteArray("GET") << "/proxies/%E7%BA%BF%E8%B7%AF%201" << QByteArray()
        << QByteArray() << 200
        << QByteArray(R"({"alive":true,"history":[],"name":"线路 1","type":"ShadowsocksR","udp":true})");
    // GLOBAL does not appear in the config. It lists DIRECT and REJECT first, then the proxies and
    // groups in file order, and starts on DIRECT.
    QTest::newRow("proxies_global")
        << QByteArray() << QByteArray("GET") << "/proxies/GLOBAL" << QByteArray() << QByteArray() << 200
        << QByteArray(
               R"({"alive":true,"all":["DIRECT","REJECT","线路 1","line2","Proxy","Auto"],"history":[],)"
               R"("name":"GLOBAL","now":"DIRECT","type":"Selector","udp":true})");
    // Compared as JSON documents in conformance, so the key order written here does not matter,
    // only the content.
    QTest::newRow("proxies_all")
        << QByteArray() << QByteArray("GET") << "/proxies" << QByteArray() << QByteArray() << 200
        << QByteArray(
               R"({"proxies":{)"
               R"("DIRECT":{"alive":true,"history":[],"name":"DIRECT","type":"Direct","udp":true},)"
               R"("REJECT":{"alive":true,"history":[],"name":"REJECT","type":"Reject","udp":false},)"
               R"("线路 1":{"alive":true,"history":[],"name":"线路 1","type":"ShadowsocksR","udp":true},)"
               R"("line2":{"alive":true,"history":[],"name":"line2","type":"Shadowsocks","udp":false},)"
               R"("Proxy":)")
            + proxy_group
            + R"(,"Auto":{"alive":true,"all":["line2"],"history":[],"name":"Auto","now":"line2","type":"URLTest","udp":true},)"
              R"("GLOBAL":{"alive":true,"all":["DIRECT","REJECT","线路 1","line2","Proxy","Auto"],"history":[],)"
              R"("name":"GLOBAL","now":"DIRECT","type":"Selector","udp":true}}})";
    QTest::newRow("proxies_unknown") << QByteArray() << QByteArray("GET") << "/proxies/Nope" << QByteArray()
                                     << QByteArray() << 404 << not_found;
    QTest::newRow("put_ok") << QByteArray() << QByteArray("PUT") << "/proxies/Proxy"
                            << QByteArray("{\n    \"name\": \"line2\"\n}\n") << QByteArray() << 204
                            << QByteArray();
    // GLOBAL may select a group as well as a proxy.
    QTest::newRow("put_global_to_group")
        << QByteArray() << QByteArray("PUT") << "/proxies/GLOBAL" << QByteArray(R"({"name":"Proxy"})")
        << QByteArray() << 204 << QByteArray();
    QTest::newRow("put_unknown_group")
        << QByteArray() << QByteArray("PUT") << "/proxies/Nope" << QByteArray(R"({"name":"line2"})")
        << QByteArray() << 404 << not_found;
    // For an unknown group the 404 comes before the body is parsed, so a broken body still gives
    // "not found".
    QTest::newRow("put_unknown_group_bad_body") << QByteArray() << QByteArray("PUT") << "/proxies/Nope"
                                                << QByteArray("][") << QByteArray() << 404 << not_found;
    QTest::newRow("put_bad_body") << QByteArray() << QByteArray("PUT") << "/proxies/Proxy" << QByteArray("][")
                                  << QByteArray() << 400 << invalid;
    QTest::newRow("put_name_not_text") << QByteArray() << QByteArray("PUT") << "/proxies/Proxy"
                                       << QByteArray(R"({"name":3})") << QByteArray() << 400 << invalid;
    // Only a Selector can be switched: the plain proxy line2 and the url-test group Auto are
    // refused with the same message.
    QTest::newRow("put_not_selector")
        << QByteArray() << QByteArray("PUT") << "/proxies/line2" << QByteArray(R"({"name":"line2"})")
        << QByteArray() << 400 << QByteArray(R"({"message":"Must be a Selector"})");
    QTest::newRow("put_url_test_group")
        << QByteArray() << QByteArray("PUT") << "/proxies/Auto" << QByteArray(R"({"name":"line2"})")
        << QByteArray() << 400 << QByteArray(R"({"message":"Must be a Selector"})");
    QTest::newRow("put_unknown_member")
        << QByteArray() << QByteArray("PUT") << "/proxies/Proxy" << QByteArray(R"({"name":"nope"})")
        << QByteArray() << 400 << QByteArray(R"({"message":"Selector update error: proxy not exist"})");
    // REJECT exists but is not a member of Proxy, and it gets the same error as a name that does
    // not exist.
    QTest::newRow("put_proxy_outside_group")
        << QByteArray() << QByteArray("PUT") << "/proxies/Proxy" << QByteArray(R"({"name":"REJECT"})")
        << QByteArray() << 400 << QByteArray(R"({"message":"Selector update error: proxy not exist"})");
    // From here on the core has a secret. A request without the exact "Bearer " plus secret header
    // gets 401. That holds for changes, for the traffic stream and for an unknown path, which gets
    // 401, not 404. A prefix of the secret, or the secret without the scheme, is refused too.
    QTest::newRow("secret_missing") << QByteArray("s3cr3t") << QByteArray("GET") << "/configs" << QByteArray()
                                    << QByteArray() << 401 << unauthorized;
    QTest::newRow("secret_wrong") << QByteArray("s3cr3t") << QByteArray("GET") << "/version" << QByteArray()
                                  << QByteArray("Bearer s3cr3x") << 401 << unauthorized;
    QTest::newRow("secret_prefix_only") << QByteArray("s3cr3t") << QByteArray("GET") << "/version"
                                        << QByteArray() << QByteArray("Bearer s3cr") << 401 << unauthorized;
    QTest::newRow("secret_without_bearer") << QByteArray("s3cr3t") << QByteArray("GET") << "/version"
                                           << QByteArray() << QByteArray("s3cr3t") << 401 << unauthorized;
    QTest::newRow("secret_guards_changes")
        << QByteArray("s3cr3t") << QByteArray("PUT") << "/proxies/Proxy" << QByteArray(R"({"name":"line2"})")
        << QByteArray() << 401 << unauthorized;
    QTest::newRow("secret_guards_traffic") << QByteArray("s3cr3t") << QByteArray("GET") << "/traffic"
                                           << QByteArray() << QByteArray() << 401 << unauthorized;
    QTest::newRow("secret_guards_unknown_path") << QByteArray("s3cr3t") << QByteArray("GET") << "/nothing"
                                                << QByteArray() << QByteArray() << 401 << unauthorized;
    QTest::newRow("secret_right") << QByteArray("s3cr3t") << QByteArray("GET") << "/version" << QByteArray()
                                  << QByteArray("Bearer s3cr3t") << 200 << version;
}

// Compares the status, then the body. An empty expected reply requires an empty body. Otherwise
// the body must end with "}\n" and parse into a document equal to the expected one, so whitespace
// and key order may differ but the final newline may not.
void tst_sandbox_core::conformance()
{
    QFETCH(QByteArray, secret);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);

    core_process *core = nullptr;
    start_core(&core, secret);
    // start_core has already recorded the failure; a null core leaves nothing to check.
    if (!core)
        return;
    // QByteArray::replace works in place and returns the array, so the three calls chain.
    reply.replace("%HTTP%", QByteArray::number(ports.http))
        .replace("%SOCKS%", QByteArray::number(ports.socks))
        .replace("%MIXED%", QByteArray::number(ports.mixed));

    const rest_reply got = rest_call(ports.rest, method, path, body, authorization);
    QCOMPARE(got.status, status);
    if (reply.isEmpty()) {
        QCOMPARE(got.body, QByteArray());
    } else {
        QVERIFY2(got.body.endsWith("}\n"), got.body.constData());
        QJsonParseError err {};
        const QJsonDocument doc = QJsonDocument::fromJson(got.body, &err);
        QCOMPARE(err.error, QJsonParseError::NoError);
        QCOMPARE(doc, QJsonDocument::fromJson(reply));
    }
}

// The file's mode is written in mixed case, yet it is always reported in lower case; a refused
// PATCH keeps the file's mode.
void tst_sandbox_core::mode_switch_is_reported_data()
{
    QTest::addColumn<QByteArray>("file_mode");
    QTest::addColumn<QByteArray>("patch_mode");
    QTest::addColumn<QString>("reported_before");
    QTest::addColumn<QString>("reported_after");

    QTest::newRow("rule_to_global") << QByteArray("Rule") << QByteArray("Global") << "rule"
                                    << "global";
    QTest::newRow("global_to_direct") << QByteArray("GLOBAL") << QByteArray("DIRECT") << "global"
                                      << "direct";
    QTest::newRow("direct_to_rule") << QByteArray("direct") << QByteArray("rUlE") << "direct"
                                    << "rule";
    QTest::newRow("refused_keeps_mode") << QByteArray("Global") << QByteArray("Smart") << "global"
                                        << "global";
}

void tst_sandbox_core::mode_switch_is_reported()
{
    QFETCH(QByteArray, file_mode);
    QFETCH(QByteArray, patch_mode);
    QFETCH(QString, reported_before);
    QFETCH(QString, reported_after);

    core_process *core = nullptr;
    start_core(&core, {}, file_mode);
    if (!core)
        return;
    // Checked before the PATCH, so each row also covers how the file's mode is reported.
    QCOMPARE(json_of(rest_call(ports.rest, "GET", "/configs").body).value("mode").toString(),
             reported_before);
    // The PATCH status goes unchecked; the refused row rests only on the mode staying the same.
    rest_call(ports.rest, "PATCH", "/configs", R"({"mode":")" + patch_mode + R"("})");
    QCOMPARE(json_of(rest_call(ports.rest, "GET", "/configs").body).value("mode").toString(), reported_after);
}

// Makes two selections, stops the core with SIGTERM and starts it again in the same folder; both
// groups must still point at what was chosen.
void tst_sandbox_core::selection_survives_restart()
{
    core_process *core = nullptr;
    start_core(&core);
    if (!core)
        return;
    QCOMPARE(rest_call(ports.rest, "PUT", "/proxies/Proxy", R"({"name":"line2"})").status, 204);
    QCOMPARE(rest_call(ports.rest, "PUT", "/proxies/GLOBAL", R"({"name":"Proxy"})").status, 204);
    QCOMPARE(json_of(rest_call(ports.rest, "GET", "/proxies/Proxy").body).value("now").toString(),
             QString("line2"));

    // On Unix QProcess::terminate sends SIGTERM; exit status 0 shows an orderly end.
    core->proc.terminate();
    int status = -2;
    QVERIFY(core->finish(&status));
    QCOMPARE(status, 0);

    // Same core object and same folder, so the choice can only carry over through something the
    // core kept there; the ports are new and are read again.
    QVERIFY2(core->start_ready(), core->log().constData());
    ports = ports_of(*core);
    QCOMPARE(json_of(rest_call(ports.rest, "GET", "/proxies/Proxy").body).value("now").toString(),
             QString("line2"));
    QCOMPARE(json_of(rest_call(ports.rest, "GET", "/proxies/GLOBAL").body).value("now").toString(),
             QString("Proxy"));
}

// Rows for cache.json. A stored member that still exists is restored, and one that is gone falls
// back to the group's first member. An entry for the url-test group Auto is ignored while Proxy's
// entry still applies. Unreadable or wrongly shaped content gives the defaults.
void tst_sandbox_core::stored_selection_is_validated_data()
{
    QTest::addColumn<QByteArray>("cache");
    QTest::addColumn<QString>("proxy_now");

    QTest::newRow("member_restored") << QByteArray(R"({"selected":{"Proxy":"DIRECT"}})") << "DIRECT";
    QTest::newRow("member_gone") << QByteArray(R"({"selected":{"Proxy":"old line"}})") << "线路 1";
    QTest::newRow("not_a_selector") << QByteArray(R"({"selected":{"Auto":"line2","Proxy":"line2"}})")
                                    << "line2";
    QTest::newRow("garbage") << QByteArray("\x01\x02{{{") << "线路 1";
    QTest::newRow("wrong_shape") << QByteArray(R"({"selected":["line2"]})") << "线路 1";
}

void tst_sandbox_core::stored_selection_is_validated()
{
    QFETCH(QByteArray, cache);
    QFETCH(QString, proxy_now);

    // Does not use start_core, since cache.json must be in the folder before the core starts; core
    // and folder live only for this test.
    QTemporaryDir dir;
    QFile file(dir.path() + "/cache.json");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(cache);
    file.close();
    core_process core(dir.path());
    core.write_config(config_text(any_ports) + any_controller);
    QVERIFY2(core.start_ready(), core.log().constData());
    ports = ports_of(core);
    const QJsonObject proxy = json_of(rest_call(ports.rest, "GET", "/proxies/Proxy").body);
    QCOMPARE(proxy.value("now").toString(), proxy_now);
    // Auto stays on line2 in every row, including the row that tries to store a choice for it.
    QCOMPARE(json_of(rest_call(ports.rest, "GET", "/proxies/Auto").body).value("now").toString(),
             QString("line2"));
}

void tst_sandbox_core::secret_checked_before_body()
{
    // A peer without the secret must not get to send (or make the core wait for) a body.
    core_process *core = nullptr;
    start_core(&core, "s3cr3t");
    if (!core)
        return;
    raw_client client(ports.rest);
    QVERIFY(client.sock.waitForConnected(wait_ms));
    // Announces a 60000-byte body but sends one byte and no secret; a core that waited for the
    // body would answer only after its own timeout.
    client.sock.write("PATCH /configs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 60000\r\n\r\n{");
    QElapsedTimer timer;
    timer.start();
    QTRY_VERIFY_WITH_TIMEOUT(client.got.contains("\r\n\r\n"), wait_ms);
    // An answer in under 2 seconds shows that the refusal came from the head alone.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(client.got.startsWith("HTTP/1.1 401"), client.got.constData());
    // The error body ends in a newline, like every JSON reply checked in conformance.
    QVERIFY(client.got.endsWith("{\"message\":\"Unauthorized\"}\n"));
    // The refused PATCH changed nothing: with the secret, the mode still reads "rule".
    QCOMPARE(
        json_of(rest_call(ports.rest, "GET", "/configs", {}, "Bearer s3cr3t").body).value("mode").toString(),
        QString("rule"));
}

void tst_sandbox_core::lan_controller_needs_switch_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<bool>("serves");
    QTest::newRow("refused_by_default") << QStringList() << false;
    QTest::newRow("allowed_by_switch") << QStringList { "--allow-lan-controller" } << true;
}

void tst_sandbox_core::lan_controller_needs_switch()
{
    QFETCH(QStringList, extra);
    QFETCH(bool, serves);
    QTemporaryDir dir;
    core_process core(dir.path());
    QByteArray text = config_text({});
    text.replace("allow-lan: false\n", "allow-lan: false\nexternal-controller: 0.0.0.0:0\n");
    core.write_config(text);
    core.start(extra);
    // Without the switch the core logs a listen error that names the switch, and the controller
    // never reports listening.
    if (!serves) {
        QVERIFY2(core.wait_for_output("External controller listen error"), core.log().constData());
        QVERIFY(core.log().contains("--allow-lan-controller"));
        QVERIFY(!core.log().contains("RESTful API listening"));
        return;
    }
    QVERIFY2(core.wait_for_output("RESTful API listening at: 0.0.0.0:"), core.log().constData());
    // The chosen port appears only in the log line, so it is read back with a regex; capture 1
    // holds the digits after the colon.
    const QRegularExpression listening("RESTful API listening at: 0\\.0\\.0\\.0:(\\d+)");
    const quint16 port = quint16(listening.match(QString::fromUtf8(core.log())).captured(1).toUInt());
    QVERIFY(port > 0);
    // Reached over loopback only.
    QCOMPARE(rest_call(port, "GET", "/version").status, 200);
}

void tst_sandbox_core::trickling_heads_do_not_block_controller()
{
    core_process *core = nullptr;
    start_core(&core, "s3cr3t");
    if (!core)
        return;
    // More tricklers than the controller has workers, each keeping its head unfinished.
    std::vector<std::unique_ptr<raw_client>> tricklers;
    // 24 connections each send only a request line; none of them ever sends the blank line that
    // ends a head.
    for (int n = 0; n < 24; ++n) {
        tricklers.push_back(std::make_unique<raw_client>(ports.rest));
        QVERIFY(tricklers.back()->sock.waitForConnected(wait_ms));
        tricklers.back()->sock.write("GET /version HTTP/1.1\r\n");
    }
    // Three rounds of one more header line each. waitForBytesWritten pushes every piece out, so
    // the core really holds 24 unfinished heads.
    for (int round = 0; round < 3; ++round) {
        for (auto &t : tricklers) {
            t->sock.write("X-Slow: a\r\n");
            QVERIFY(t->sock.waitForBytesWritten(wait_ms));
        }
    }
    QElapsedTimer timer;
    timer.start();
    // A new connection with the secret must still be served while all tricklers hold their heads
    // open.
    const rest_reply got = rest_call(ports.rest, "GET", "/version", {}, "Bearer s3cr3t");
    QCOMPARE(got.status, 200);
    // Well below the 5 s a request starved by the tricklers would wait for their heads to time out.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
}

void tst_sandbox_core::ports_report_what_listens()
{
    // A port another program holds cannot be ours: the core logs the failure and reports 0.
    QTcpServer squatter;
    // Holds a loopback port with port 0 chosen by the system, so the core cannot bind that port
    // itself.
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    core_process core(dir.path());
    // Without --any-port, so the SOCKS listener really asks for the squatter's port; the others stay
    // off (the conformance rows check the ports a working listener reports).
    core.write_config(config_text({ 0, squatter.serverPort(), 0, 0 }) + any_controller);
    // A plain start without --any-port; the controller still gets port 0 through any_controller.
    QVERIFY(core.start());
    QVERIFY2(core.wait_for_output("RESTful API listening at:"), core.log().constData());
    QVERIFY2(core.log().contains("level=error msg=\"Start SOCKS proxy server error"), core.log().constData());
    // Read through controller_port, since this test does not use start_ready and ports_of.
    const QJsonObject configs = json_of(rest_call(core.controller_port(), "GET", "/configs").body);
    // HTTP and mixed were configured off, and SOCKS asked for a port it could not get. All three
    // report 0, so a port is only reported when something listens on it.
    QCOMPARE(configs.value("port").toInt(), 0);
    QCOMPARE(configs.value("socks-port").toInt(), 0);
    QCOMPARE(configs.value("mixed-port").toInt(), 0);
}

void tst_sandbox_core::no_controller_without_key()
{
    QTemporaryDir dir;
    core_process core(dir.path());
    // Only HTTP is on and there is no external-controller line. The core must run, log its HTTP
    // listener, end with 0 on SIGTERM and never mention the RESTful API.
    core.write_config(config_text({ 1, 0, 0, 0 }));
    core.start({ "--any-port" });
    QVERIFY2(core.wait_for_output("HTTP proxy listening at: 127.0.0.1:"), core.log().constData());
    core.proc.terminate();
    int status = -2;
    QVERIFY(core.finish(&status));
    QCOMPARE(status, 0);
    QVERIFY2(!core.log().contains("RESTful API"), core.log().constData());
}

void tst_sandbox_core::controller_port_is_not_shared()
{
    core_process *first = nullptr;
    start_core(&first);
    if (!first)
        return;
    const quint16 rest = ports.rest;
    QTemporaryDir dir;
    core_process second(dir.path());
    // The second core asks for the first core's controller port; only its HTTP listener is on,
    // through --any-port.
    second.write_config(config_text({ 1, 0, 0, rest }));
    second.start({ "--any-port" });
    // The second core must report the bind failure and never claim to listen.
    QVERIFY2(second.wait_for_output("External controller listen error"), second.log().constData());
    QVERIFY(!second.log().contains("RESTful API listening"));
}

void tst_sandbox_core::relays_to_origin_data()
{
    // The via value picks both the listener and the request form in relays_to_origin, by its
    // prefix and its suffix.
    QTest::addColumn<QString>("via");
    QTest::addColumn<bool>("ipv6_origin");

    QTest::newRow("http_absolute_uri") << "http" << false;
    QTest::newRow("http_connect") << "connect" << false;
    QTest::newRow("socks5_ipv4") << "socks_ipv4" << false;
    QTest::newRow("socks5_domain") << "socks_domain" << false;
    QTest::newRow("socks5_ipv6") << "socks_ipv6" << true;
    QTest::newRow("mixed_as_http") << "mixed_http" << false;
    QTest::newRow("mixed_as_connect") << "mixed_connect" << false;
    QTest::newRow("mixed_as_socks5") << "mixed_socks" << false;
}

void tst_sandbox_core::relays_to_origin()
{
    QFETCH(QString, via);
    QFETCH(bool, ipv6_origin);

    // IPv6 only for the socks5_ipv6 row; that row is skipped when the host has no IPv6 loopback.
    origin_server origin(ipv6_origin ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
    if (!origin.isListening())
        QSKIP("no loopback address of this family");
    const QByteArray op = QByteArray::number(origin.serverPort());
    core_process *core = nullptr;
    start_core(&core);
    if (!core)
        return;

    const bool mixed = via.startsWith("mixed");
    // "mixed_socks" ends with socks and the socks5 rows start with it; everything else that is not
    // mixed goes to the HTTP listener.
    const bool socks = via.endsWith("socks") || via.startsWith("socks");
    raw_client client(mixed ? ports.mixed : socks ? ports.socks : ports.http);
    // The origin-form request sent through an open tunnel once CONNECT or SOCKS has set it up; the
    // origin sees these bytes as sent.
    const QByteArray origin_get = "GET /hello?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + op + "\r\n\r\n";
    if (via.endsWith("http")) {
        // Absolute-form request on the proxy path, with the hop-by-hop Proxy-Connection header and
        // a custom header to follow through.
        client.sock.write("GET http://127.0.0.1:" + op + "/hello?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + op
                          + "\r\nProxy-Connection: keep-alive\r\nX-Kept: yes\r\n\r\n");
    } else if (via.endsWith("connect")) {
        client.sock.write("CONNECT 127.0.0.1:" + op + " HTTP/1.1\r\nHost: 127.0.0.1:" + op + "\r\n\r\n");
        // The CONNECT answer must be read and cleared before tunnel data, so that got then holds
        // only the origin's answer.
        QTRY_VERIFY_WITH_TIMEOUT(client.got.contains("\r\n\r\n"), wait_ms);
        QVERIFY2(client.got.startsWith("HTTP/1.1 200 "), client.got.constData());
        client.got.clear();
        client.sock.write(origin_get);
    } else {
        // Greeting that offers one method, no authentication; the core has to choose it, answering
        // 0x05 0x00.
        client.sock.write(QByteArray("\x05\x01\x00", 3));
        QTRY_COMPARE_WITH_TIMEOUT(client.got, QByteArray("\x05\x00", 2), wait_ms);
        client.got.clear();
        // The domain row sends "localhost" for the core to resolve, the IPv6 row sends ::1 where
        // its origin listens, and the rest send 127.0.0.1.
        const QByteArray address = via.endsWith("domain") ? socks_domain("localhost")
            : ipv6_origin                                 ? socks_ipv6_loopback()
                                                          : socks_ipv4("127.0.0.1");
        client.sock.write(socks_connect_request(address, origin.serverPort()));
        // At least 10 bytes: version, reply, reserved, address type, a 4-byte IPv4 address and a
        // 2-byte port. Only the first three bytes are compared, so the bound address may be of
        // either family.
        QTRY_VERIFY_WITH_TIMEOUT(client.got.size() >= 10, wait_ms);
        QCOMPARE(client.got.left(3), QByteArray("\x05\x00\x00", 3));
        client.got.clear();
        client.sock.write(origin_get);
    }
    // The body comes last; closed then shows the relay passed the origin's close on to the client.
    QTRY_VERIFY_WITH_TIMEOUT(client.got.endsWith("hello from origin"), wait_ms);
    QVERIFY2(client.got.startsWith("HTTP/1.1 200 OK\r\n"), client.got.constData());
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, wait_ms);

    // Exactly one head reached the origin: no extra connection and no repeated request.
    QCOMPARE(origin.heads.size(), 1);
    const QByteArray head = origin.heads.first();
    QVERIFY2(head.startsWith("GET /hello?x=1 HTTP/1.1\r\n"), head.constData());
    if (via.endsWith("http")) {
        // The absolute form is the proxy's business only; the origin gets the origin form.
        QVERIFY2(!head.contains("Proxy-Connection"), head.constData());
        QVERIFY2(head.contains("X-Kept: yes\r\n"), head.constData());
    }
}

void tst_sandbox_core::only_the_first_request_goes_up_data()
{
    QTest::addColumn<QByteArray>("first"); // %A% stands for the origin's port
    QTest::addColumn<QByteArray>("origin_gets");

    // What the origin must receive is the first request in origin form with Connection: close
    // added after Host. Any body passes through as is, and nothing of the pipelined request
    // follows.
    QTest::newRow("get_then_pipelined_get")
        << QByteArray("GET http://127.0.0.1:%A%/a HTTP/1.1\r\nHost: 127.0.0.1:%A%\r\n\r\n")
        << QByteArray("GET /a HTTP/1.1\r\nHost: 127.0.0.1:%A%\r\nConnection: close\r\n\r\n");
    QTest::newRow("post_body_then_pipelined_get")
        << QByteArray("POST http://127.0.0.1:%A%/a HTTP/1.1\r\nHost: 127.0.0.1:%A%\r\nContent-Length: "
                      "5\r\n\r\nhello")
        << QByteArray("POST /a HTTP/1.1\r\nHost: 127.0.0.1:%A%\r\nContent-Length: 5\r\nConnection: "
                      "close\r\n\r\nhello");
}

void tst_sandbox_core::only_the_first_request_goes_up()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, origin_gets);

    // The pipelined request names another origin; a raw relay would hand it to the first one.
    origin_server origin;
    origin_server other;
    // Only the first origin's port is filled in; the pipelined request below names the other
    // origin directly.
    const QByteArray port = QByteArray::number(origin.serverPort());
    first.replace("%A%", port);
    origin_gets.replace("%A%", port);
    core_process *core = nullptr;
    start_core(&core);
    if (!core)
        return;
    raw_client client(ports.http);
    // The pipelined request follows the first in the same write. For POST, the 5-byte body ends
    // exactly where the second request begins.
    client.sock.write(first + "GET http://127.0.0.1:" + QByteArray::number(other.serverPort())
                      + "/b HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, wait_ms);
    QVERIFY(client.got.endsWith("hello from origin"));
    // Compared byte for byte, so any header change beyond the expected rewrite, or any piece of
    // the pipelined request, fails the row.
    QCOMPARE(origin.received, origin_gets);
    QCOMPARE(other.received, QByteArray());
}

void tst_sandbox_core::traffic_counts_relayed_bytes()
{
    origin_server origin;
    core_process *core = nullptr;
    start_core(&core);
    if (!core)
        return;

    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> stream(
        nam.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/traffic").arg(ports.rest)))));
    QByteArray lines;
    // Appends everything the stream sends while the QTRY macros run the event loop.
    connect(stream.get(), &QNetworkReply::readyRead, this, [&] { lines += stream->readAll(); });
    QTRY_VERIFY_WITH_TIMEOUT(lines.contains('\n'), wait_ms);
    // One object per line with exactly "up" then "down" as integers; static, so it is built once.
    static const QRegularExpression line_form(R"(^\{"up":(\d+),"down":(\d+)\}$)");
    // The first complete line shows the stream is live before the relayed request is sent.
    const QByteArray first = lines.left(lines.indexOf('\n'));
    QVERIFY2(line_form.match(QString::fromUtf8(first)).hasMatch(), first.constData());

    raw_client client(ports.http);
    client.sock.write("GET http://127.0.0.1:" + QByteArray::number(origin.serverPort())
                      + "/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, wait_ms);
    QVERIFY(client.got.endsWith("hello from origin"));

    // Each line holds one second's bytes; the request falls into one of the next lines.
    qint64 up = 0;
    qint64 down = 0;
    // The lambda runs again on each retry of the macro, and the sums restart at zero on every pass
    // over all lines received so far. The wait ends once both directions have counted something.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            up = down = 0;
            for (const QByteArray &line : lines.split('\n')) {
                const auto m = line_form.match(QString::fromUtf8(line));
                if (m.hasMatch()) {
                    up += m.captured(1).toLongLong();
                    down += m.captured(2).toLongLong();
                }
            }
            return up > 0 && down > 0;
        }(),
        wait_ms);
    // Up must cover at least the origin-form request line "GET /x HTTP/1.1\r\n", which is 17
    // bytes; only this lower bound is checked for the rest of the head.
    QVERIFY(up >= QByteArray("GET /x HTTP/1.1\r\n").size());
    // Down must equal everything the client received, head and body together.
    QCOMPARE(down, qint64(client.got.size()));
}

void tst_sandbox_core::traffic_streams_are_bounded()
{
    core_process *core = nullptr;
    start_core(&core);
    if (!core)
        return;
    // Own managers: one manager would queue streams beyond its per-host connection limit.
    struct stream {
        // A manager per stream, declared before its reply, so the reply is destroyed first.
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply;
    };
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/traffic").arg(ports.rest));
    auto open_stream = [&] {
        auto s = std::make_unique<stream>();
        s->reply.reset(s->nam.get(QNetworkRequest(url)));
        return s;
    };
    // Called right after open_stream, before the event loop can deliver the head.
    auto status_of = [](stream &s) {
        // Waits for the response head; -1 when it does not come in time, which fails the
        // comparison against 200 or 503.
        QSignalSpy head(s.reply.get(), &QNetworkReply::metaDataChanged);
        if (!head.wait(wait_ms))
            return -1;
        return s.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };

    std::vector<std::unique_ptr<stream>> open;
    // Each stream is confirmed open before the next one is made, so the core holds exactly i + 1
    // streams at each step.
    for (int i = 0; i < 8; ++i) {
        open.push_back(open_stream());
        QCOMPARE(status_of(*open.back()), 200);
    }
    auto refused = open_stream();
    QCOMPARE(status_of(*refused), 503);
    // The refused stream ends after its short body, unlike the open ones.
    QTRY_VERIFY_WITH_TIMEOUT(refused->reply->isFinished(), wait_ms);
    QCOMPARE(refused->reply->readAll(), QByteArray("{\"message\":\"Too many traffic streams\"}\n"));
    // A refused stream does not get in the way of ordinary requests.
    QCOMPARE(rest_call(ports.rest, "GET", "/version").status, 200);

    // The abort closes only the client side; the server frees the place later, as the comment
    // below says.
    open.front()->reply->abort();
    open.erase(open.begin());
    // A stream that ended gives its place back, once: the server notices the abort at its next
    // one-second write.
    auto try_open = [&] {
        open.push_back(open_stream());
        if (status_of(*open.back()) == 200)
            return true;
        // A refused attempt is taken off again, so open only ever holds streams that got 200.
        open.pop_back();
        return false;
    };
    bool reopened = false; // the macro evaluates its condition once more after success
    // Retried until one new stream gets 200; open then holds eight streams again.
    QTRY_VERIFY_WITH_TIMEOUT(reopened || (reopened = try_open()), wait_ms);
    // With eight open again the next one is refused, so the aborted stream's place came back
    // exactly once.
    auto refused_again = open_stream();
    QCOMPARE(status_of(*refused_again), 503);
}

void tst_sandbox_core::half_close_is_relayed_data()
{
    QTest::addColumn<bool>("socks");
    QTest::newRow("http_connect") << false;
    QTest::newRow("socks5") << true;
}

void tst_sandbox_core::half_close_is_relayed()
{
    QFETCH(bool, socks);

    half_close_origin origin;
    QVERIFY(origin.port != 0);
    core_process *core = nullptr;
    start_core(&core);
    if (!core)
        return;
    raw_client client(socks ? ports.socks : ports.http);
    if (socks) {
        // Greeting and request in one write. The answer is the 2-byte method choice plus a 10-byte
        // reply with an IPv4 address, hence at least 12 bytes.
        client.sock.write(QByteArray("\x05\x01\x00", 3)
                          + socks_connect_request(socks_ipv4("127.0.0.1"), origin.port));
        QTRY_VERIFY_WITH_TIMEOUT(client.got.size() >= 12, wait_ms);
    } else {
        client.sock.write("CONNECT 127.0.0.1:" + QByteArray::number(origin.port) + " HTTP/1.1\r\n\r\n");
        // The CONNECT answer is complete once its head has ended.
        QTRY_VERIFY_WITH_TIMEOUT(client.got.endsWith("\r\n\r\n"), wait_ms);
    }
    // Cleared so that only the origin's "got N" is compared.
    client.got.clear();
    // More than the relay buffers at once, so the relay has to wait for the origin to read.
    const int size = 1 << 20;
    client.sock.write(QByteArray(size, 'x'));
    // Every byte must leave the QTcpSocket buffer before the half close, or the shutdown would cut
    // off data still queued in the socket object.
    QTRY_COMPARE_WITH_TIMEOUT(client.sock.bytesToWrite(), qint64(0), wait_ms);
    // A half close at the socket level, for which QTcpSocket has no call; the read side stays open
    // for the answer.
    QCOMPARE(::shutdown(int(client.sock.socketDescriptor()), SHUT_WR), 0);
    // 1 << 20 is 1048576, so the answer must read "got 1048576"; lost bytes or an early full close
    // change it.
    QTRY_COMPARE_WITH_TIMEOUT(client.got, "got " + QByteArray::number(size), wait_ms);
    // The origin closes after answering, and the relay must pass that close on as well.
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, wait_ms);
}

void tst_sandbox_core::refuses_bad_peers_data()
{
    // In every row the core must close the connection after at most a short answer starting with
    // answer_prefix; an empty prefix only requires the close.
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QByteArray>("send");
    QTest::addColumn<QByteArray>("answer_prefix");

    // Port 1 on loopback is expected to have nothing listening, so the core's connection there
    // fails.
    const QByteArray closed_port = "1";
    QTest::newRow("http_garbage") << "http" << QByteArray("\x16\x03\x01\x00\xff", 5)
                                  << QByteArray("HTTP/1.1 400 Bad Request\r\n");
    // A relative target on the proxy port is refused; only absolute http targets are relayed.
    QTest::newRow("http_origin_form") << "http" << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                                      << QByteArray("HTTP/1.1 400 Bad Request\r\n");
    QTest::newRow("http_https_target") << "http" << QByteArray("GET https://127.0.0.1/ HTTP/1.1\r\n\r\n")
                                       << QByteArray("HTTP/1.1 400 Bad Request\r\n");
    // The request line ends in a bare line feed while the other lines use CR LF; the core refuses
    // the head.
    QTest::newRow("http_bare_line_feed")
        << "http" << QByteArray("GET http://127.0.0.1:1/ HTTP/1.1\nHost: x\r\nX: y\r\n\r\n")
        << QByteArray("HTTP/1.1 400 Bad Request\r\n");
    QTest::newRow("http_conflicting_lengths")
        << "http"
        << QByteArray("POST http://127.0.0.1:1/ HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")
        << QByteArray("HTTP/1.1 400 Bad Request\r\n");
    QTest::newRow("http_connect_without_port") << "http" << QByteArray("CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n")
                                               << QByteArray("HTTP/1.1 400 Bad Request\r\n");
    // 20000 bytes in a single header, with no end of head, is over the core's head limit and gets
    // 431.
    QTest::newRow("http_head_too_large")
        << "http" << QByteArray("GET http://127.0.0.1/ HTTP/1.1\r\nX: ") + QByteArray(20000, 'a')
        << QByteArray("HTTP/1.1 431 ");
    QTest::newRow("http_closed_destination")
        << "http" << QByteArray("CONNECT 127.0.0.1:" + closed_port + " HTTP/1.1\r\n\r\n")
        << QByteArray("HTTP/1.1 502 Bad Gateway\r\n");
    // Offering only method 2 gets the answer 0x05 0xFF, no acceptable method. The other SOCKS rows
    // send greeting and request in one write and expect the choice 0x05 0x00, then a reply whose
    // code matches the row's case.
    QTest::newRow("socks_needs_auth")
        << "socks" << QByteArray("\x05\x01\x02", 3) << QByteArray("\x05\xff", 2);
    // A greeting of the wrong version gets no answer at all, only the close.
    QTest::newRow("socks_wrong_version")
        << "socks" << QByteArray("\x04\x01\x00\x50\x7f\x00\x00\x01\x00", 9) << QByteArray();
    QTest::newRow("socks_bind_command")
        << "socks" << QByteArray("\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 13)
        << QByteArray("\x05\x00\x05\x07", 4);
    QTest::newRow("socks_unknown_address_type")
        << "socks" << QByteArray("\x05\x01\x00\x05\x01\x00\x09\x7f\x00\x00\x01\x00\x50", 13)
        << QByteArray("\x05\x00\x05\x08", 4);
    QTest::newRow("socks_closed_destination")
        << "socks" << QByteArray("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x01", 13)
        << QByteArray("\x05\x00\x05\x05", 4);
    QTest::newRow("mixed_garbage") << "mixed" << QByteArray("\x00\x01\x02", 3)
                                   << QByteArray("HTTP/1.1 400 Bad Request\r\n");
}

void tst_sandbox_core::refuses_bad_peers()
{
    QFETCH(QString, listener);
    QFETCH(QByteArray, send);
    QFETCH(QByteArray, answer_prefix);

    core_process *core = nullptr;
    start_core(&core);
    if (!core)
        return;
    raw_client client(listener == "http" ? ports.http : listener == "socks" ? ports.socks : ports.mixed);
    client.sock.write(send);
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, wait_ms);
    // Printed as hex, since several answers are binary.
    QVERIFY2(client.got.startsWith(answer_prefix), client.got.toHex().constData());

    // The refusal hurt nobody: the core still relays and answers.
    QCOMPARE(core->proc.state(), QProcess::Running);
    // The controller still answers after the refusal.
    QCOMPARE(rest_call(ports.rest, "GET", "/version").status, 200);
}

void tst_sandbox_core::silent_peer_is_dropped()
{
    core_process *core = nullptr;
    // A 300 ms handshake timeout keeps the test short.
    start_core(&core, {}, "Rule", { "--handshake-timeout-ms", "300" });
    if (!core)
        return;
    raw_client client(ports.mixed);
    // The head never ends, so only the timeout can close the connection, and the core must log it.
    client.sock.write("GET http://127.0.0.1/ HTTP/1.1\r\n"); // never finished
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, wait_ms);
    QVERIFY(core->wait_for_output("handshake timed out"));
}

void tst_sandbox_core::bad_config_exits_with_error_data()
{
    // Each row starts the core on a folder whose config is missing or broken; the core must exit
    // with status 1 and a fatal "Parse config error" line containing the row's reason.
    QTest::addColumn<bool>("write_file");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("reason");

    const QByteArray group = "proxy-groups:\n  - {name: Proxy, type: select, proxies: [";
    QTest::newRow("missing_file") << false << QByteArray() << QByteArray("no such file");
    QTest::newRow("empty_file") << true << QByteArray("\n") << QByteArray("empty");
    QTest::newRow("bad_yaml") << true << QByteArray("port: [7890\nmode: rule\n")
                              << QByteArray("Parse config error");
    QTest::newRow("top_level_list") << true << QByteArray("- port\n") << QByteArray("map");
    QTest::newRow("unknown_mode") << true << QByteArray("mode: fast\n") << QByteArray("invalid mode: fast");
    QTest::newRow("port_out_of_range") << true << QByteArray("port: 70000\n") << QByteArray("'port'");
    QTest::newRow("port_not_number") << true << QByteArray("socks-port: abc\n") << QByteArray("'socks-port'");
    QTest::newRow("proxy_without_name")
        << true << QByteArray("proxies:\n  - {type: ss}\n") << QByteArray("missing name");
    QTest::newRow("duplicate_proxy") << true
                                     << QByteArray(
                                            "proxies:\n  - {name: a, type: ss}\n  - {name: a, type: ss}\n")
                                     << QByteArray("duplicate");
    QTest::newRow("group_unknown_member") << true << group + "nope]}\n" << QByteArray("'nope' not found");
    // 33 << 20 is 34603008 comment characters after a valid first line, so the file is refused for
    // its size and not for its content.
    QTest::newRow("file_too_large") << true << QByteArray("port: 1\n") + QByteArray(33 << 20, '#')
                                    << QByteArray("larger than");
    // Two select groups that name each other.
    QTest::newRow("group_loop") << true
                                << QByteArray("proxy-groups:\n  - {name: A, type: select, proxies: [B]}\n"
                                              "  - {name: B, type: select, proxies: [A]}\n")
                                << QByteArray("loop");
}

void tst_sandbox_core::bad_config_exits_with_error()
{
    QFETCH(bool, write_file);
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, reason);

    QTemporaryDir dir;
    core_process core(dir.path());
    // The missing-file row writes nothing, so no config file exists.
    if (write_file)
        core.write_config(config);
    core.start();
    int status = -2;
    QVERIFY(core.finish(&status));
    QCOMPARE(status, 1);
    const QByteArray log = core.log();
    QVERIFY2(log.contains("level=fatal msg=\"Parse config error: "), log.constData());
    QVERIFY2(log.contains(reason), log.constData());
}

void tst_sandbox_core::signals_end_cleanly_data()
{
    QTest::addColumn<int>("signo");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("sigterm") << int(SIGTERM) << QByteArray("received signal SIGTERM");
    QTest::newRow("sigint") << int(SIGINT) << QByteArray("received signal SIGINT");
}

void tst_sandbox_core::signals_end_cleanly()
{
    QFETCH(int, signo);
    QFETCH(QByteArray, logged);

    core_process *core = nullptr;
    start_core(&core);
    if (!core)
        return;
    // An open tunnel and a /traffic stream must not hold the shutdown up.
    origin_server origin;
    raw_client client(ports.socks);
    // A SOCKS tunnel to an origin that waits for a head. Nothing is sent through it, so it stays
    // open and idle through the signal.
    client.sock.write(QByteArray("\x05\x01\x00", 3)
                      + socks_connect_request(socks_ipv4("127.0.0.1"), origin.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(client.got.size() >= 12, wait_ms);
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> stream(
        nam.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/traffic").arg(ports.rest)))));
    QSignalSpy stream_data(stream.get(), &QNetworkReply::readyRead);
    // The stream has delivered data, so it is live when the signal arrives.
    QVERIFY(stream_data.wait(wait_ms));

    // The signal goes straight to the process id, as a stop from outside would.
    QCOMPARE(::kill(pid_t(core->proc.processId()), signo), 0);
    int status = -2;
    QVERIFY(core->finish(&status));
    QCOMPARE(status, 0);
    QVERIFY2(core->log().contains(logged), core->log().constData());
    // The core's end must also close the open tunnel at the client.
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, wait_ms);
}

void tst_sandbox_core::stop_right_at_start_data()
{
    QTest::addColumn<bool>("by_signal");
    QTest::addColumn<int>("expected_status");
    QTest::newRow("sigterm_during_start") << true << 0;
    // An exit timer of 0 ends with status 1, as exit_after_switch does, while SIGTERM ends with 0.
    QTest::newRow("exit_timer_of_zero") << false << 1;
}

// A stop that reaches the controller before its listener thread runs must still end the core;
// a few rounds, since the window is a thread start-up.
void tst_sandbox_core::stop_right_at_start()
{
    QFETCH(bool, by_signal);
    QFETCH(int, expected_status);

    // Each round uses its own folder and core, both destroyed when the round ends.
    for (int round = 0; round < 10; ++round) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        core_process core(dir.path());
        core.write_config(config_text(any_ports) + any_controller);
        if (by_signal) {
            core.start({ "--any-port" });
            // The first line comes after the handlers are in place and before the controller starts.
            QVERIFY2(core.wait_for_output("sandbox core"), core.log().constData());
            QCOMPARE(::kill(pid_t(core.proc.processId()), SIGTERM), 0);
        } else {
            // No wait before the timer: it fires right at start-up.
            core.start({ "--any-port", "--exit-after-ms", "0" });
        }
        int status = -2;
        // A core that missed the early stop keeps running until finish gives up, and the round
        // number shows which try failed.
        QVERIFY2(core.finish(&status), qPrintable(QStringLiteral("round %1: core still running").arg(round)));
        QCOMPARE(status, expected_status);
    }
}

void tst_sandbox_core::ignore_sigterm_switch()
{
    core_process *core = nullptr;
    start_core(&core, {}, "Rule", { "--ignore-sigterm" });
    if (!core)
        return;
    // Signals arrive in order; had SIGTERM not been ignored it would be the one logged.
    QCOMPARE(::kill(pid_t(core->proc.processId()), SIGTERM), 0);
    // The core must still answer after SIGTERM; the request also gives the signal time to be
    // handled before SIGINT is sent.
    QCOMPARE(rest_call(ports.rest, "GET", "/version").status, 200);
    QCOMPARE(::kill(pid_t(core->proc.processId()), SIGINT), 0);
    int status = -2;
    QVERIFY(core->finish(&status));
    QCOMPARE(status, 0);
    QVERIFY2(core->log().contains("received signal SIGINT"), core->log().constData());
    // With nothing logged for SIGTERM, it was ignored, not merely handled late.
    QVERIFY2(!core->log().contains("received signal SIGTERM"), core->log().constData());
}

void tst_sandbox_core::exit_after_switch()
{
    core_process *core = nullptr;
    start_core(&core, {}, "Rule", { "--exit-after-ms", "300" });
    if (!core)
        return;
    // The core serves normally before the timer ends it by itself.
    QCOMPARE(rest_call(ports.rest, "GET", "/version").status, 200);
    int status = -2;
    QVERIFY(core->finish(&status));
    // Status 1, as with the zero timer, and the log names the switch that ended the run.
    QCOMPARE(status, 1);
    QVERIFY2(core->log().contains("--exit-after-ms"), core->log().constData());
}

void tst_sandbox_core::fail_at_start_switch()
{
    QTemporaryDir dir;
    core_process core(dir.path());
    core.write_config(config_text(any_ports) + any_controller);
    // The core must fail on its own at start, exit with 1, log a fatal line and never report a
    // listener.
    core.start({ "--any-port", "--fail-at-start" });
    int status = -2;
    QVERIFY(core.finish(&status));
    QCOMPARE(status, 1);
    QVERIFY2(core.log().contains("level=fatal"), core.log().constData());
    QVERIFY(!core.log().contains("listening at"));
}

// Runs the tests under a QCoreApplication, enough for sockets and networking without a GUI; the
// moc include follows because the class with Q_OBJECT is defined in this file.
QTEST_GUILESS_MAIN(tst_sandbox_core)
#include "tst_sandbox_core.moc"
