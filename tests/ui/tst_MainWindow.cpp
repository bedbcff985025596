/*
 * Tests the main window by building a MainWindow against a fake HTTP service and one shared tray
 * icon, after writing the session and user into the shared app_data singleton. The tests then emit
 * the account, notice and core singletons' signals directly and check which menus, pages and tray
 * entries are visible. Views are read from the visibility of the login menu, the common menu and
 * the named pages. URLs the window opens go to a launcher installed once in initTestCase, which
 * records them in `opened` instead of opening anything. init resets this shared state before every
 * test, so each one starts logged out with no user.
 */
#include "api/account_service.h"
#include "api/notice_service.h"
#include "base/program_log.h"
#include "core/clash_manager.h"
#include "core/clash_types.h"
#include "model/app_data.h"
#include "model/membership_levels.h"
#include "support/http_fake.h"
#include "support/test_env.h"
#include "ui/KyMainCommonMenu.h"
#include "ui/KyMainLoginMenu.h"
#include "ui/KyMainSettingsMenu.h"
#include "ui/KyTabButton.h"
#include "ui/KyTextMovingWidget.h"
#include "ui/KyVidOzFragment.h"
#include "ui/KyWidget.h"
#include "ui/MainWindow.h"
#include "ui/build_info.h"
#include "ui/log_text_dialog.h"
#include "ui/url_opener.h"

#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QNetworkCookie>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

// The main window: which view the saved session opens, the views and pages through the side menu,
// the tray menu, the hidden log window and the settings drop-down.
namespace {

// Kept in the data tables as int and compared against view_of's result cast to int.
enum shown_view { view_logged_out, view_logged_in };

// The expiry is relative to now. 30 * 60 gives a cookie that expires within the hour, which
// start_view expects to open the logged-out view; 24 * 3600 is treated as usable.
QNetworkCookie cookie_expiring_in(qint64 seconds)
{
    QNetworkCookie cookie("key", "session-value");
    cookie.setExpirationDate(QDateTime::currentDateTime().addSecs(seconds));
    return cookie;
}

// Marks the shared login cookie loaded and auto-login, then replaces its cookies. The empty list
// that init passes is the logged-out start.
void set_session(const QList<QNetworkCookie> &cookies)
{
    login_cookie &session = app_data::instance().cookie;
    session._is_auto_login = true;
    session._loaded = true;
    session.set_cookies(cookies);
}

// class_expire is stored as text in "yyyy-MM-dd hh:mm:ss". A negative membership_left_s puts it in
// the past: -60 means one minute ago, which the badge rows use as an ended membership.
void set_user(int id, int vip_level, qint64 membership_left_s)
{
    user_data &user = app_data::instance().user;
    user.id = id;
    user.vip_level = vip_level;
    user.class_expire = QDateTime::currentDateTime()
                            .addSecs(membership_left_s)
                            .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// The user's data arrived: the login page reports the login finished, as after a login or a refresh.
void arrive_user_data()
{
    // Emitted straight on the singleton, so no reply from the fake service is needed for the
    // window to react.
    emit account_service::instance()->user_data_updated(true);
}

// Index 2 is the show/hide entry whose label the tray tests follow; QList::at does not check the
// range.
QString action_text(MainWindow &window, int index)
{
    return window.tray_menu()->actions().at(index)->text();
}

} // namespace

// One instance serves every test function, so the fake service, the tray and the URL launcher
// persist for the whole run.
class tst_MainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void start_view_data();
    void start_view();
    void logged_in_view_shows_user_data();
    void logged_in_view_shows_user();
    void expired_session_returns_to_logged_out_view();
    void log_out_entry_drops_session();
    void page_survives_logout();
    void upgrade_request_opens_shop();
    void close_hides_and_tray_click_shows();
    void double_click_always_ends_shown();
    void tray_status_follows_core_data();
    void tray_status_follows_core();
    void tenth_notice_click_opens_log();
    void about_entry_writes_build_lines();
    void build_time_parsing_data();
    void build_time_parsing();
    void log_document_stays_bounded();
    void notice_line_follows_notice_service();
    void top_buttons();

private:
    // Returns null when the window is not exposed in time, so each caller must QVERIFY the result
    // before using it.
    std::unique_ptr<MainWindow> make_window();
    // Decides the view from widget visibility alone and aborts the whole run with qFatal when the
    // widgets match neither view.
    shown_view view_of(MainWindow &window) const;
    QWidget *page(MainWindow &window, const char *name) const;

