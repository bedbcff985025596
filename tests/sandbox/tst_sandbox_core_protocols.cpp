/*
 * Unit tests for the core's HTTP proxy request parser and its SOCKS5 greeting and request parsers,
 * fed fixed byte strings with no sockets involved. Each parse returns a status such as ok,
 * incomplete, bad or too large. The tests check the parsed fields and the number of bytes
 * consumed, appending trailing data so a parser that reads past its message is caught. Prefix
 * loops check that every truncated message reports incomplete rather than bad, and upstream_head
 * and body_length are only called after a parse returned ok.
 */
#include "sandbox/core/http_proxy_request.h"
#include "sandbox/core/socks5_request.h"

#include <QTest>

// The sandbox core's parsers of what peers send to its proxy ports, byte for byte.

Q_DECLARE_METATYPE(http_proxy_request::status)
Q_DECLARE_METATYPE(socks5::status)

class tst_sandbox_core_protocols : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void http_head_data();
    void http_head();
    void http_head_waits_for_more();
    void upstream_head_data();
    void upstream_head();
    void body_length_data();
    void body_length();
    void socks_request_data();
    void socks_request();
    void socks_prefixes_are_incomplete();
    void socks_greeting_data();
    void socks_greeting();
};

// Rows that expect an error leave host, port and target empty; only ok rows are compared field by
// field.
void tst_sandbox_core_protocols::http_head_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<http_proxy_request::status>("status");
    QTest::addColumn<bool>("is_connect");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("target");

    using st = http_proxy_request::status;
    // A CONNECT row keeps the authority as host and port and leaves the origin target empty.
    QTest::newRow("connect") << QByteArray(
        "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n")
                             << st::ok << true << QByteArray("example.com") << 443 << QByteArray();
    // Brackets around an IPv6 literal are stripped, leaving host ::1 and port 8443.
    QTest::newRow("connect_ipv6") << QByteArray("CONNECT [::1]:8443 HTTP/1.1\r\n\r\n") << st::ok << true
                                  << QByteArray("::1") << 8443 << QByteArray();
    // An absolute-form target without a port gets port 80 and is reduced to its path and query,
    // here /a/b?c=d.
    QTest::newRow("absolute_default_port")
        << QByteArray("GET http://example.com/a/b?c=d HTTP/1.1\r\n\r\n") << st::ok << false
        << QByteArray("example.com") << 80 << QByteArray("/a/b?c=d");
    // A missing path becomes /, and in the next row a bare query becomes /?q; that row also shows
    // the scheme is matched regardless of case.
    QTest::newRow("absolute_port_no_path")
        << QByteArray("HEAD http://10.0.0.1:8080 HTTP/1.0\r\n\r\n") << st::ok << false
        << QByteArray("10.0.0.1") << 8080 << QByteArray("/");
    QTest::newRow("absolute_query_only") << QByteArray("GET HTTP://h?q HTTP/1.1\r\n\r\n") << st::ok << false
                                         << QByteArray("h") << 80 << QByteArray("/?q");
    // The fragment is removed, leaving only /p as the origin target.
    QTest::newRow("absolute_fragment_dropped") << QByteArray("GET http://h/p#frag HTTP/1.1\r\n\r\n") << st::ok
                                               << false << QByteArray("h") << 80 << QByteArray("/p");
    // An origin-form path, an https scheme, or userinfo in the target are all bad_request, so only
    // absolute http targets and CONNECT pass.
    QTest::newRow("origin_form") << QByteArray("GET / HTTP/1.1\r\n\r\n") << st::bad_request << false
                                 << QByteArray() << 0 << QByteArray();
    QTest::newRow("https_target") << QByteArray("GET https://h/ HTTP/1.1\r\n\r\n") << st::bad_request << false
                                  << QByteArray() << 0 << QByteArray();
    QTest::newRow("userinfo_in_target") << QByteArray("GET http://u:p@h/ HTTP/1.1\r\n\r\n") << st::bad_request
                                        << false << QByteArray() << 0 << QByteArray();
    // CONNECT needs an explicit port, and both 0 and 65536 fall outside the accepted range.
    QTest::newRow("connect_without_port") << QByteArray("CONNECT h HTTP/1.1\r\n\r\n") << st::bad_request
                                          << false << QByteArray() << 0 << QByteArray();
    QTest::newRow("port_zero") << QByteArray("CONNECT h:0 HTTP/1.1\r\n\r\n") << st::bad_request << false
                               << QByteArray() << 0 << QByteArray();
    QTest::newRow("port_too_big") << QByteArray("CONNECT h:65536 HTTP/1.1\r\n\r\n") << st::bad_request
                                  << false << QByteArray() << 0 << QByteArray();
    // A percent-encoded host is rejected rather than decoded.
    QTest::newRow("host_with_space_char") << QByteArray("CONNECT h%20x:80 HTTP/1.1\r\n\r\n")
                                          << st::bad_request << false << QByteArray() << 0 << QByteArray();
    // HTTP/2.0 in the request line is rejected, and so is a doubled space between method and
    // target.
    QTest::newRow("unknown_version") << QByteArray("GET http://h/ HTTP/2.0\r\n\r\n") << st::bad_request
                                     << false << QByteArray() << 0 << QByteArray();
    QTest::newRow("extra_space") << QByteArray("GET  http://h/ HTTP/1.1\r\n\r\n") << st::bad_request << false
                                 << QByteArray() << 0 << QByteArray();
    // Each header line must contain a colon, end in CRLF and hold no NUL, and a continuation line
    // starting with a space is refused.
    QTest::newRow("header_without_colon") << QByteArray("GET http://h/ HTTP/1.1\r\nBroken\r\n\r\n")
                                          << st::bad_request << false << QByteArray() << 0 << QByteArray();
    QTest::newRow("folded_header") << QByteArray("GET http://h/ HTTP/1.1\r\nA: b\r\n c\r\n\r\n")
                                   << st::bad_request << false << QByteArray() << 0 << QByteArray();
    QTest::newRow("bare_lf_in_header") << QByteArray("GET http://h/ HTTP/1.1\r\nA: b\nX: y\r\n\r\n")
                                       << st::bad_request << false << QByteArray() << 0 << QByteArray();
    // An explicit length is needed because the embedded NUL would otherwise end the array early.
    QTest::newRow("nul_in_header") << QByteArray("GET http://h/ HTTP/1.1\r\nA: b\0c\r\n\r\n", 33)
                                   << st::bad_request << false << QByteArray() << 0 << QByteArray();
    // A binary prefix is rejected at once instead of being waited on for a line end.
    QTest::newRow("binary_start") << QByteArray("\x16\x03\x01", 3) << st::bad_request << false << QByteArray()
                                  << 0 << QByteArray();
    // A head still unfinished after a 17000-byte header value reports too_large rather than
    // incomplete, so an endless head cannot stay pending.
    QTest::newRow("too_large") << QByteArray("GET http://h/ HTTP/1.1\r\nX: ") + QByteArray(17000, 'a')
                               << st::too_large << false << QByteArray() << 0 << QByteArray();
}

