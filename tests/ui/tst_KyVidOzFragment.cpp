/*
 * Drives the acceleration page against the clash_manager singleton and a local fake HTTP service.
 * Tests emit proxy_state_updated by hand and check which state group and animation are visible,
 * the connected-time label fed by an injected clock, the account labels and timers, the mode radio
 * buttons, the refusal box and the line dialog. initTestCase points the API and subscription URLs
 * at the fake service and the manager at a core folder with no program, so a real start falls back
 * to stopped. Because the manager outlives every test, init resets the user and the mode before
 * building a fresh page, and cleanup destroys it and forgets recorded requests.
 */
#include "api/account_service.h"
#include "connect_fixture.h"
#include "connect_test_support.h"
#include "core/clash_manager.h"
#include "model/app_data.h"
#include "support/http_fake.h"
#include "support/test_env.h"
#include "ui/KySFAnimation.h"
#include "ui/KyVidOzFragment.h"
#include "ui/KyWidget.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

// The acceleration page: its look follows only the states the core manager reports, the clock,
// the account labels, the mode buttons that never echo the core's mode back, the connect refusal,
// and the user-data refresh while the page is on screen.

namespace {

// mb is 1 << 20 = 1 048 576 bytes; day_ms is 24 × 3600 × 1000 = 86 400 000 ms.
constexpr qint64 mb = 1 << 20;
constexpr qint64 day_ms = 86400000;

// Object names of the four state groups and three animations; state_table expects exactly one of
// each to be visible, and the disconnecting state reuses anim_connecting.
const char *const groups[] = { "group_normal", "group_connecting", "group_connected", "group_disconnecting" };
const char *const animations[] = { "anim_normal", "anim_connecting", "anim_connected" };

void tick(QTimer *timer)
{
    // QTimer::timeout cannot be emitted from outside; invoking it runs the same connections.
    QMetaObject::invokeMethod(timer, "timeout");
}

} // namespace

class tst_KyVidOzFragment : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void state_table_data();
    void state_table();
    void clock_starts_from_zero_on_each_connection();
    void clicks_only_on_stopped_and_running_groups();
    void account_labels_data();
    void account_labels();
    void upgrade_hint_leaves_for_good();
    void upgrade_button_opens_shop();
    void remaining_time_timer_data();
    void remaining_time_timer();
    void mode_sync_never_echoes_data();
    void mode_sync_never_echoes();
    void connect_refused_data();
    void connect_refused();
    void refusal_box_goes_to_shop();
    void connect_allowed_asks_manager_to_start();
    void user_data_refresh_only_while_visible();
    void stopping_refreshes_account();
    void current_line_button_data();
    void current_line_button();
    void line_button_and_arrow_open_dialog();

private:
    // Temporary folder that holds the empty core folder.
    test_env root;
    http_fake service;
    // Points at the singleton; the test does not own it.
    clash_manager *manager = nullptr;
    std::unique_ptr<KyVidOzFragment> page;
    // The time the injected clock returns; tests advance it by hand, so connected times are exact
    // rather than measured.
    qint64 now_ms = 1700000000000;

    // Finds a child of the current page by object name; returns null when none matches.
    template<typename T> T *child(const char *name) const
    {
        return page->findChild<T *>(QLatin1String(name));
    }
    // Counts requests to /app/userInfo among those the fake received since the last cleanup.
    int user_info_requests() const;
};

void tst_KyVidOzFragment::initTestCase()
{
    QVERIFY(service.start());
    // Every userInfo request gets a 200 reply with code 0; tests count the requests, not what the
    // page does with the reply.
    service.set_reply("/app/userInfo", 200, R"({"code":0,"msg":"test"})");
    app_data::instance().config.set_default_api_urls({ service.base_url() });
    app_data::instance().user.sub_link.ssr = service.base_url() + QStringLiteral("ssr");
    app_data::instance().user.sub_link.clashr = service.base_url() + QStringLiteral("clash");
    manager = clash_manager::instance();
    // No core program in this folder: a start fails and reports "stopped" again.
    manager->set_core_dir(QDir(root.path()).filePath(QStringLiteral("clash")));
}