    // Must be valid before anything else runs; initTestCase checks it first.
    test_env env;
    http_fake service;
    // Every window in the run is given this same tray, so its context menu must be detached
    // between tests.
    QSystemTrayIcon tray;
    // Filled by the launcher lambda installed in initTestCase; cleared in init.
    QList<QUrl> opened;
};

void tst_MainWindow::initTestCase()
{
    QVERIFY(env.is_valid());
    QVERIFY(service.start());
    // Points every API call at the fake service, so the requests it records show what the window
    // asked for.
    app_data::instance().config.set_default_api_urls({ service.base_url() });
    // A user-info reply that fails: only the request itself matters here.
    service.set_reply("/app/userInfo", 200, R"({"code":0,"msg":"x","data":{}})");
    app_data::instance().config.website = QStringLiteral("https://www.tervan.test/");
    app_data::instance().config.pc_qq_chat = QStringLiteral("https://chat.tervan.test/");
    // Returning true reports the launch as done without starting a browser.
    url_opener::set_launcher([this](const QUrl &url) {
        opened << url;
        return true;
    });
}

void tst_MainWindow::init()
{
    opened.clear();
    service.requests.clear();
    // An empty session: without a test's own cookies, a new window opens the logged-out view.
    set_session({});
    // User 0 with a membership that ended ten seconds ago.
    set_user(0, 0, -10);
    // Drains log lines left by earlier tests, so the log tests see only their own.
    take_pending_log();
}

void tst_MainWindow::cleanup()
{
    // The window made by the test function is already gone at this point, so the tray must not
    // keep its menu as the context menu.
    tray.setContextMenu(nullptr);
}

std::unique_ptr<MainWindow> tst_MainWindow::make_window()
{
    auto window = std::make_unique<MainWindow>(&tray);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

shown_view tst_MainWindow::view_of(MainWindow &window) const
{
    auto *login_menu = window.findChild<KyMainLoginMenu *>();
    auto *common_menu = window.findChild<KyMainCommonMenu *>();
    QWidget *login_page = page(window, "fragment_login");
    // The logged-out view must also hide both content pages. The logged-in check leaves pages out,
    // since either page may be the one shown.
    const bool logged_out = login_menu->isVisible() && !common_menu->isVisible() && login_page->isVisible()
        && !page(window, "fragment_vidoz")->isVisible() && !page(window, "fragment_shop")->isVisible();
    const bool logged_in = !login_menu->isVisible() && common_menu->isVisible() && !login_page->isVisible();
    // Equal results mean both predicates held or neither did.
    if (logged_out == logged_in)
        qFatal("the window shows neither view cleanly");
    return logged_out ? view_logged_out : view_logged_in;
}

QWidget *tst_MainWindow::page(MainWindow &window, const char *name) const
{
    return window.findChild<QWidget *>(QLatin1String(name));
}

void tst_MainWindow::start_view_data()
{
    QTest::addColumn<QList<QNetworkCookie>>("cookies");
    QTest::addColumn<int>("view");
    QTest::newRow("no_saved_session") << QList<QNetworkCookie>() << int(view_logged_out);
    // Half an hour of validity counts as not usable, so the window still opens logged out.
    QTest::newRow("expires_within_the_hour")
        << QList<QNetworkCookie> { cookie_expiring_in(30 * 60) } << int(view_logged_out);
    QTest::newRow("usable_session") << QList<QNetworkCookie> { cookie_expiring_in(24 * 3600) }
                                    << int(view_logged_in);
}

void tst_MainWindow::start_view()
{
    QFETCH(QList<QNetworkCookie>, cookies);
    QFETCH(int, view);
    set_session(cookies);
    auto window = make_window();
    QVERIFY(window);
    QCOMPARE(int(view_of(*window)), view);
    // A logged-in start must request /app/userInfo. The request is asynchronous, so QTRY_VERIFY
    // polls until it appears.
    if (view == view_logged_in) {
        // A usable session loads the user's data (with the subscription) at once.
        const auto asked_user_info = [this] {
            for (const http_fake_request &request : qAsConst(service.requests))
                if (request.path == "/app/userInfo")
                    return true;
            return false;
        };
        QTRY_VERIFY(asked_user_info());
        QVERIFY(page(*window, "fragment_vidoz")->isVisible());
    } else {
        // Gives a stray request time to arrive before asserting that none was made.
        QTest::qWait(50);
        QVERIFY(service.requests.isEmpty());
    }
}

void tst_MainWindow::logged_in_view_shows_user_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<qint64>("left_s");
    QTest::addColumn<QString>("badge");
    // Levels 4 and 2 take their badges from the table. Levels 7 and 0 have no row, so the fixed
    // fallback image is expected.
    const membership_level *senior = membership_levels::find(4);
    const membership_level *trial = membership_levels::find(2);
    QTest::newRow("senior_running") << 4 << qint64(86400) << senior->icon_running;
    QTest::newRow("senior_ended") << 4 << qint64(-60) << senior->icon_ended;
    QTest::newRow("trial_ended") << 2 << qint64(-60) << trial->icon_ended;
    QTest::newRow("level_outside_table")
        << 7 << qint64(86400) << QStringLiteral(":/resources/ic_home_vip_name_05.png");
    QTest::newRow("no_level") << 0 << qint64(86400) << QStringLiteral(":/resources/ic_home_vip_name_05.png");
}

