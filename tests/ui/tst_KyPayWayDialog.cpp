/*
 * Tests the payment-channel dialog against one http_fake server started for the whole run. The
 * dialog fills its list from the channels held in app_data.pay_channels when it is constructed,
 * and once shown it requests /app/getPayMethod, whose outcome arrives through
 * shop_service::pay_channel_updated. init() waits for in-flight requests to finish, clears
 * recorded requests, restores the three-channel reply and loads the same three channels into
 * app_data, so each test starts with ids 7, 9 and 4 in that order. Pressing the sure button emits
 * pay_channel_cliecked with the selected id and closes the dialog, which then deletes itself.
 */
#include "api/ky.h"
#include "api/shop_service.h"
#include "model/app_data.h"
#include "support/http_fake.h"
#include "support/test_env.h"
#include "ui/KyPayWayDialog.h"
#include "ui/KyPayWayItem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Three channels in list order, ids 7, 9 and 4; code 1 marks a successful reply.
const QByteArray three_channels = R"({"code":1,"msg":"ok","data":[
    {"id":7,"pay_name":"支付宝","pay_server":"alipay"},
    {"id":9,"pay_name":"微信支付","pay_server":"wxpay"},
    {"id":4,"pay_name":"银联","pay_server":"unionpay"}]})";

// Loads the reply's data array straight into app_data, so a dialog built afterwards shows those
// channels without any request.
void hold_channels(const QByteArray &reply)
{
    app_data::instance().pay_channels.load_data(
        QJsonDocument::fromJson(reply).object().value(QStringLiteral("data")).toArray());
}

} // namespace

class tst_KyPayWayDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void first_channel_chosen_on_opening();
    void moving_the_row_moves_the_mark();
    void no_channels_until_they_arrive();
    void failed_refresh_refills_from_held_channels();
    void close_button_closes();

private:
    static QListWidget *ways(KyPayWayDialog *dialog)
    {
        return dialog->findChild<QListWidget *>(QStringLiteral("ways"));
    }
    static KyPayWayItem *row(KyPayWayDialog *dialog, int index)
    {
        QListWidget *list = ways(dialog);
        // Returns the widget placed on the list item, or null if it is not a KyPayWayItem.
        return qobject_cast<KyPayWayItem *>(list->itemWidget(list->item(index)));
    }
    static void press_sure(KyPayWayDialog *dialog)
    {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("sure_button")), Qt::LeftButton);
    }

    std::unique_ptr<test_env> env;
    // A plain member, so the server lives as long as the test object, across every test.
    http_fake server;
};

void tst_KyPayWayDialog::initTestCase()
{
    env = std::make_unique<test_env>();
    QVERIFY(env->is_valid());
    QVERIFY(server.start());
    app_data::instance().config.set_default_api_urls({ server.base_url() });
}

void tst_KyPayWayDialog::init()
{
    // A reply still on its way from the last test would be counted as this test's.
    QTRY_VERIFY(ky::requests_in_flight() == 0);
    // Recorded requests are cleared so counts such as the single request checked after show()
    // start from zero.
    server.requests.clear();
    server.set_reply("/app/getPayMethod", 200, three_channels);
    hold_channels(three_channels);
}

void tst_KyPayWayDialog::first_channel_chosen_on_opening()
{
    QPointer<KyPayWayDialog> dialog = new KyPayWayDialog();
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(dialog->windowFlags(), Qt::Dialog | Qt::FramelessWindowHint);
    QVERIFY(dialog->testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(dialog->size(), QSize(398, 318));
    QCOMPARE(ways(dialog)->count(), 3);
    QCOMPARE(ways(dialog)->currentRow(), 0);
    QCOMPARE(row(dialog, 0)->findChild<QLabel *>(QStringLiteral("name"))->text(), QStringLiteral("支付宝"));
    QVERIFY(row(dialog, 0)->is_marked());
    QVERIFY(!row(dialog, 1)->is_marked() && !row(dialog, 2)->is_marked());
    QCOMPARE(dialog->selected_channel_id(), 7);

    QSignalSpy reloaded(shop_service::instance(), &shop_service::pay_channel_updated);
    dialog->show();
    // Showing the dialog triggers the reload; the spy waits for its result.
    QVERIFY(reloaded.wait());
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests.first().path, QByteArray("/app/getPayMethod"));

    QSignalSpy chosen(dialog.data(), &KyPayWayDialog::pay_channel_cliecked);
    press_sure(dialog);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.first().at(0).toInt(), 7);
    QTRY_VERIFY(dialog.isNull());
}