void tst_sandbox_core_protocols::http_head()
{
    QFETCH(QByteArray, head);
    QFETCH(http_proxy_request::status, status);
    QFETCH(bool, is_connect);
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    QFETCH(QByteArray, target);

    http_proxy_request req;
    std::string reason;
    // Appending BODY after the head checks that head_size stops at the blank line instead of
    // counting all the bytes given.
    const QByteArray with_body = head + "BODY";
    QCOMPARE(http_proxy_request::parse(with_body.constData(), size_t(with_body.size()), &req, &reason),
             status);
    if (status != http_proxy_request::status::ok) {
        // too_large may come without a reason, but every other failure must explain itself.
        QVERIFY(status == http_proxy_request::status::too_large || !reason.empty());
        return;
    }
    QCOMPARE(req.is_connect, is_connect);
    QCOMPARE(QByteArray::fromStdString(req.host), host);
    QCOMPARE(int(req.port), port);
    QCOMPARE(QByteArray::fromStdString(req.origin_target), target);
    QCOMPARE(req.head_size, size_t(head.size()));
}

// Every strict prefix, from one byte to one short of the full head, must be incomplete; even a
// prefix ending after the request line's CRLF is not taken as the end.
void tst_sandbox_core_protocols::http_head_waits_for_more()
{
    const QByteArray head = "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n";
    for (int n = 1; n < head.size(); ++n) {
        http_proxy_request req;
        std::string reason;
        QCOMPARE(http_proxy_request::parse(head.constData(), size_t(n), &req, &reason),
                 http_proxy_request::status::incomplete);
    }
}

