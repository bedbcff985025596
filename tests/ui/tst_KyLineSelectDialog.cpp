/*
 * Runs the line selection dialog against an `http_fake` server and the sandbox line set.
 * `initTestCase` starts the server and points the API base URL and both subscription links at it,
 * with both subscription paths answering 404 by default. `open` then sets the user level, reloads
 * the sandbox lines and sets the current line before building the dialog, because the dialog picks
 * its tab and country from that line when it opens. The helpers read state back from the
 * `country_list_widget` and `line_list_widget` item widgets, and `cleanup` drops the dialog and
 * restores the 404 reply after each test.
 */
#include "api/ky.h"
#include "api/vpn_service.h"
#include "connect_fixture.h"
#include "connect_test_support.h"
#include "core/line_latency.h"
#include "model/app_data.h"
#include "support/http_fake.h"
#include "support/test_env.h"
#include "ui/KyLineSelectCountryItem.h"
#include "ui/KyLineSelectDialog.h"
#include "ui/KyLineSelectItem.h"
#include "ui/latency_display.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// The line selection dialog over the sandbox service's lines: where it opens, tabs and countries,
// choosing a line, the level check, lines that left the subscription, and the re-fetch on opening.
//
// Sandbox lines (id country class): 101 香港 1, 102 香港 3, 201 日本 2, 202 日本 4, 301 新加坡 3,
// 302 新加坡 2, 401 台湾 4, 501 美国 1, 502 美国 4, 601 德国 3.

class tst_KyLineSelectDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void first_opening_lands_on_current_line_data();
    void first_opening_lands_on_current_line();
    void switching_tabs_selects_first_country();
    void choosing_a_line_makes_it_current();
    void level_too_low_is_refused();
    void clicking_chosen_row_does_nothing();
    void line_gone_since_fill_cannot_be_chosen();
    void tab_without_lines_shows_nothing();
    void refetch_on_opening_refills_and_keeps_place();
    void long_list_rows_follow_the_scroll();
    void country_icons_data();
    void country_icons();
    void line_row_note_colour_data();
    void line_row_note_colour();

private:
    test_env root;
    // The fake HTTP server that answers API and subscription requests; `requests` records what
    // reached it.
    http_fake service;
    // Owned here and reset in `cleanup`, which is why `WA_DeleteOnClose` is turned off after each
    // construction.
    std::unique_ptr<KyLineSelectDialog> dialog;

    void open(int vip_level, int cur_node_id);
    template<typename T> T *child(const char *name) const
    {
        // Looks a child up by object name and returns null when none matches.
        return dialog->findChild<T *>(QLatin1String(name));
    }
    QString shown_country() const;
    QList<int> shown_lines() const;
    int chosen_line() const;
    void click_line(int node_id);
};

void tst_KyLineSelectDialog::initTestCase()
{
    // The server must be running before its `base_url` is handed to the config and the
    // subscription links.
    QVERIFY(service.start());
    app_data::instance().config.set_default_api_urls({ service.base_url() });
    app_data::instance().user.sub_link.ssr = service.base_url() + QStringLiteral("sub/ssr");
    app_data::instance().user.sub_link.clashr = service.base_url() + QStringLiteral("sub/clash");
    // The re-fetch on opening finds nothing new unless a test serves a subscription.
    service.set_reply("/sub/ssr", 404, QByteArray());
    service.set_reply("/sub/clash", 404, QByteArray());
}

void tst_KyLineSelectDialog::init()
{
    // Each test sees only the requests it caused itself.
    service.requests.clear();
}

void tst_KyLineSelectDialog::cleanup()
{
    dialog.reset();
    // Restores the 404 reply, since the re-fetch test serves a shortened subscription that would
    // otherwise replace the lines in later tests.
    service.set_reply("/sub/ssr", 404, QByteArray());
}

