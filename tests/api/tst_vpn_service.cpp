/*
 * Tests the VPN service's subscription fetch against a local HTTP responder: the ssr subscription
 * is parsed into router lines and the clash configuration is passed on as raw bytes. Each fetch
 * sends two requests, and fetch_and_settle waits for both to be recorded and for ky to have
 * nothing in flight, so every check sees a settled state. The subscription addresses live in the
 * shared app_data user, set once in initTestCase. The line list and signal spies carry over
 * between steps inside a test, so the step order matters.
 */
#include "api/ky.h"
#include "api/vpn_service.h"
#include "model/app_data.h"
#include "support/api_http_responder.h"
#include "support/api_test_env.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

QByteArray ssr_link(const QString &remarks, int node_id)
{
    const QByteArray body = "10.0.0." + QByteArray::number(node_id)
        + ":443:origin:aes-256-cfb:plain:" + QByteArray("pass").toBase64() + "/?remarks="
        + remarks.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        + "&node_id=" + QByteArray::number(node_id).toBase64() + "&node_class=" + QByteArray("1").toBase64();
    return "ssr://" + body.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Two header lines, then one link per line, all in standard padded base64.
QByteArray subscription(const QList<QByteArray> &links)
{
    QByteArray text = "MAX=2\nREMARKS=sandbox\n";
    for (const QByteArray &link : links)
        text += link + '\n';
    return text.toBase64();
}

} // namespace

class tst_vpn_service : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void subscription_lines_and_is_init();
    void configuration_handed_on_data();
    void configuration_handed_on();
    void subscription_links_still_empty();

private:
    void fetch_and_settle();
    std::unique_ptr<api_test_env> env;
    api_http_responder server;
};

void tst_vpn_service::initTestCase()
{
    env = std::make_unique<api_test_env>();
    QVERIFY(env->is_valid());
    QVERIFY(server.start());
    user_data &user = app_data::instance().user;
    user.vip_level = 4;
    user.sub_link.ssr = server.base_url() + QStringLiteral("sub/ssr?token=abc");
    user.sub_link.clashr = server.base_url() + QStringLiteral("sub/clash");
}

void tst_vpn_service::init()
{
    server.requests.clear();
}

void tst_vpn_service::fetch_and_settle()
{
    server.requests.clear();
    vpn_service::instance()->fetch_subscription();
    // Polls while the event loop runs. The request count alone could be reached before the replies
    // are processed, so the in-flight count must also reach zero.
    QTRY_VERIFY(server.requests.size() == 2 && ky::requests_in_flight() == 0);
}

void tst_vpn_service::subscription_lines_and_is_init()
{
    server.set_reply("/sub/clash", 200, QByteArray());
    QSignalSpy updated(vpn_service::instance(), &vpn_service::router_line_updated);
    router_line &lines = app_data::instance().lines;

    server.set_reply("/sub/ssr", 200, subscription({ ssr_link(QStringLiteral("香港 01 - 推荐"), 5) }));
    fetch_and_settle();
    // The two requests may arrive in either order, so the targets are sorted before the
    // comparison. The expected ssr target keeps its own query and gains a second "?".
    QStringList targets { QString::fromLatin1(server.requests.first().target),
                          QString::fromLatin1(server.requests.last().target) };
    targets.sort();
    QCOMPARE(targets, (QStringList { QStringLiteral("/sub/clash?"), QStringLiteral("/sub/ssr?token=abc?") }));
    QCOMPARE(updated.count(), 1);
    // The first report in this test carries false; the later ones carry true.
    QCOMPARE(updated.at(0).at(0).toBool(), false);
    QCOMPARE(lines.lines.size(), 1);
    QCOMPARE(lines.lines.first()->country, QStringLiteral("香港"));
    // The current line is the only link's node_id, 5.
    QCOMPARE(lines.cur_line_id(), 5);

    // A failed download (empty body) keeps the lines but still reports.
    server.set_reply("/sub/ssr", 404, QByteArray());
    fetch_and_settle();
    QCOMPARE(updated.count(), 2);
    QCOMPARE(updated.at(1).at(0).toBool(), true);
    QCOMPARE(lines.lines.size(), 1);
    QCOMPARE(lines.cur_line_id(), 5);

    server.set_reply(
        "/sub/ssr", 200,
        subscription({ ssr_link(QStringLiteral("日本 02"), 6), ssr_link(QStringLiteral("美国 03"), 7) }));
    fetch_and_settle();
    QCOMPARE(updated.count(), 3);
    QCOMPARE(updated.at(2).at(0).toBool(), true);
    // The two new links replace the old list, giving 2 lines rather than 3.
    QCOMPARE(lines.lines.size(), 2);
}

void tst_vpn_service::configuration_handed_on_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("handed_on");
    QTest::newRow("configuration") << QByteArray("port: 7890\nsocks-port: 7891\nmode: rule\nproxies: []\n")
                                   << true;
    // Whatever the body holds is the core manager's to judge; only a failed download stops here.
    QTest::newRow("not_a_mapping") << QByteArray("- just\n- a list\n") << true;
    // An empty body counts as a failed download, so nothing is handed on.
    QTest::newRow("empty") << QByteArray() << false;
}

// The service hands the downloaded bytes on unchanged and reports clash_cfg_updated only when
// the receiver accepts them.
void tst_vpn_service::configuration_handed_on()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, handed_on);

    vpn_service *service = vpn_service::instance();
    server.set_reply("/sub/ssr", 200, QByteArray());
    server.set_reply("/sub/clash", 200, body);
    QSignalSpy downloaded(service, &vpn_service::clash_cfg_downloaded);
    QSignalSpy updated(service, &vpn_service::clash_cfg_updated);
    fetch_and_settle();
    QCOMPARE(downloaded.count(), handed_on ? 1 : 0);
    if (handed_on)
        QCOMPARE(downloaded.first().at(0).toByteArray(), body);
    // Being handed the bytes is not enough: clash_cfg_updated waits for clash_cfg_accepted, which
    // emits it once, even in the empty row.
    QCOMPARE(updated.count(), 0);
    service->clash_cfg_accepted();
    QCOMPARE(updated.count(), 1);
}

void tst_vpn_service::subscription_links_still_empty()
{
    user_data &user = app_data::instance().user;
    // The user data is shared by every test, so the addresses are saved here and restored at the
    // end.
    const sub_link saved = user.sub_link;
    user.sub_link = sub_link();
    const int lines_before = app_data::instance().lines.lines.size();
    QSignalSpy updated(vpn_service::instance(), &vpn_service::router_line_updated);
    QSignalSpy handed(vpn_service::instance(), &vpn_service::clash_cfg_updated);
    vpn_service::instance()->fetch_subscription();
    // With no addresses set, the service still reports router_line_updated and leaves the lines as
    // they were.
    QVERIFY(updated.wait());
    QTRY_COMPARE(ky::requests_in_flight(), 0);
    QCOMPARE(handed.count(), 0);
    QCOMPARE(app_data::instance().lines.lines.size(), lines_before);
    user.sub_link = saved;
}

QTEST_GUILESS_MAIN(tst_vpn_service)
#include "tst_vpn_service.moc"