// The rewritten head uses origin form and drops Proxy-* headers, Keep-Alive, Connection and any
// header that Connection names. When Host is absent it is appended after the kept headers, and
// Connection: close always comes last.
void tst_sandbox_core_protocols::upstream_head_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("upstream");

    QTest::newRow("proxy_headers_dropped")
        << QByteArray("GET http://h:81/x HTTP/1.1\r\nHost: h:81\r\nProxy-Connection: keep-alive\r\n"
                      "Proxy-Authorization: Basic eA==\r\nAccept: */*\r\n\r\n")
        << QByteArray("GET /x HTTP/1.1\r\nHost: h:81\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    // X-Hop goes because Connection lists it, while Content-Length survives, and Host is added
    // from the target since the request had none.
    QTest::newRow("connection_listed_dropped")
        << QByteArray(
               "POST http://h/ HTTP/1.1\r\nConnection: keep-alive, X-Hop\r\nX-Hop: 1\r\nKeep-Alive: 5\r\n"
               "Content-Length: 2\r\n\r\n")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 2\r\nHost: h\r\nConnection: close\r\n\r\n");
    // For an IPv6 target the added Host keeps the brackets and the port, giving [::1]:8080.
    QTest::newRow("host_added_ipv6")
        << QByteArray("GET http://[::1]:8080/ HTTP/1.0\r\n\r\n")
        << QByteArray("GET / HTTP/1.0\r\nHost: [::1]:8080\r\nConnection: close\r\n\r\n");
}

void tst_sandbox_core_protocols::upstream_head()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, upstream);

    http_proxy_request req;
    std::string reason;
    QCOMPARE(http_proxy_request::parse(head.constData(), size_t(head.size()), &req, &reason),
             http_proxy_request::status::ok);
    QCOMPARE(QByteArray::fromStdString(req.upstream_head()), upstream);
}

// body_length writes the length through its pointer and returns false for a malformed or
// conflicting Content-Length. Repeats that agree pass regardless of header-name case, and chunked
// Transfer-Encoding yields -1 even beside a Content-Length.
void tst_sandbox_core_protocols::body_length_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qlonglong>("length");

    QTest::newRow("none") << QByteArray() << true << 0LL;
    QTest::newRow("content_length") << QByteArray("Content-Length: 42\r\n") << true << 42LL;
    QTest::newRow("repeated_same") << QByteArray("Content-Length: 7\r\ncontent-length: 7\r\n") << true << 7LL;
    QTest::newRow("repeated_different")
        << QByteArray("Content-Length: 7\r\nContent-Length: 8\r\n") << false << 0LL;
    QTest::newRow("not_a_number") << QByteArray("Content-Length: 1e3\r\n") << false << 0LL;
    QTest::newRow("negative") << QByteArray("Content-Length: -1\r\n") << false << 0LL;
    // A value beyond the range of long long is invalid rather than wrapped.
    QTest::newRow("huge") << QByteArray("Content-Length: 99999999999999999999\r\n") << false << 0LL;
    QTest::newRow("chunked") << QByteArray("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n") << true
                             << -1LL;
}

void tst_sandbox_core_protocols::body_length()
{
    QFETCH(QByteArray, headers);
    QFETCH(bool, valid);
    QFETCH(qlonglong, length);

    const QByteArray head = "POST http://h/ HTTP/1.1\r\n" + headers + "\r\n";
    http_proxy_request req;
    std::string reason;
    QCOMPARE(http_proxy_request::parse(head.constData(), size_t(head.size()), &req, &reason),
             http_proxy_request::status::ok);
    // got starts at -5, which no valid row expects, so a call that returns true without writing
    // fails the comparison.
    long long got = -5;
    QCOMPARE(req.body_length(&got), valid);
    if (valid)
        QCOMPARE(qlonglong(got), length);
}

// command_or_reply holds the parsed command on ok rows and the expected reply code on bad rows.
void tst_sandbox_core_protocols::socks_request_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<socks5::status>("status");
    QTest::addColumn<int>("command_or_reply");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("ipv4") << QByteArray("\x05\x01\x00\x01\x7f\x00\x00\x01\x1f\x90", 10) << socks5::status::ok
                          << 1 << QByteArray("127.0.0.1") << 8080;
    QTest::newRow("domain") << QByteArray("\x05\x01\x00\x03\x0b"
                                          "example.com\x01\xbb",
                                          18)
                            << socks5::status::ok << 1 << QByteArray("example.com") << 443;
    // The IPv6 address is rendered in compressed text form, here ::1.
    QTest::newRow("ipv6") << QByteArray("\x05\x01\x00\x04", 4) + QByteArray(15, '\0')
            + QByteArray("\x01\x00\x50", 3)
                          << socks5::status::ok << 1 << QByteArray("::1") << 80;
    QTest::newRow("udp_associate_parses") << QByteArray("\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 10)
                                          << socks5::status::ok << 3 << QByteArray("0.0.0.0") << 0;
    // Errors pick a reply: general failure for a wrong version or nonzero reserved byte, address
    // type not supported for an unknown type or empty domain, and host unreachable for a domain
    // holding a control byte.
    QTest::newRow("wrong_version") << QByteArray("\x04\x01\x00\x01\x7f\x00\x00\x01\x00\x50", 10)
                                   << socks5::status::bad << int(socks5::reply_general_failure)
                                   << QByteArray() << 0;
    QTest::newRow("reserved_not_zero")
        << QByteArray("\x05\x01\x01\x01\x7f\x00\x00\x01\x00\x50", 10) << socks5::status::bad
        << int(socks5::reply_general_failure) << QByteArray() << 0;
    QTest::newRow("unknown_address_type")
        << QByteArray("\x05\x01\x00\x02\x7f\x00\x00\x01\x00\x50", 10) << socks5::status::bad
        << int(socks5::reply_address_type_not_supported) << QByteArray() << 0;
    QTest::newRow("empty_domain") << QByteArray("\x05\x01\x00\x03\x00\x00\x50", 7) << socks5::status::bad
                                  << int(socks5::reply_address_type_not_supported) << QByteArray() << 0;
    QTest::newRow("domain_with_control_byte")
        << QByteArray("\x05\x01\x00\x03\x03"
                      "a\nb\x00\x50",
                      10)
        << socks5::status::bad << int(socks5::reply_host_unreachable) << QByteArray() << 0;
}