void tst_KyLineSelectDialog::open(int vip_level, int cur_node_id)
{
    set_connect_user(vip_level, 86400000, 1 << 30);
    // Reloads the sandbox lines on every opening, which undoes the removals that earlier tests
    // made directly on `lines`.
    load_sandbox_lines();
    // Set before construction, because the dialog chooses its tab, country and chosen row from the
    // current line as it opens.
    app_data::instance().lines.set_cur_line_id(cur_node_id);
    dialog = std::make_unique<KyLineSelectDialog>();
    // Frameless and see-through at its rounded corners, without the message box's help hint.
    QCOMPARE(dialog->windowFlags(), Qt::Dialog | Qt::FramelessWindowHint);
    QVERIFY(dialog->testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    // Turned off so that a close cannot delete an object the unique_ptr still owns.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
}

QString tst_KyLineSelectDialog::shown_country() const
{
    auto *list = child<QListWidget>("country_list_widget");
    // Returns an empty string when no country is current or its widget is not a country row, as
    // with an empty tab.
    auto *row = qobject_cast<KyLineSelectCountryItem *>(list->itemWidget(list->currentItem()));
    return row ? row->country() : QString();
}

QList<int> tst_KyLineSelectDialog::shown_lines() const
{
    auto *list = child<QListWidget>("line_list_widget");
    QList<int> ids;
    for (int i = 0; i < list->count(); ++i)
        ids << qobject_cast<KyLineSelectItem *>(list->itemWidget(list->item(i)))->node_id();
    return ids;
}

// Returns -1 when no row is marked, -2 when more than one is, and otherwise the single marked
// row's node id.
int tst_KyLineSelectDialog::chosen_line() const
{
    auto *list = child<QListWidget>("line_list_widget");
    int chosen = -1;
    for (int i = 0; i < list->count(); ++i) {
        auto *row = qobject_cast<KyLineSelectItem *>(list->itemWidget(list->item(i)));
        if (row->is_chosen()) {
            if (chosen != -1)
                return -2; // more than one row marked
            chosen = row->node_id();
        }
    }
    return chosen;
}

void tst_KyLineSelectDialog::click_line(int node_id)
{
    auto *list = child<QListWidget>("line_list_widget");
    // `indexOf` returns -1 for a line that has no row in the current list, which fails the check
    // below.
    const int row = shown_lines().indexOf(node_id);
    QVERIFY2(row >= 0, "line not shown");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// Class 4 lines sit on the senior tab (2) and classes 1 to 3 on the normal tab (1). So 302 (class
// 2) opens the normal tab on 新加坡 with 301 and 302, and 401 opens the senior tab on 台湾. Both -1 and
// 999 fall back to the normal tab's first country, 香港, with no row marked and an empty panel.
void tst_KyLineSelectDialog::first_opening_lands_on_current_line_data()
{
    QTest::addColumn<int>("cur_node_id");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QList<int>>("lines");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QString>("panel");

    QTest::newRow("senior_line") << 401 << 2 << QStringLiteral("台湾") << QList<int> { 401 } << 401
                                 << QStringLiteral("台湾 台北01");
    QTest::newRow("normal_line_second_country")
        << 302 << 1 << QStringLiteral("新加坡") << QList<int> { 301, 302 } << 302
        << QStringLiteral("新加坡 02");
    QTest::newRow("unknown_country") << 601 << 1 << QStringLiteral("德国") << QList<int> { 601 } << 601
                                     << QStringLiteral("德国 法兰克福01");
    QTest::newRow("no_current_line") << -1 << 1 << QStringLiteral("香港") << QList<int> { 101, 102 } << -1
                                     << QString();
    QTest::newRow("current_id_not_in_list")
        << 999 << 1 << QStringLiteral("香港") << QList<int> { 101, 102 } << -1 << QString();
}

void tst_KyLineSelectDialog::first_opening_lands_on_current_line()
{
    QFETCH(int, cur_node_id);
    QFETCH(int, tab);
    // Level 4 makes every line choosable, so only `cur_node_id` decides where the dialog lands.
    open(4, cur_node_id);

    QCOMPARE(dialog->current_tab(), tab);
    // Exactly one tab button is checked, and it matches `current_tab`.
    QCOMPARE(child<QPushButton>("tab_senior")->isChecked(), tab == 2);
    QCOMPARE(child<QPushButton>("tab_normal")->isChecked(), tab == 1);
    QTEST(shown_country(), "country");
    QTEST(shown_lines(), "lines");
    QTEST(chosen_line(), "chosen");
    QTEST(child<QLabel>("cur_line_text")->text(), "panel");
}

void tst_KyLineSelectDialog::switching_tabs_selects_first_country()
{
    open(4, 302);
    QCOMPARE(shown_country(), QStringLiteral("新加坡"));

    QTest::mouseClick(child<QPushButton>("tab_senior"), Qt::LeftButton);
    QCOMPARE(dialog->current_tab(), 2);
    QCOMPARE(shown_country(), QStringLiteral("日本"));
    QCOMPARE(shown_lines(), QList<int> { 202 });
    QCOMPARE(chosen_line(), -1);

    // Going back opens the normal tab on its first country, 香港, not on 新加坡 where the current line
    // is.
    QTest::mouseClick(child<QPushButton>("tab_normal"), Qt::LeftButton);
    QCOMPARE(dialog->current_tab(), 1);
    QCOMPARE(shown_country(), QStringLiteral("香港"));
    QCOMPARE(shown_lines(), (QList<int> { 101, 102 }));

    // The normal tab's countries run 香港, 日本, 新加坡, 美国, 德国, so row 3 is 美国, whose only line on this
    // tab is 501.
    child<QListWidget>("country_list_widget")->setCurrentRow(3);
    QCOMPARE(shown_country(), QStringLiteral("美国"));
    QCOMPARE(shown_lines(), QList<int> { 501 });
}

void tst_KyLineSelectDialog::choosing_a_line_makes_it_current()
{
    // Level 3 is enough for 102, which is class 3.
    open(3, 101);
    QSignalSpy changed(&app_data::instance().lines, &router_line::cur_line_updated);
    click_line(102);

    QCOMPARE(app_data::instance().lines.cur_line_id(), 102);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(chosen_line(), 102);
    QCOMPARE(child<QLabel>("cur_line_text")->text(), QStringLiteral("香港 高速02"));
    // The subscription's 52 ms, or the figure measured since the dialog opened (its lines' loopback
    // ports refuse, so a measurement may already read "超时").
    QCOMPARE(child<QLabel>("cur_line_delay")->text(),
             latency_display::text(line_latency::instance()->result(102), 52));
    QCOMPARE(child<QLabel>("cur_line_person_num")->text(), QStringLiteral("36人"));

    // Back to the first one: the mark moves again.
    click_line(101);
    QCOMPARE(app_data::instance().lines.cur_line_id(), 101);
    QCOMPARE(chosen_line(), 101);
}

void tst_KyLineSelectDialog::level_too_low_is_refused()
{
    open(3, 102);
    QTest::mouseClick(child<QPushButton>("tab_senior"), Qt::LeftButton);
    QSignalSpy changed(&app_data::instance().lines, &router_line::cur_line_updated);

    bool cancel_shown = true;
    modal_answerer answerer([this, &cancel_shown](QWidget *box) {
        // `click_button` returns whether the box had that button; the refusal box must not offer
        // 取消.
        cancel_shown = click_button(box, QStringLiteral("取消"));
        // The re-fetched subscription may arrive while the box is open: the clicked row goes away.
        dialog->refresh_tabs();
        QVERIFY(click_button(box, QStringLiteral("确定")));
    });
    click_line(202);

    // `seen` records the class name of the box that came up, and `texts` the text it showed.
    QCOMPARE(answerer.seen, QStringLiteral("KyMsgBox"));
    QVERIFY(answerer.texts.contains(QStringLiteral("vip等级不足！")));
    QVERIFY(!cancel_shown);
    QCOMPARE(app_data::instance().lines.cur_line_id(), 102);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(chosen_line(), -1);
    QCOMPARE(child<QLabel>("cur_line_text")->text(), QStringLiteral("香港 高速02"));
}

void tst_KyLineSelectDialog::clicking_chosen_row_does_nothing()
{
    open(4, 102);
    QSignalSpy changed(&app_data::instance().lines, &router_line::cur_line_updated);
    modal_answerer answerer([](QWidget *window) { window->close(); }, 300);
    click_line(102);
    QTest::qWait(400); // the answerer's whole window: no box may come
    QCOMPARE(answerer.seen, QString());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(chosen_line(), 102);
}

void tst_KyLineSelectDialog::line_gone_since_fill_cannot_be_chosen()
{
    open(4, 101);
    router_line::line_list &lines = app_data::instance().lines.lines;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i)->node_id == 102)
            lines.removeAt(i--);
    }
    QSignalSpy changed(&app_data::instance().lines, &router_line::cur_line_updated);
    click_line(102);
    // Clicking the stale row neither emits nor changes the current line.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(app_data::instance().lines.cur_line_id(), 101);
    QCOMPARE(chosen_line(), 101);
}