void tst_MainWindow::logged_in_view_shows_user()
{
    QFETCH(int, level);
    QFETCH(qint64, left_s);
    QFETCH(QString, badge);
    auto window = make_window();
    QVERIFY(window);
    QCOMPARE(view_of(*window), view_logged_out);
    // No cookies are set here: the arrival of user data alone switches to the logged-in view.
    set_user(4242, level, left_s);
    arrive_user_data();
    QCOMPARE(view_of(*window), view_logged_in);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("label_id"))->text(), QStringLiteral("ID: 4242"));
    const QPixmap shown = window->findChild<QLabel *>(QStringLiteral("vip_text"))->pixmap(Qt::ReturnByValue);
    QVERIFY(!shown.isNull());
    // Compared as images, so the pixels must match and not just the pixmap objects.
    QCOMPARE(shown.toImage(), QPixmap(badge).toImage());
}

void tst_MainWindow::expired_session_returns_to_logged_out_view()
{
    set_session({ cookie_expiring_in(24 * 3600) });
    auto window = make_window();
    QVERIFY(window);
    QCOMPARE(view_of(*window), view_logged_in);
    // A usable session already showed the logged-in view; the expiry signal alone must return to
    // the logged-out one.
    emit account_service::instance()->user_login_cookie_expired();
    QCOMPARE(view_of(*window), view_logged_out);
}

void tst_MainWindow::log_out_entry_drops_session()
{
    set_session({ cookie_expiring_in(24 * 3600) });
    auto window = make_window();
    QVERIFY(window);
    arrive_user_data();
    auto *settings_button = window->findChild<QToolButton *>(QStringLiteral("button_settings"));
    auto *settings = window->findChild<KyMainSettingsMenu *>();
    // The exit entry lives in the settings drop-down, which only this button opens.
    QTest::mouseClick(settings_button, Qt::LeftButton);
    QVERIFY(settings->isVisible());
    QTest::mouseClick(settings->findChild<QPushButton *>(QStringLiteral("button_exit")), Qt::LeftButton);
    QCOMPARE(view_of(*window), view_logged_out);
    QVERIFY(!settings->isVisible());
    // Logging out clears the stored cookies and leaves the session reported as expired, so a new
    // window would start logged out.
    QVERIFY(app_data::instance().cookie.cookies().isEmpty());
    QVERIFY(app_data::instance().cookie.is_cookie_expired());
}

void tst_MainWindow::page_survives_logout()
{
    auto window = make_window();
    QVERIFY(window);
    set_user(7, 3, 86400);
    arrive_user_data();
    QVERIFY(page(*window, "fragment_vidoz")->isVisible());
    QVERIFY(!page(*window, "fragment_shop")->isVisible());

    // tab_czxf switches the content area to the shop page and checks its own tab, unchecking
    // tab_wljs.
    QTest::mouseClick(window->findChild<KyTabButton *>(QStringLiteral("tab_czxf")), Qt::LeftButton);
    QVERIFY(page(*window, "fragment_shop")->isVisible());
    QVERIFY(!page(*window, "fragment_vidoz")->isVisible());
    QVERIFY(window->findChild<KyTabButton *>(QStringLiteral("tab_czxf"))->is_checked());
    QVERIFY(!window->findChild<KyTabButton *>(QStringLiteral("tab_wljs"))->is_checked());

    emit account_service::instance()->user_login_cookie_expired();
    QCOMPARE(view_of(*window), view_logged_out);
    arrive_user_data();
    // After the expiry and a new arrival of user data, the shop page (index 1) is still current,
    // not reset to the first page.
    QCOMPARE(window->current_page(), 1);
    QVERIFY(page(*window, "fragment_shop")->isVisible());
    QVERIFY(!page(*window, "fragment_vidoz")->isVisible());
}

