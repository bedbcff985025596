#include "core/clash_ext_api.h"
#include "core/core_readiness.h"
#include "support/http_fake.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

// A started core counts as serving only when its controller answers our secret and its proxy
// port accepts connections; whatever else answers on those ports, or nothing at all, is a failed
// start that names the part that did not come up.

class tst_core_readiness : public QObject {
    Q_OBJECT

private slots:
    void readiness_data();
    void readiness();
};

void tst_core_readiness::readiness_data()
{
    QTest::addColumn<int>("refusals"); // /version answers refused before it answers 200; -1: always
    QTest::addColumn<bool>("proxy_listens");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("reason");

    QTest::newRow("controller_and_port_serve") << 0 << true << true << QString();
    // Still starting: the controller refuses at first, so polling goes on until it answers.
    QTest::newRow("controller_comes_up_late") << 3 << true << true << QString();
    // Another program's controller, which does not know our secret.
    QTest::newRow("foreign_controller_refuses_secret") << -1 << true << false << "controller";
    QTest::newRow("proxy_port_never_listens") << 0 << false << false << "proxy port";
}

void tst_core_readiness::readiness()
{
    QFETCH(int, refusals);
    QFETCH(bool, proxy_listens);
    QFETCH(bool, ready);
    QFETCH(QString, reason);

    http_fake controller;
    QVERIFY(controller.start());
    if (refusals < 0)
        controller.set_reply("/version", 401, "{\"message\":\"Unauthorized\"}\n");
    for (int i = 0; i < refusals; ++i)
        controller.queue_reply(503, "{\"message\":\"not yet\"}\n");
    controller.set_default_reply({ 200, "{\"version\":\"1\"}\n", {}, false });

    QTcpServer proxy_listener;
    QVERIFY(proxy_listener.listen(QHostAddress::LocalHost, 0));
    const quint16 proxy_port = proxy_listener.serverPort();
    if (!proxy_listens)
        proxy_listener.close();

    clash_ext_api api;
    api.set_controller(QString::fromLatin1(controller.address()));
    api.set_secret(QStringLiteral("s3cr3t"));
    core_readiness readiness(&api, nullptr);
    readiness.set_bound_ms(1500);
    QSignalSpy ready_spy(&readiness, &core_readiness::ready);
    QSignalSpy failed_spy(&readiness, &core_readiness::failed);
    readiness.start(proxy_port);

    QTRY_VERIFY_WITH_TIMEOUT(!ready_spy.isEmpty() || !failed_spy.isEmpty(), 10000);
    QCOMPARE(ready_spy.count(), ready ? 1 : 0);
    QCOMPARE(failed_spy.count(), ready ? 0 : 1);
    QVERIFY(!readiness.is_active());
    if (!ready) {
        const QString said = failed_spy.first().at(0).toString();
        QVERIFY2(said.startsWith(reason), qPrintable(said));
        QVERIFY2(said.contains(reason == "controller" ? QString::fromLatin1(controller.address())
                                                      : QString::number(proxy_port)),
                 qPrintable(said));
    } else {
        // Ready came with the first answer of 200, not before: every earlier refusal was polled.
        QCOMPARE(controller.requests.size(), refusals + 1);
    }
    // Every probe carried our secret.
    QVERIFY(!controller.requests.isEmpty());
    for (const http_fake_request &request : qAsConst(controller.requests))
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer s3cr3t"));
}

QTEST_GUILESS_MAIN(tst_core_readiness)
#include "tst_core_readiness.moc"