void tst_KyPayWayDialog::moving_the_row_moves_the_mark()
{
    QPointer<KyPayWayDialog> dialog = new KyPayWayDialog();
    ways(dialog)->setCurrentRow(1);
    QVERIFY(row(dialog, 1)->is_marked());
    QVERIFY(!row(dialog, 0)->is_marked());
    // Moving the current row moves the mark and the selection: row 1 is id 9 and row 2 is id 4.
    QCOMPARE(dialog->selected_channel_id(), 9);
    ways(dialog)->setCurrentRow(2);
    QVERIFY(row(dialog, 2)->is_marked());
    QVERIFY(!row(dialog, 1)->is_marked());

    QSignalSpy chosen(dialog.data(), &KyPayWayDialog::pay_channel_cliecked);
    press_sure(dialog);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.first().at(0).toInt(), 4);
    QCOMPARE(app_data::instance().pay_channels.server_of(4), QStringLiteral("unionpay"));
    QTRY_VERIFY(dialog.isNull());
}

void tst_KyPayWayDialog::no_channels_until_they_arrive()
{
    // With no channels held the list is empty, sure emits nothing and the dialog stays open; after
    // show() the reply fills three rows and the first is marked.
    hold_channels(R"({"data":[]})");
    QPointer<KyPayWayDialog> dialog = new KyPayWayDialog();
    QCOMPARE(ways(dialog)->count(), 0);
    QSignalSpy chosen(dialog.data(), &KyPayWayDialog::pay_channel_cliecked);
    press_sure(dialog);
    QCOMPARE(chosen.count(), 0);
    QVERIFY(!dialog.isNull());

    dialog->show();
    QTRY_COMPARE(ways(dialog)->count(), 3);
    QVERIFY(row(dialog, 0)->is_marked());
    press_sure(dialog);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.first().at(0).toInt(), 7);
    QTRY_VERIFY(dialog.isNull());
}

void tst_KyPayWayDialog::failed_refresh_refills_from_held_channels()
{
    // A failed refresh reports false, refills the list from the held channels and resets the
    // selection to row 0, even though row 2 was chosen before show().
    server.set_reply("/app/getPayMethod", 200, R"({"code":0,"msg":"维护中"})");
    QPointer<KyPayWayDialog> dialog = new KyPayWayDialog();
    ways(dialog)->setCurrentRow(2);
    QSignalSpy reloaded(shop_service::instance(), &shop_service::pay_channel_updated);
    dialog->show();
    QVERIFY(reloaded.wait());
    QCOMPARE(reloaded.first().at(0).toBool(), false);
    QCOMPARE(ways(dialog)->count(), 3);
    QCOMPARE(ways(dialog)->currentRow(), 0);
    QVERIFY(row(dialog, 0)->is_marked());
    QCOMPARE(dialog->selected_channel_id(), 7);
    // The dialog was never closed, so the test deletes it itself.
    delete dialog;
}

void tst_KyPayWayDialog::close_button_closes()
{
    QPointer<KyPayWayDialog> dialog = new KyPayWayDialog();
    QSignalSpy chosen(dialog.data(), &KyPayWayDialog::pay_channel_cliecked);
    dialog->show();
    QTest::mouseClick(dialog->findChild<QToolButton *>(QStringLiteral("button_close")), Qt::LeftButton);
    // Closing through the cross deletes the dialog without emitting a choice.
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(chosen.count(), 0);
}

QTEST_MAIN(tst_KyPayWayDialog)
#include "tst_KyPayWayDialog.moc"