void tst_MainWindow::upgrade_request_opens_shop()
{
    auto window = make_window();
    QVERIFY(window);
    arrive_user_data();
    auto *menu = window->findChild<KyMainCommonMenu *>();
    auto *vidoz = window->findChild<KyVidOzFragment *>();
    // With false as the second argument the request does not switch pages; only true opens the
    // shop.
    emit vidoz->on_level_up_button_click(1, false);
    QVERIFY(page(*window, "fragment_vidoz")->isVisible());
    emit vidoz->on_level_up_button_click(1, true);
    QVERIFY(page(*window, "fragment_shop")->isVisible());
    QVERIFY(window->findChild<KyTabButton *>(QStringLiteral("tab_czxf"))->is_checked());
    QVERIFY(!window->findChild<KyTabButton *>(QStringLiteral("tab_wljs"))->is_checked());
    // Selecting tab 0 again brings back the fragment_vidoz page.
    menu->select_tab(0, true);
    QVERIFY(page(*window, "fragment_vidoz")->isVisible());
}

void tst_MainWindow::close_hides_and_tray_click_shows()
{
    auto window = make_window();
    QVERIFY(window);
    QCOMPARE(tray.contextMenu(), window->tray_menu());
    // While the window is shown, entry 2 offers to hide it.
    QCOMPARE(action_text(*window, 2), QStringLiteral("隐藏窗口"));

    // close() returns false because the close is refused; the window is hidden instead and the
    // label flips to the show text.
    QVERIFY(!window->close());
    QVERIFY(window->isHidden());
    QCOMPARE(action_text(*window, 2), QStringLiteral("显示窗口"));

    // A Trigger click toggles visibility, and the label follows each time.
    emit tray.activated(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());
    QCOMPARE(action_text(*window, 2), QStringLiteral("隐藏窗口"));

    // A click while shown puts the window away, as the action's label promised.
    emit tray.activated(QSystemTrayIcon::Trigger);
    QVERIFY(window->isHidden());
    QCOMPARE(action_text(*window, 2), QStringLiteral("显示窗口"));

    // Triggering the menu entry toggles the same way as a tray click.
    window->tray_menu()->actions().at(2)->trigger();
    QVERIFY(window->isVisible());
    window->tray_menu()->actions().at(2)->trigger();
    QVERIFY(window->isHidden());

    // The context menu's own reasons change nothing.
    emit tray.activated(QSystemTrayIcon::Context);
    emit tray.activated(QSystemTrayIcon::MiddleClick);
    QVERIFY(window->isHidden());

    // show_normal shows the window and restores the hide label.
    window->show_normal();
    QVERIFY(window->isVisible());
    QCOMPARE(action_text(*window, 2), QStringLiteral("隐藏窗口"));
}

void tst_MainWindow::double_click_always_ends_shown()
{
    auto window = make_window();
    QVERIFY(window);
    // A double click arrives as a click, then the double click.
    for (bool start_hidden : { true, false }) {
        if (start_hidden)
            window->hide();
        emit tray.activated(QSystemTrayIcon::Trigger);
        emit tray.activated(QSystemTrayIcon::DoubleClick);
        QVERIFY2(window->isVisible(), start_hidden ? "from hidden" : "from shown");
    }
}

void tst_MainWindow::tray_status_follows_core_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("stopped") << int(PROXY_STOPPED) << QStringLiteral("状态: 未加速");
    QTest::newRow("starting") << int(PROXY_STARTING) << QStringLiteral("状态: 正在启动...");
    QTest::newRow("running") << int(PROXY_RUNNING) << QStringLiteral("状态: 加速中");
    QTest::newRow("stopping") << int(PROXY_STOPPING) << QStringLiteral("状态: 正在断开...");
}