// set_connect_user gives level 4, 30 days and 500 MB; the clock is set after construction and
// before any state is emitted.
void tst_KyVidOzFragment::init()
{
    set_connect_user(4, 30 * day_ms, 500 * mb);
    manager->req_switch_mode(MODE_RULE);
    page = std::make_unique<KyVidOzFragment>();
    page->set_clock([this] { return now_ms; });
}

void tst_KyVidOzFragment::cleanup()
{
    // Destroying the page first disconnects it from the manager before the next test emits states.
    page.reset();
    service.requests.clear();
}

// Matches the path exactly, so subscription requests are not counted.
int tst_KyVidOzFragment::user_info_requests() const
{
    int count = 0;
    for (const http_fake_request &request : service.requests)
        count += request.path == "/app/userInfo" ? 1 : 0;
    return count;
}

// States are emitted in order; an empty list leaves the page in its constructed state 1. In the
// last row 7 is unknown: proxy_state records 7 but the connected group and animation stay shown.
void tst_KyVidOzFragment::state_table_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("animation");

    QTest::newRow("constructed_stopped") << QList<int> {} << "group_normal"
                                         << "anim_normal";
    QTest::newRow("1_to_2_starting") << QList<int> { 1, 2 } << "group_connecting"
                                     << "anim_connecting";
    QTest::newRow("2_to_3_running") << QList<int> { 1, 2, 3 } << "group_connected"
                                    << "anim_connected";
    QTest::newRow("3_to_4_stopping") << QList<int> { 1, 2, 3, 4 } << "group_disconnecting"
                                     << "anim_connecting";
    QTest::newRow("4_to_1_stopped") << QList<int> { 1, 2, 3, 4, 1 } << "group_normal"
                                    << "anim_normal";
    QTest::newRow("failed_start_2_to_1") << QList<int> { 2, 1 } << "group_normal"
                                         << "anim_normal";
    QTest::newRow("unknown_state_changes_nothing") << QList<int> { 2, 3, 7 } << "group_connected"
                                                   << "anim_connected";
}

void tst_KyVidOzFragment::state_table()
{
    QFETCH(QList<int>, states);
    QFETCH(QString, group);
    QFETCH(QString, animation);

    for (int state : states)
        emit manager->proxy_state_updated(state);

    // The page stores the last reported state even when it changes nothing on screen.
    QCOMPARE(page->proxy_state(), states.isEmpty() ? 1 : states.last());
    for (const char *name : groups) {
        QWidget *each = child<QWidget>(name);
        QVERIFY2(each, name);
        QCOMPARE(each->isHidden(), group != QLatin1String(name));
    }
    for (const char *name : animations) {
        KySFAnimation *each = child<KySFAnimation>(name);
        QVERIFY2(each, name);
        const bool shown = animation == QLatin1String(name);
        QCOMPARE(each->isHidden(), !shown);
        // The shown animation must be running from frame 0 right after the switch; hidden ones
        // must be stopped.
        QCOMPARE(each->is_running(), shown);
        if (shown)
            QCOMPARE(each->current_frame(), 0);
    }
}