void tst_KyLineSelectDialog::tab_without_lines_shows_nothing()
{
    open(4, 101);
    router_line::line_list &lines = app_data::instance().lines.lines;
    for (int i = 0; i < lines.size(); ++i) {
        // Removing every class 4 line leaves the senior tab with no lines.
        if (lines.at(i)->node_class > 3)
            lines.removeAt(i--);
    }
    // Makes the dialog rebuild its tabs from the changed model before the senior tab is opened.
    dialog->refresh_tabs();
    QTest::mouseClick(child<QPushButton>("tab_senior"), Qt::LeftButton);
    QCOMPARE(child<QListWidget>("country_list_widget")->count(), 0);
    QCOMPARE(dialog->current_country(), QString());
    // The normal tab's lines do not stay behind.
    QCOMPARE(child<QListWidget>("line_list_widget")->count(), 0);
}

void tst_KyLineSelectDialog::refetch_on_opening_refills_and_keeps_place()
{
    // The new subscription drops line 401 and keeps the other senior lines.
    QByteArray text = "REMARKS=x\nSTATUS=y\n";
    // Three lines are kept: 202 and 502 on the senior tab and 101 on the normal one; 401 is
    // dropped.
    const QList<int> kept = { 202, 502, 101 };
    const QByteArray full
        = QByteArray::fromBase64(subscription_text::ssr(QStringLiteral("pw"), QStringLiteral("ok")));
    for (const QByteArray &link : full.split('\n')) {
        const std::shared_ptr<ssr_profile> line = router_line::parse_link_body(
            QString::fromUtf8(QByteArray::fromBase64(link.mid(6), QByteArray::Base64UrlEncoding)));
        if (kept.contains(line->node_id))
            text += link + '\n';
    }
    // Only matching links are copied into the served text, and the whole reply is base64 encoded
    // again.
    service.set_reply("/sub/ssr", 200, text.toBase64());
    // Opening on 401 lands on 台湾 before the re-fetched subscription arrives.
    open(4, 401);
    QCOMPARE(shown_country(), QStringLiteral("台湾"));
    // A late answer to an earlier dialog's fetch may also arrive; only the new lines count.
    QTRY_COMPARE_WITH_TIMEOUT(app_data::instance().lines.lines.size(), kept.size(), 5000);
    QVERIFY(std::any_of(service.requests.cbegin(), service.requests.cend(),
                        [](const http_fake_request &r) { return r.path == "/sub/ssr"; }));

    // Still the senior tab; 台湾 is gone, so its first country is selected.
    QTRY_COMPARE_WITH_TIMEOUT(shown_country(), QStringLiteral("日本"), 5000);
    QCOMPARE(dialog->current_tab(), 2);
    // On the refilled senior tab, 日本 comes first and holds only 202; 502 sits under 美国.
    QCOMPARE(shown_lines(), QList<int> { 202 });
}