void tst_MainWindow::tray_status_follows_core()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    auto window = make_window();
    QVERIFY(window);
    // The expected layout is a disabled status line, a separator, the show/hide toggle, the route
    // submenu and quit.
    const QList<QAction *> actions = window->tray_menu()->actions();
    QCOMPARE(actions.size(), 5);
    QVERIFY(actions.at(1)->isSeparator());
    QVERIFY(actions.at(3)->menu());
    QCOMPARE(actions.at(3)->text(), QStringLiteral("切换线路"));
    QCOMPARE(actions.at(4)->text(), QStringLiteral("退出"));
    QCOMPARE(actions.at(0)->text(), QStringLiteral("代理状态: 未加速"));
    QVERIFY(!actions.at(0)->isEnabled());
    // Another state first, so a window that ignored the signal cannot pass by its start text.
    emit clash_manager::instance()->proxy_state_updated(state == PROXY_RUNNING ? PROXY_STOPPED
                                                                               : PROXY_RUNNING);
    emit clash_manager::instance()->proxy_state_updated(state);
    QCOMPARE(actions.at(0)->text(), text);
}

void tst_MainWindow::tenth_notice_click_opens_log()
{
    auto window = make_window();
    QVERIFY(window);
    // Nine clicks on this widget do nothing visible; the tenth opens the log window.
    auto *icon = window->findChild<KyWidget *>(QStringLiteral("laba"));
    // The second round shows the count starts again after the window is opened, and that the
    // existing window is shown again.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 9; ++i)
            QTest::mouseClick(icon, Qt::LeftButton);
        // Not made before it is first opened.
        QVERIFY(round == 0 ? !window->log_window() : !window->log_window()->isVisible());
        QTest::mouseClick(icon, Qt::LeftButton);
        QVERIFY(window->log_window()->isVisible());
        QCOMPARE(window->log_window()->windowTitle(), QStringLiteral("Tervan加速 日志"));
        // The log window displays the window's own document, so lines collected earlier are
        // already in it.
        QCOMPARE(window->log_window()->text_browser()->document(), window->log_document());
        window->log_window()->hide();
    }
}

void tst_MainWindow::about_entry_writes_build_lines()
{
    auto window = make_window();
    QVERIFY(window);
    auto *settings = window->findChild<KyMainSettingsMenu *>();
    QTest::mouseClick(window->findChild<QToolButton *>(QStringLiteral("button_settings")), Qt::LeftButton);
    QVERIFY(settings->isVisible());
    QTest::mouseClick(settings->findChild<QPushButton *>(QStringLiteral("button_about")), Qt::LeftButton);
    // The about entry closes the drop-down and opens the website set in initTestCase.
    QVERIFY(!settings->isVisible());
    QCOMPARE(opened, QList<QUrl> { QUrl(QStringLiteral("https://www.tervan.test/")) });

    // The log timer moves it into the log window.
    QTRY_VERIFY_WITH_TIMEOUT(window->log_document()->toPlainText().contains(QStringLiteral("构建时间: ")),
                             3000);
    const QStringList lines = window->log_document()->toPlainText().split(QLatin1Char('\n'));
    const QStringList expected = {
        QStringLiteral("[Ky]: 构建渠道: ") + build_info::channel(),
        QStringLiteral("版本号: ") + build_info::version(),
        QStringLiteral("Git: ") + build_info::git_description(),
        QStringLiteral("构建时间: ") + build_info::build_time(),
    };
    // Locates the channel line, then requires the next three lines to follow in order.
    const int first = lines.indexOf(expected.first());
    QVERIFY2(first >= 0, qPrintable(lines.join(QLatin1Char('|'))));
    QCOMPARE(lines.mid(first, 4), expected);
    // Real build data, not placeholders.
    QVERIFY(QDateTime::fromString(build_info::build_time(), Qt::TextDate).isValid());
    QVERIFY(build_info::git_description().contains(QLatin1Char(':')));
}

void tst_MainWindow::build_time_parsing_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QDateTime>("expected");
    // Inputs are in the C __DATE__ and __TIME__ forms, which pad a one-digit day with a space, as
    // in "Dec  3 2026".
    QTest::newRow("two_digit_day") << "Nov 10 2020"
                                   << "18:26:30" << QDateTime(QDate(2020, 11, 10), QTime(18, 26, 30));
    QTest::newRow("space_padded_day") << "Dec  3 2026"
                                      << "01:02:03" << QDateTime(QDate(2026, 12, 3), QTime(1, 2, 3));
    // An unparsable date gives an empty string, not a text built from an invalid QDateTime.
    QTest::newRow("not_a_date") << "Foo 99 20x0"
                                << "18:26:30" << QDateTime();
}

