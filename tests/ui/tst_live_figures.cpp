#include "core/clash_manager.h"
#include "core/clash_types.h"
#include "core/line_latency.h"
#include "core/traffic_monitor.h"
#include "model/app_data.h"
#include "sandbox_core_fixture.h"
#include "support/http_fake.h"
#include "support/loopback_ports.h"
#include "support/proxy_tunnel.h"
#include "support/test_env.h"
#include "ui/KyLineSelectDialog.h"
#include "ui/KyLineSelectItem.h"
#include "ui/KyVidOzFragment.h"
#include "ui/latency_display.h"
#include "ui/speed_text.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

// The live speed's wording and its label on the acceleration page.
// Measured delays in the line dialog: the figure, its colour class and the "测速" button. The lines'
// servers are loopback listeners or closed loopback ports; the core is not running, so the
// tester measures the TCP connect time.

class tst_live_figures : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void format_data();
    void format();
    void dialog_shows_measured_delays();
    void speed_format_data();
    void speed_format();
    void page_shows_speed_under_clock();
    void figures_follow_the_running_core();

private:
    test_env root;
    http_fake service;
};

void tst_live_figures::initTestCase()
{
    QVERIFY(service.start());
    app_data::instance().config.set_default_api_urls({ service.base_url() });
    app_data::instance().user.sub_link.ssr = service.base_url() + QStringLiteral("sub/ssr");
    service.set_reply("/sub/ssr", 404, QByteArray());
    service.set_reply("/sub/clash", 404, QByteArray());
}

void tst_live_figures::format_data()
{
    QTest::addColumn<int>("measured");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("grade");
    QTest::newRow("not_measured_keeps_subscription") << line_latency::not_measured << "88ms"
                                                     << "";
    QTest::newRow("fast") << 1 << "1ms"
                          << "fast";
    QTest::newRow("fast_edge") << 149 << "149ms"
                               << "fast";
    QTest::newRow("medium_from_150") << 150 << "150ms"
                                     << "medium";
    QTest::newRow("medium_edge") << 399 << "399ms"
                                 << "medium";
    QTest::newRow("slow_from_400") << 400 << "400ms"
                                   << "slow";
    QTest::newRow("failed_reads_timeout") << line_latency::failed << "超时"
                                          << "slow";
}

void tst_live_figures::format()
{
    QFETCH(int, measured);
    QFETCH(QString, text);
    QFETCH(QString, grade);
    QCOMPARE(latency_display::text(measured, 88), text);
    QCOMPARE(latency_display::grade(measured), grade);
}

void tst_live_figures::dialog_shows_measured_delays()
{
    QTcpServer listening;
    QVERIFY(listening.listen(QHostAddress::LocalHost, 0));
    const closed_loopback_port refusing;
    const quint16 closed = refusing.port();
    QVERIFY(closed);
    auto line = [](int id, quint16 port) {
        auto l = std::make_shared<ssr_profile>();
        l->node_id = id;
        l->server = QStringLiteral("127.0.0.1");
        l->port = QString::number(port);
        l->remarks = l->line_name = QStringLiteral("香港 %1").arg(id);
        l->country = QStringLiteral("香港");
        l->node_class = 1;
        l->rtts = 77;
        return l;
    };
    app_data::instance().user.vip_level = 1;
    router_line &lines = app_data::instance().lines;
    lines.lines = { line(1, listening.serverPort()), line(2, closed) };
    lines.set_cur_line_id(1);

    QSignalSpy measured(line_latency::instance(), &line_latency::measured);
    KyLineSelectDialog dialog;
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.show();
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("line_list_widget"));
    QCOMPARE(list->count(), 2);
    auto delay_of = [list](int row) {
        return list->itemWidget(list->item(row))->findChild<QLabel *>(QStringLiteral("delay_text"));
    };
    // Before any result the subscription's figure stands.
    QCOMPARE(delay_of(0)->text(), QStringLiteral("77ms"));

    QTRY_VERIFY_WITH_TIMEOUT(delay_of(1)->text() == QStringLiteral("超时"), line_latency::default_timeout_ms);
    QCOMPARE(delay_of(1)->property("latency").toString(), QStringLiteral("slow"));
    // A measured figure in place of the subscription's, coloured by its own grade: how fast a loopback
    // connect is depends on the machine's load, the grades themselves are checked by format().
    QTRY_VERIFY(line_latency::instance()->result(1) > 0);
    const int measured_ms = line_latency::instance()->result(1);
    QCOMPARE(delay_of(0)->text(), QString::number(measured_ms) + QStringLiteral("ms"));
    QCOMPARE(delay_of(0)->property("latency").toString(), latency_display::grade(measured_ms));
    auto *panel = dialog.findChild<QLabel *>(QStringLiteral("cur_line_delay"));
    QCOMPARE(panel->text(), delay_of(0)->text());
    QCOMPARE(panel->property("latency").toString(), latency_display::grade(measured_ms));

    // Fresh results are not tested again on a refill; the button tests the shown lines anew.
    measured.clear();
    dialog.refresh_tabs();
    QCOMPARE(line_latency::instance()->running(), 0);
    dialog.findChild<QPushButton *>(QStringLiteral("button_speed_test"))->click();
    QTRY_VERIFY(line_latency::instance()->running() == 0 && measured.size() >= 2);
    QList<int> ids;
    for (const QList<QVariant> &signal : measured)
        ids << signal.at(0).toInt();
    QVERIFY(ids.contains(1) && ids.contains(2));
}