// Connected time counts from the running report, so the 4 s spent starting are left out; 3 h 25
// min 10 s shows "03:25:10", and hours pass 24 ("25:25:10") instead of rolling into days. Stopping
// halts the timer, and the next connection starts again at "00:00:00" however long it was stopped.
void tst_KyVidOzFragment::clock_starts_from_zero_on_each_connection()
{
    auto *clock = child<QTimer>("clock_timer");
    auto *shown = child<QLabel>("tips_connected_time");
    QVERIFY(clock && shown);
    // The label is refreshed once per second while connected.
    QCOMPARE(clock->interval(), 1000);

    emit manager->proxy_state_updated(PROXY_STARTING);
    now_ms += 4000; // the start itself takes a while: not connected time
    emit manager->proxy_state_updated(PROXY_RUNNING);
    QCOMPARE(shown->text(), QStringLiteral("00:00:00"));
    QVERIFY(clock->isActive());
    now_ms += 3 * 3600000 + 25 * 60000 + 10000;
    // Invoking timeout recomputes the label from now_ms without waiting for the real timer.
    tick(clock);
    QCOMPARE(shown->text(), QStringLiteral("03:25:10"));
    now_ms += 22 * 3600000;
    tick(clock);
    QCOMPARE(shown->text(), QStringLiteral("25:25:10"));

    emit manager->proxy_state_updated(PROXY_STOPPING);
    QVERIFY(!clock->isActive());
    emit manager->proxy_state_updated(PROXY_STOPPED);
    now_ms += 600000;
    emit manager->proxy_state_updated(PROXY_STARTING);
    emit manager->proxy_state_updated(PROXY_RUNNING);
    QCOMPARE(shown->text(), QStringLiteral("00:00:00"));
    now_ms += 61000;
    tick(clock);
    QCOMPARE(shown->text(), QStringLiteral("00:01:01"));
}

void tst_KyVidOzFragment::clicks_only_on_stopped_and_running_groups()
{
    // Only the two KyWidget groups take clicks; the in-between states show plain widgets.
    QVERIFY(qobject_cast<KyWidget *>(child<QWidget>("group_normal")));
    QVERIFY(qobject_cast<KyWidget *>(child<QWidget>("group_connected")));
    QVERIFY(!qobject_cast<KyWidget *>(child<QWidget>("group_connecting")));
    QVERIFY(!qobject_cast<KyWidget *>(child<QWidget>("group_disconnecting")));

    // A click on the running group asks for a stop; with no core running the manager does nothing.
    QSignalSpy states(manager, &clash_manager::proxy_state_updated);
    // Puts the page in the running state, then clears the spy so only signals caused by the click
    // are counted.
    emit manager->proxy_state_updated(PROXY_RUNNING);
    states.clear();
    QTest::mouseClick(child<QWidget>("group_connected"), Qt::LeftButton);
    QVERIFY(states.isEmpty());
}

void tst_KyVidOzFragment::account_labels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<qint64>("remaining_ms");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("line_text");
    QTest::addColumn<QString>("traffic_text");
    QTest::addColumn<QColor>("time_colour");

    // 208.5 MB is printed with one decimal. Level 2 with negative time gives the expired line text
    // and a red time; 200 × 1024 MB shows a fixed text instead of a number. Level 0 prints
    // negative traffic as is and colours the time red although two hours remain.
    QTest::newRow("senior_running") << 4 << 40 * day_ms << qint64(208.5 * mb) << QStringLiteral("高级线路")
                                    << QStringLiteral("剩余流量: 208.5MB") << QColor(0x6C, 0xA4, 0xFF);
    QTest::newRow("trial_ended") << 2 << -day_ms << 200 * 1024 * mb << QStringLiteral("免费已到期")
                                 << QStringLiteral("无限流量") << QColor(Qt::red);
    QTest::newRow("level_zero_neutral") << 0 << 2 * 3600000LL << -5 * mb << QStringLiteral("免费线路")
                                        << QStringLiteral("剩余流量: -5MB") << QColor(Qt::red);
}

void tst_KyVidOzFragment::account_labels()
{
    QFETCH(int, level);
    QFETCH(qint64, remaining_ms);
    QFETCH(qint64, bytes);
    set_connect_user(level, remaining_ms, bytes);
    // The labels change only when the account service reports new user data, not from
    // set_connect_user alone.
    emit account_service::instance()->user_data_updated(true);

    QTEST(child<QLabel>("text_line")->text(), "line_text");
    QTEST(child<QLabel>("text_ll")->text(), "traffic_text");
    QTEST(child<QLabel>("text_time")->palette().color(QPalette::WindowText), "time_colour");
}

