/*
 * Tests the tray's line-switch submenu against the shared app_data line list. Each test fills
 * router_line with profiles from make_line, sets the current line id, builds a KyLineSwitchMenu
 * and finds its actions by their text. The menu is not rebuilt between cases: the first test only
 * changes the current id and expects the existing menu to follow. The last test starts a sandbox
 * core through clash_manager and reads the core's selected proxy from its controller, before and
 * after a switch from the menu. All tests share the app_data singleton, so each replaces the lines
 * and the current id before building its menu.
 */
#include "connect_test_support.h"
#include "core/clash_manager.h"
#include "core/clash_types.h"
#include "core/controller_endpoint.h"
#include "model/app_data.h"
#include "sandbox_core_fixture.h"
#include "support/loopback_ports.h"
#include "support/test_env.h"
#include "ui/KyLineSwitchMenu.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

// The tray's "切换线路" submenu: which lines it offers, the level check, and the switch of a running
// sandbox core, read back from the core's controller.

namespace {

// Builds one line profile. remarks and line_name get the same text, and the tests find menu
// entries by that text; the server is loopback.
std::shared_ptr<ssr_profile> make_line(int id, const QString &name, const QString &country, int node_class)
{
    auto line = std::make_shared<ssr_profile>();
    line->node_id = id;
    line->remarks = line->line_name = name;
    line->country = country;
    line->node_class = node_class;
    line->server = QStringLiteral("127.0.0.1");
    line->port = QStringLiteral("1");
    return line;
}

// Returns the first action whose text equals name, or nullptr when the menu has no such entry.
QAction *entry(QMenu &menu, const QString &name)
{
    for (QAction *a : menu.actions()) {
        if (a->text() == name)
            return a;
    }
    return nullptr;
}

} // namespace

class tst_tray_line_switch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void offers_lines_of_current_class_and_country();
    void refuses_line_above_level();
    void switches_running_core();

private:
    QString selected_in_core(QNetworkAccessManager &access);
    test_env root;
    reserved_loopback_ports ports;
};

void tst_tray_line_switch::initTestCase()
{
    QVERIFY(root.is_valid());
}

void tst_tray_line_switch::offers_lines_of_current_class_and_country()
{
    router_line &lines = app_data::instance().lines;
    // Classes 1 to 3 are normal lines, 4 senior: as the line dialog's tabs.
    lines.lines = { make_line(1, "香港 01", "香港", 2), make_line(2, "香港 02", "香港", 4),
                    make_line(3, "日本 01", "日本", 2), make_line(4, "香港 03", "香港", 3),
                    make_line(5, "香港 04", "香港", 1) };
    // Adds 25 more Hong Kong class-2 lines, ids 100 to 124, named "香港 100" to "香港 124". Together
    // with ids 1, 4 and 5 this gives 28 lines of the current class and country, more than the menu
    // holds.
    for (int i = 0; i < 25; ++i)
        lines.lines << make_line(100 + i, QStringLiteral("香港 1%1").arg(i, 2, 10, QLatin1Char('0')), "香港",
                                 2);
    lines.set_cur_line_id(1);
    KyLineSwitchMenu menu;
    QCOMPARE(menu.title(), QStringLiteral("切换线路"));
    QCOMPARE(menu.actions().size(), KyLineSwitchMenu::max_lines);
    QVERIFY(entry(menu, "香港 01")->isChecked());
    QVERIFY(entry(menu, "香港 03") && !entry(menu, "香港 03")->isChecked());
    QVERIFY(entry(menu, "香港 04"));
    QVERIFY(!entry(menu, "香港 02")); // a senior line
    QVERIFY(!entry(menu, "日本 01")); // another country
    // "香港 100" is among the first entries of the class and country, so it is listed but not
    // checked.
    QVERIFY(!entry(menu, "香港 100")->isChecked());

    // A current line far down its class and country is still offered, in place of the 20th.
    lines.set_cur_line_id(124);
    // In list order the candidates are 香港 01, 03 and 04, then 香港 100 onward, so the 20th entry is
    // 香港 116. That entry gives way to the current 香港 124.
    QCOMPARE(menu.actions().size(), KyLineSwitchMenu::max_lines);
    QVERIFY(entry(menu, "香港 124")->isChecked());
    QVERIFY(entry(menu, "香港 01"));
    QVERIFY(!entry(menu, "香港 116"));

    // Id 2 is the only class-4 line, so its group holds just itself.
    lines.set_cur_line_id(2);
    QCOMPARE(menu.actions().size(), 1);
    QVERIFY(entry(menu, "香港 02")->isChecked());

    // The Japanese line is alone in its country.
    lines.set_cur_line_id(3);
    QCOMPARE(menu.actions().size(), 1);
    QVERIFY(entry(menu, "日本 01")->isChecked());

    // With no current line the menu is emptied and its own action disabled.
    lines.set_cur_line_id(-1);
    QVERIFY(menu.actions().isEmpty());
    QVERIFY(!menu.menuAction()->isEnabled());
}