void tst_sandbox_core_protocols::socks_request()
{
    QFETCH(QByteArray, bytes);
    QFETCH(socks5::status, status);
    QFETCH(int, command_or_reply);
    QFETCH(QByteArray, host);
    QFETCH(int, port);

    socks5::request req;
    // Preset so a bad result must actually write its reply code for the comparison to pass.
    std::uint8_t reply = 0xee;
    // Trailing bytes model a client sending data before the reply; req.size must still equal only
    // the request's own length.
    const QByteArray with_data = bytes + "early data";
    QCOMPARE(socks5::parse_request(reinterpret_cast<const std::uint8_t *>(with_data.constData()),
                                   size_t(with_data.size()), &req, &reply),
             status);
    if (status == socks5::status::bad) {
        QCOMPARE(int(reply), command_or_reply);
        return;
    }
    QCOMPARE(int(req.command), command_or_reply);
    QCOMPARE(QByteArray::fromStdString(req.host), host);
    QCOMPARE(int(req.port), port);
    QCOMPARE(req.size, size_t(bytes.size()));
}

void tst_sandbox_core_protocols::socks_prefixes_are_incomplete()
{
    const QByteArray full("\x05\x01\x00\x03\x0b"
                          "example.com\x01\xbb",
                          18);
    // Starts at zero, so an empty buffer must also be incomplete; the domain form is used because
    // its length byte decides how many bytes are still awaited.
    for (int n = 0; n < full.size(); ++n) {
        socks5::request req;
        std::uint8_t reply = 0;
        QCOMPARE(socks5::parse_request(reinterpret_cast<const std::uint8_t *>(full.constData()), size_t(n),
                                       &req, &reply),
                 socks5::status::incomplete);
    }
}

void tst_sandbox_core_protocols::socks_greeting_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<socks5::status>("status");
    QTest::addColumn<bool>("no_auth");

    // A greeting offering only password is still ok, with offers_no_auth false. Zero methods or
    // version 4 are bad, and a method list shorter than its count is incomplete.
    QTest::newRow("no_auth_only") << QByteArray("\x05\x01\x00", 3) << socks5::status::ok << true;
    QTest::newRow("no_auth_among_others")
        << QByteArray("\x05\x03\x02\x01\x00", 5) << socks5::status::ok << true;
    QTest::newRow("password_only") << QByteArray("\x05\x01\x02", 3) << socks5::status::ok << false;
    QTest::newRow("no_methods") << QByteArray("\x05\x00", 2) << socks5::status::bad << false;
    QTest::newRow("socks4") << QByteArray("\x04\x01", 2) << socks5::status::bad << false;
    QTest::newRow("methods_cut_short")
        << QByteArray("\x05\x03\x00\x01", 4) << socks5::status::incomplete << false;
    QTest::newRow("nothing_yet") << QByteArray() << socks5::status::incomplete << false;
}

void tst_sandbox_core_protocols::socks_greeting()
{
    QFETCH(QByteArray, bytes);
    QFETCH(socks5::status, status);
    QFETCH(bool, no_auth);

    socks5::greeting g;
    QCOMPARE(socks5::parse_greeting(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                    size_t(bytes.size()), &g),
             status);
    // offers_no_auth and size are meaningful only on ok, so other statuses skip these checks.
    if (status == socks5::status::ok) {
        QCOMPARE(g.offers_no_auth, no_auth);
        QCOMPARE(g.size, size_t(bytes.size()));
    }
}

QTEST_GUILESS_MAIN(tst_sandbox_core_protocols)
#include "tst_sandbox_core_protocols.moc"