// Level 1 shows the warning icon, text and upgrade button; level 2 hides them, and going back to
// level 1 on the same page does not bring them back.
void tst_KyVidOzFragment::upgrade_hint_leaves_for_good()
{
    const char *const hint[] = { "icon_warn", "text_tips", "upLevel" };
    set_connect_user(1, day_ms, mb);
    page->refresh_account();
    for (const char *name : hint)
        QVERIFY2(!child<QWidget>(name)->isHidden(), name);
    QCOMPARE(
        child<QLabel>("text_tips")->text(),
        QStringLiteral("您在免费使用中，建议您立即升级为正式会员，体验超高速度和100%稳定的会员专用线路"));

    set_connect_user(2, day_ms, mb);
    page->refresh_account();
    for (const char *name : hint)
        QVERIFY2(child<QWidget>(name)->isHidden(), name);

    set_connect_user(1, day_ms, mb);
    page->refresh_account();
    for (const char *name : hint)
        QVERIFY2(child<QWidget>(name)->isHidden(), name);
}

void tst_KyVidOzFragment::upgrade_button_opens_shop()
{
    // The upgrade button emits on_level_up_button_click with 1 and true, the same arguments the
    // refusal box's go button produces.
    QSignalSpy level_up(page.get(), &KyVidOzFragment::on_level_up_button_click);
    child<QPushButton>("upLevel")->click();
    QCOMPARE(level_up.count(), 1);
    QCOMPARE(level_up.at(0).at(0).toInt(), 1);
    QCOMPARE(level_up.at(0).at(1).toBool(), true);
}

void tst_KyVidOzFragment::remaining_time_timer_data()
{
    QTest::addColumn<qint64>("remaining_ms");
    QTest::addColumn<bool>("runs");

    // The 5 s timer runs while any time remains, even under a minute, stops once the time is used
    // up, and a later refresh with time left starts it again.
    QTest::newRow("time_left") << 3 * 3600000LL << true;
    QTest::newRow("under_a_minute_keeps_running") << 50000LL << true;
    QTest::newRow("used_up_stops") << -1000LL << false;
}

void tst_KyVidOzFragment::remaining_time_timer()
{
    QFETCH(qint64, remaining_ms);
    auto *timer = child<QTimer>("remaining_time_timer");
    QVERIFY(!timer->isActive());
    set_connect_user(3, remaining_ms, mb);
    page->refresh_account();
    QTEST(timer->isActive(), "runs");
    if (timer->isActive())
        QCOMPARE(timer->interval(), 5000);

    // Time added later starts it again.
    set_connect_user(3, 2 * day_ms, mb);
    page->refresh_account();
    QVERIFY(timer->isActive());
}

// The radios show the mode the core reports, but the page must not write that mode back to the
// manager; only a user click changes manager->mode().
void tst_KyVidOzFragment::mode_sync_never_echoes_data()
{
    QTest::addColumn<QByteArray>("core_mode");
    QTest::addColumn<int>("held");
    QTest::addColumn<bool>("global_checked");
    QTest::addColumn<QString>("click");
    QTest::addColumn<int>("after_click");

    QTest::newRow("core_global_then_rule_click")
        << QByteArray("global") << int(MODE_RULE) << true << "radio_rule" << int(MODE_RULE);
    QTest::newRow("core_rule_then_global_click")
        << QByteArray("rule") << int(MODE_GLOBAL) << false << "radio_global" << int(MODE_GLOBAL);
    QTest::newRow("core_global_then_global_click")
        << QByteArray("global") << int(MODE_RULE) << true << "radio_global" << int(MODE_GLOBAL);
    // Only the exact lower-case word means global; anything else shows the rule mode.
    QTest::newRow("core_capitalised_global")
        << QByteArray("Global") << int(MODE_GLOBAL) << false << "radio_rule" << int(MODE_RULE);
}