void tst_KyLineSelectDialog::long_list_rows_follow_the_scroll()
{
    // More lines in one country than the list shows: the rows are built as they come into view.
    // A subscription an earlier dialog asked for must not replace these lines halfway.
    QTRY_VERIFY_WITH_TIMEOUT(ky::requests_in_flight() == 0, 10000);
    set_connect_user(4, 86400000, 1 << 30);
    constexpr int count = 60;
    QByteArray text = "REMARKS=x\nSTATUS=y\n";
    for (int i = 0; i < count; ++i) {
        text += subscription_text::ssr_link(QStringLiteral("127.0.0.1"), 9, QStringLiteral("origin"),
                                            QStringLiteral("aes-256-cfb"), QStringLiteral("plain"),
                                            QStringLiteral("pw"), QStringLiteral("香港 高速%1").arg(i),
                                            QStringLiteral("g"), 1000 + i, 50, 1, i, QString(), QString())
            + '\n';
    }
    // Feeds the subscription text straight to the model, bypassing HTTP.
    app_data::instance().lines.ssr_link_webapi_reply(text);
    QCOMPARE(app_data::instance().lines.lines.size(), count);
    // 1055 is row 55, which is not in view when the list first shows, so the first check expects
    // no built row to carry a mark.
    app_data::instance().lines.set_cur_line_id(1055);
    dialog = std::make_unique<KyLineSelectDialog>();
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto *list = child<QListWidget>("line_list_widget");
    QCOMPARE(list->count(), count);

    // Every row in view shows its line; the built rows carry one chosen mark, on `chosen`.
    const auto check_view = [list](int chosen) {
        const QRect view = list->viewport()->rect();
        QList<int> marked;
        for (int i = 0; i < list->count(); ++i) {
            auto *row = qobject_cast<KyLineSelectItem *>(list->itemWidget(list->item(i)));
            if (list->visualItemRect(list->item(i)).intersects(view) && (!row || row->node_id() != 1000 + i))
                return false;
            if (row && row->is_chosen())
                marked << row->node_id();
        }
        return marked == QList<int> { chosen } || (chosen < 0 && marked.isEmpty());
    };
    QVERIFY(check_view(-1));
    list->scrollToItem(list->item(55));
    QVERIFY(check_view(1055));

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(53)).center());
    QCOMPARE(app_data::instance().lines.cur_line_id(), 1053);
    QVERIFY(check_view(1053));

    // Changed elsewhere (the tray) to a row not built yet: that row, once shown, is the one marked.
    app_data::instance().lines.set_cur_line_id(1020);
    // Row 20 holds 1020; scrolling it into view builds that row with the mark, and scrolling on to
    // the bottom must not move it.
    list->scrollToItem(list->item(20));
    QVERIFY(check_view(1020));
    list->scrollToBottom();
    QVERIFY(check_view(1020));
}