void tst_live_figures::speed_format_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0 B/s";
    QTest::newRow("bytes_edge") << qint64(1023) << "1023 B/s";
    QTest::newRow("one_kb") << qint64(1024) << "1.0 KB/s";
    QTest::newRow("kb_fraction") << qint64(1536) << "1.5 KB/s";
    QTest::newRow("kb_below_rounding") << qint64(1024 * 1024 - 52) << "1023.9 KB/s";
    QTest::newRow("kb_rounds_up_to_mb") << qint64(1024 * 1024 - 1) << "1.0 MB/s";
    QTest::newRow("one_mb") << qint64(1024 * 1024) << "1.0 MB/s";
    QTest::newRow("many_mb") << qint64(125) * 1024 * 1024 << "125.0 MB/s";
    QTest::newRow("negative_reads_zero") << qint64(-5) << "0 B/s";
}

void tst_live_figures::speed_format()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(speed_text::rate(bytes), text);
}

void tst_live_figures::page_shows_speed_under_clock()
{
    KyVidOzFragment page;
    auto *label = page.findChild<QLabel *>(QStringLiteral("tips_connected_speed"));
    QVERIFY(label);
    QCOMPARE(label->parentWidget()->objectName(), QStringLiteral("group_connected"));
    emit traffic_monitor::instance()->speed_updated(1536, 3 * 1024 * 1024);
    QCOMPARE(label->text(), QStringLiteral("↑ 1.5 KB/s  ↓ 3.0 MB/s"));
}

// The program's monitor and tester follow the core manager: the page's speed comes from bytes sent
// through the running core and comes back after a restart; a line is measured by the core's delay
// test while the core runs (the core relays every line locally) and by connect time when it stops.
void tst_live_figures::figures_follow_the_running_core()
{
#ifndef Q_OS_LINUX
    QSKIP("the sandbox core is a Linux program");
#endif
    QTemporaryDir core_dir;
    reserved_loopback_ports ports;
    QVERIFY(use_sandbox_core(core_dir.path(), ports, QStringLiteral("香港 01"), QStringLiteral("香港 02")));
    clash_manager *manager = clash_manager::instance();
    byte_sink sink;
    QVERIFY(sink.start());
    http_fake origin; // the delay test's target; the core's relay reaches it on loopback
    origin.set_default_reply(204, QByteArray());
    QVERIFY(origin.start());
    line_latency *tester = line_latency::instance();
    tester->set_test_url(origin.base_url() + QStringLiteral("generate_204"));
    // Known to the core by its name, but its own server is a closed port.
    auto line = std::make_shared<ssr_profile>();
    line->node_id = 901;
    line->remarks = line->line_name = QStringLiteral("香港 02");
    line->server = QStringLiteral("127.0.0.1");
    closed_loopback_port closed;
    line->port = QString::number(closed.port());

    QSignalSpy measured(tester, &line_latency::measured);
    tester->measure({ line }, true);
    QVERIFY(measured.wait(line_latency::default_timeout_ms + 2000));
    QCOMPARE(tester->result(901), line_latency::failed);

    KyVidOzFragment page;
    auto *label = page.findChild<QLabel *>(QStringLiteral("tips_connected_speed"));
    const QString idle = speed_text::up_down(0, 0);
    QSignalSpy states(manager, &clash_manager::proxy_state_updated);
    for (int round = 0; round < 2; ++round) {
        states.clear();
        manager->start_process();
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().at(0).toInt() == PROXY_RUNNING, 10000);
        if (round == 0) {
            // The core's figure replaces the connect time's failure at once.
            QCOMPARE(tester->result(901), line_latency::not_measured);
            measured.clear();
            tester->measure({ line });
            QVERIFY(measured.wait(line_latency::default_timeout_ms + 2000));
            QVERIFY2(tester->result(901) > 0, qPrintable(QString::number(tester->result(901))));
        }
        // The core counts from the moment a stream opens: bytes go through once it delivers.
        traffic_monitor *monitor = traffic_monitor::instance();
        const int samples = monitor->samples();
        QTRY_VERIFY_WITH_TIMEOUT(monitor->samples() > samples, 10000);
        QTcpSocket download;
        QVERIFY(open_proxy_tunnel(download, static_cast<quint16>(manager->core_port()), sink.port()));
        download.write(QByteArray(512 * 1024, 'x'));
        QTRY_VERIFY_WITH_TIMEOUT(traffic_monitor::instance()->up() > 0, 5000);
        QCOMPARE(label->text(),
                 speed_text::up_down(traffic_monitor::instance()->up(), traffic_monitor::instance()->down()));
        QVERIFY(label->text() != idle);
        download.abort();

        manager->stop_process(false);
        QTRY_VERIFY_WITH_TIMEOUT(states.last().at(0).toInt() == PROXY_STOPPED, 15000);
        QVERIFY(!traffic_monitor::instance()->is_open());
        QCOMPARE(label->text(), idle);
    }
}

QTEST_MAIN(tst_live_figures)
#include "tst_live_figures.moc"