void tst_KyVidOzFragment::mode_sync_never_echoes()
{
    QFETCH(QByteArray, core_mode);
    QFETCH(int, held);
    QFETCH(bool, global_checked);
    QFETCH(QString, click);

    // The held mode is what a request would overwrite: the core is not running, so a request
    // shows only there.
    manager->req_switch_mode(static_cast<MODE_TYPE>(held));
    // A minimal config whose only interesting line is the mode; the two ports are zero.
    const QByteArray cfg = "port: 0\nsocks-port: 0\nmode: " + core_mode + "\nproxies: [{name: a}]\n";
    QSignalSpy synced(manager, &clash_manager::configs_updated);
    // The config is accepted and configs_updated fires exactly once, which is when the page syncs
    // its radios.
    QVERIFY(manager->update_clash_cfg(cfg));
    QCOMPARE(synced.count(), 1);

    QCOMPARE(child<QRadioButton>("radio_global")->isChecked(), global_checked);
    QCOMPARE(child<QRadioButton>("radio_rule")->isChecked(), !global_checked);
    QCOMPARE(int(manager->mode()), held);

    // Clicking a radio sets the manager's mode even when that radio was already checked, as in the
    // global-then-global row where held rule becomes global.
    child<QRadioButton>(click.toLatin1().constData())->click();
    QTEST(int(manager->mode()), "after_click");
}

// Refused cases: level 0, level 5, zero or negative traffic, and negative time; each must open the
// box without touching the manager.
void tst_KyVidOzFragment::connect_refused_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<qint64>("remaining_ms");
    QTest::addColumn<qint64>("bytes");

    QTest::newRow("level_zero") << 0 << day_ms << 100 * mb;
    QTest::newRow("level_outside_table") << 5 << day_ms << 100 * mb;
    QTest::newRow("traffic_used_up") << 3 << day_ms << 0LL;
    QTest::newRow("traffic_overused") << 3 << day_ms << -mb;
    QTest::newRow("time_used_up") << 3 << -1000LL << 100 * mb;
}

void tst_KyVidOzFragment::connect_refused()
{
    QFETCH(int, level);
    QFETCH(qint64, remaining_ms);
    QFETCH(qint64, bytes);
    set_connect_user(level, remaining_ms, bytes);
    QSignalSpy states(manager, &clash_manager::proxy_state_updated);
    QSignalSpy level_up(page.get(), &KyVidOzFragment::on_level_up_button_click);

    // Answers the box the click opens with its cancel button; seen and texts record what the box
    // was and showed.
    modal_answerer answerer([](QWidget *box) { QVERIFY(click_button(box, QStringLiteral("取消"))); });
    QTest::mouseClick(child<QWidget>("group_normal"), Qt::LeftButton);

    QCOMPARE(answerer.seen, QStringLiteral("KyMsgBox"));
    QVERIFY(answerer.texts.contains(QStringLiteral("会员到期提示")));
    QVERIFY(answerer.texts.contains(
        QStringLiteral("会员已到期，如需续期VIP和兑换月卡，请前往个人中心进行兑换和购买!")));
    // Cancelling neither changes the proxy state nor asks for the shop.
    QVERIFY(states.isEmpty());
    QVERIFY(level_up.isEmpty());
}

void tst_KyVidOzFragment::refusal_box_goes_to_shop()
{
    // Level 0 is refused, so the click opens the box, which is then answered with its go button.
    set_connect_user(0, day_ms, mb);
    QSignalSpy level_up(page.get(), &KyVidOzFragment::on_level_up_button_click);
    modal_answerer answerer([](QWidget *box) { QVERIFY(click_button(box, QStringLiteral("前往"))); });
    QTest::mouseClick(child<QWidget>("group_normal"), Qt::LeftButton);
    QCOMPARE(answerer.seen, QStringLiteral("KyMsgBox"));
    QCOMPARE(level_up.count(), 1);
    QCOMPARE(level_up.at(0).at(0).toInt(), 1);
    QCOMPARE(level_up.at(0).at(1).toBool(), true);
}