// 德国 and an empty name both fall back to the same unknown-country icon path.
void tst_KyLineSelectDialog::country_icons_data()
{
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("icon");

    QTest::newRow("hongkong") << QStringLiteral("香港")
                              << QStringLiteral(":/resources/ic_country_hongkong.png");
    QTest::newRow("japan") << QStringLiteral("日本") << QStringLiteral(":/resources/ic_country_japan.png");
    QTest::newRow("singapore") << QStringLiteral("新加坡")
                               << QStringLiteral(":/resources/ic_country_singapore.png");
    QTest::newRow("taiwan") << QStringLiteral("台湾") << QStringLiteral(":/resources/ic_country_taiwan.png");
    QTest::newRow("usa") << QStringLiteral("美国") << QStringLiteral(":/resources/ic_country_usa.png");
    QTest::newRow("other") << QStringLiteral("德国") << QStringLiteral(":/resources/ic_country_unkonwn.png");
    QTest::newRow("empty") << QString() << QStringLiteral(":/resources/ic_country_unkonwn.png");
}

void tst_KyLineSelectDialog::country_icons()
{
    QFETCH(QString, country);
    QFETCH(QString, icon);
    QCOMPARE(KyLineSelectCountryItem::icon_path(country), icon);
    // The path must load as a pixmap, which confirms the resource exists.
    QVERIFY(!QPixmap(icon).isNull());

    KyLineSelectCountryItem row;
    row.set_country(country);
    QCOMPARE(row.findChild<QLabel *>(QStringLiteral("text"))->text(), country);
    // Deprecated by value since 5.15, so the pointer form is out of reach here.
    const QPixmap shown = row.findChild<QLabel *>(QStringLiteral("icon"))->pixmap(Qt::ReturnByValue);
    QVERIFY(!shown.isNull());
    // Images are compared, so the label must show exactly the file's pixels.
    QCOMPARE(shown.toImage(), QPixmap(icon).toImage());
}

// A single colour value becomes `color:<value>;`. An empty value, or one that brings extra rules
// after a semicolon, leaves the sheet empty.
void tst_KyLineSelectDialog::line_row_note_colour_data()
{
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("sheet");

    QTest::newRow("hex") << QStringLiteral("#FF6A00") << QStringLiteral("color:#FF6A00;");
    QTest::newRow("name") << QStringLiteral("red") << QStringLiteral("color:red;");
    QTest::newRow("rgb") << QStringLiteral("rgb(1, 2, 3)") << QStringLiteral("color:rgb(1, 2, 3);");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("extra_rules_refused") << QStringLiteral("red; background: url(/etc/passwd)") << QString();
}

void tst_KyLineSelectDialog::line_row_note_colour()
{
    QFETCH(QString, colour);
    auto line = std::make_shared<ssr_profile>();
    line->node_id = 7;
    line->line_name = QStringLiteral("日本 东京01");
    line->line_person_num = 54;
    line->rtts = 78;
    line->node_remark = QStringLiteral("低延迟");
    line->node_remark_color = colour;
    KyLineSelectItem row;
    // `set_line` fills the labels from the line: 54 people reads "54", and an RTT of 78 reads
    // "78ms".
    row.set_line(line);
    QCOMPARE(row.node_id(), 7);
    QCOMPARE(row.findChild<QLabel *>(QStringLiteral("name_text"))->text(), line->line_name);
    QCOMPARE(row.findChild<QLabel *>(QStringLiteral("person_num_text"))->text(), QStringLiteral("54"));
    QCOMPARE(row.findChild<QLabel *>(QStringLiteral("delay_text"))->text(), QStringLiteral("78ms"));
    auto *note = row.findChild<QLabel *>(QStringLiteral("describe"));
    QCOMPARE(note->text(), QStringLiteral("低延迟"));
    QTEST(note->styleSheet(), "sheet");
}

QTEST_MAIN(tst_KyLineSelectDialog)
#include "tst_KyLineSelectDialog.moc"