void tst_tray_line_switch::refuses_line_above_level()
{
    router_line &lines = app_data::instance().lines;
    // A level-1 user on a class-1 line is offered the class-3 line of the same country.
    lines.lines = { make_line(1, "香港 01", "香港", 1), make_line(2, "香港 02", "香港", 3) };
    lines.set_cur_line_id(1);
    app_data::instance().user.vip_level = 1;
    KyLineSwitchMenu menu;
    QSignalSpy changed(&lines, &router_line::cur_line_updated);
    // Closes every message box that appears and records its texts, so the trigger below does not
    // block.
    modal_answerer answer([](QWidget *box) { box->close(); });
    entry(menu, "香港 02")->trigger();
    QVERIFY(answer.texts.contains(QStringLiteral("vip等级不足！")));
    QCOMPARE(lines.cur_line_id(), 1);
    // No cur_line_updated was emitted, so a refused choice leaves listeners untouched and the
    // check marks unchanged.
    QVERIFY(changed.isEmpty());
    QVERIFY(entry(menu, "香港 01")->isChecked());
    QVERIFY(!entry(menu, "香港 02")->isChecked());
}

// Asks the core's controller for the "Proxy" group and returns its "now" field. It returns an
// empty string if no answer comes within 5 s or the body has no such field. The unique_ptr deletes
// the reply on return.
QString tst_tray_line_switch::selected_in_core(QNetworkAccessManager &access)
{
    std::unique_ptr<QNetworkReply> reply(
        access.get(controller_endpoint::of_core().request("/proxies/Proxy")));
    QSignalSpy done(reply.get(), &QNetworkReply::finished);
    if (!done.wait(5000))
        return {};
    return QJsonDocument::fromJson(reply->readAll()).object().value("now").toString();
}

void tst_tray_line_switch::switches_running_core()
{
#ifndef Q_OS_LINUX
    QSKIP("the sandbox core is a Linux program");
#endif
    QTemporaryDir core_dir;
    // The sandbox core gets two proxies named like the two lines below, so the menu's line names
    // can be matched against the core's selection.
    QVERIFY(use_sandbox_core(core_dir.path(), ports, QStringLiteral("香港 01"), QStringLiteral("香港 02")));
    clash_manager *manager = clash_manager::instance();

    router_line &lines = app_data::instance().lines;
    lines.lines = { make_line(1, "香港 01", "香港", 2), make_line(2, "香港 02", "香港", 2) };
    lines.set_cur_line_id(1);
    app_data::instance().user.vip_level = 2;
    KyLineSwitchMenu menu;

    // Both spies attach before start_process so no early signal is missed.
    QSignalSpy states(manager, &clash_manager::proxy_state_updated);
    QSignalSpy selected(manager, &clash_manager::curr_proxy_updated);
    manager->start_process();
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().at(0).toInt() == PROXY_RUNNING, 10000);
    // The manager's own selection after the start is done, so only the menu can move the core now.
    QVERIFY(selected.wait(10000));
    QNetworkAccessManager access;
    // The controller request must go straight to loopback, not through any system proxy.
    access.setProxy(QNetworkProxy::NoProxy);
    // Retried, since selected_in_core returns empty until the controller answers.
    QTRY_COMPARE_WITH_TIMEOUT(selected_in_core(access), QStringLiteral("香港 01"), 10000);

    entry(menu, "香港 02")->trigger();
    QCOMPARE(lines.cur_line_id(), 2);
    QVERIFY(entry(menu, "香港 02")->isChecked());
    // The core follows the menu asynchronously, so the new selection is polled for up to 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(selected_in_core(access), QStringLiteral("香港 02"), 5000);

    manager->stop_process(false);
    // Waits up to 15 s for the stopped state, so the core process does not outlive the test.
    QTRY_VERIFY_WITH_TIMEOUT(states.last().at(0).toInt() == PROXY_STOPPED, 15000);
}

QTEST_MAIN(tst_tray_line_switch)
#include "tst_tray_line_switch.moc"