void tst_KyVidOzFragment::connect_allowed_asks_manager_to_start()
{
    // A small account, level 1 with 65 s left and 1 byte of traffic, still passes the checks.
    set_connect_user(1, 60000 + 5000, 1);
    QSignalSpy states(manager, &clash_manager::proxy_state_updated);
    QTest::mouseClick(child<QWidget>("group_normal"), Qt::LeftButton);
    // The manager reports "starting" at once; the missing program then makes it "stopped".
    QVERIFY(!states.isEmpty());
    QCOMPARE(states.at(0).at(0).toInt(), int(PROXY_STARTING));
    // With no core program the manager drops back to stopped, and no modal box may be left open.
    QTRY_COMPARE_WITH_TIMEOUT(page->proxy_state(), int(PROXY_STOPPED), 5000);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// The 30 s refresh timer runs only while the page is shown; a tick makes one userInfo request and
// no subscription request.
void tst_KyVidOzFragment::user_data_refresh_only_while_visible()
{
    auto *timer = child<QTimer>("user_data_timer");
    QCOMPARE(timer->interval(), 30000);
    QVERIFY(!timer->isActive());
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    QVERIFY(timer->isActive());

    tick(timer);
    QTRY_COMPARE_WITH_TIMEOUT(user_info_requests(), 1, 5000);
    QVERIFY(!service.requests.last().target.contains("sub"));

    page->hide();
    QVERIFY(!timer->isActive());
}

// Reaching stopping asks for fresh user data; running alone does not.
void tst_KyVidOzFragment::stopping_refreshes_account()
{
    emit manager->proxy_state_updated(PROXY_RUNNING);
    QCOMPARE(user_info_requests(), 0);
    emit manager->proxy_state_updated(PROXY_STOPPING);
    QTRY_COMPARE_WITH_TIMEOUT(user_info_requests(), 1, 5000);
}

// The button shows the current line's name; id -1 or an id missing from the loaded lines leaves it
// empty.
void tst_KyVidOzFragment::current_line_button_data()
{
    QTest::addColumn<int>("node_id");
    QTest::addColumn<QString>("text");

    QTest::newRow("known_line") << 202 << QStringLiteral("日本 大阪02");
    QTest::newRow("no_current_line") << -1 << QString();
    QTest::newRow("line_not_in_list") << 999 << QString();
}

void tst_KyVidOzFragment::current_line_button()
{
    QFETCH(int, node_id);
    load_sandbox_lines();
    app_data::instance().lines.set_cur_line_id(node_id);
    QTEST(child<QPushButton>("cur_line_button")->text(), "text");
}

// Both the line button and the arrow open the line dialog as a child of the page; the QPointer
// turns null once the closed dialog is deleted.
void tst_KyVidOzFragment::line_button_and_arrow_open_dialog()
{
    load_sandbox_lines();
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    for (const char *opener : { "cur_line_button", "line_arrow" }) {
        QPointer<QWidget> dialog;
        QWidget *parent = nullptr;
        modal_answerer answerer([&dialog, &parent](QWidget *window) {
            dialog = window;
            parent = window->parentWidget();
            window->close();
        });
        // The arrow is only known as a QWidget, so it gets a synthetic mouse click, while the
        // button is clicked directly.
        if (QLatin1String(opener) == QLatin1String("cur_line_button"))
            child<QPushButton>(opener)->click();
        else
            QTest::mouseClick(child<QWidget>(opener), Qt::LeftButton);
        QCOMPARE(answerer.seen, QStringLiteral("KyLineSelectDialog"));
        QCOMPARE(parent, page.get());
        // Closed dialogs delete themselves.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 5000);
    }
}

QTEST_MAIN(tst_KyVidOzFragment)
#include "tst_KyVidOzFragment.moc"