void tst_MainWindow::build_time_parsing()
{
    QFETCH(QString, date);
    QFETCH(QString, time);
    QFETCH(QDateTime, expected);
    const QString text = build_info::format_build_time(date, time);
    QCOMPARE(text, expected.isValid() ? expected.toString(Qt::TextDate) : QString());
}

void tst_MainWindow::log_document_stays_bounded()
{
    auto window = make_window();
    QVERIFY(window);
    QTextDocument *document = window->log_document();
    // Collects the startup lines first, so each chunk below is trimmed on its own.
    window->collect_pending_log();
    const int lines = MainWindow::log_max_lines;
    // Three chunks of half the limit each. With a limit of 10, 15 lines are written and 10 kept,
    // so the 5 lines of chunk 0, the oldest, are dropped.
    for (int chunk = 0; chunk < 3; ++chunk) {
        for (int i = 0; i < lines / 2; ++i)
            write_log(LOG_INFO, QStringLiteral("Ky"), QStringLiteral("flood %1-%2").arg(chunk).arg(i));
        window->collect_pending_log();
        QVERIFY(document->blockCount() <= lines);
    }
    QCOMPARE(document->blockCount(), lines);
    // Each collected line is prefixed with its tag in brackets, so the last one is "[Ky]: flood
    // 2-" followed by half the limit minus one.
    QCOMPARE(document->lastBlock().text(), QStringLiteral("[Ky]: flood 2-%1").arg(lines / 2 - 1));
    QVERIFY(!document->toPlainText().contains(QStringLiteral("flood 0-")));
    // An empty take adds nothing.
    window->collect_pending_log();
    QCOMPARE(document->lastBlock().text(), QStringLiteral("[Ky]: flood 2-%1").arg(lines / 2 - 1));
}

void tst_MainWindow::notice_line_follows_notice_service()
{
    // Set before the window is made, so the notice line starts with this text.
    app_data::instance().notice.content = QStringLiteral("开机公告");
    auto window = make_window();
    QVERIFY(window);
    auto *line = window->findChild<KyTextMovingWidget *>(QStringLiteral("notice_text"));
    QCOMPARE(line->text(), QStringLiteral("开机公告"));
    app_data::instance().notice.content = QStringLiteral("新的公告");
    // The line rereads app_data's notice content only when the service signals an update.
    emit notice_service::instance()->ky_notice_updated();
    QCOMPARE(line->text(), QStringLiteral("新的公告"));
}

void tst_MainWindow::top_buttons()
{
    auto window = make_window();
    QVERIFY(window);
    // The kefu button opens pc_qq_chat and the login menu's download button opens the website, one
    // URL each.
    QTest::mouseClick(window->findChild<QToolButton *>(QStringLiteral("button_kefu")), Qt::LeftButton);
    QCOMPARE(opened, QList<QUrl> { QUrl(QStringLiteral("https://chat.tervan.test/")) });
    opened.clear();
    QTest::mouseClick(
        window->findChild<KyMainLoginMenu *>()->findChild<QPushButton *>(QStringLiteral("button_download")),
        Qt::LeftButton);
    QCOMPARE(opened, QList<QUrl> { QUrl(QStringLiteral("https://www.tervan.test/")) });

    // The drop-down toggles on its button and closes on a press elsewhere in the window.
    auto *settings = window->findChild<KyMainSettingsMenu *>();
    auto *settings_button = window->findChild<QToolButton *>(QStringLiteral("button_settings"));
    QTest::mouseClick(settings_button, Qt::LeftButton);
    QVERIFY(settings->isVisible());
    QTest::mouseClick(settings_button, Qt::LeftButton);
    QVERIFY(!settings->isVisible());
    QTest::mouseClick(settings_button, Qt::LeftButton);
    // A press at x = 560 in the top bar, away from the settings button, must close the open
    // drop-down.
    QTest::mouseClick(window->findChild<QWidget *>(QStringLiteral("top")), Qt::LeftButton, {},
                      QPoint(560, 5));
    QVERIFY(!settings->isVisible());
}

QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
