/*
 * Exercises ky_config in five areas: the API base URL it starts with, how merge_api_urls folds a
 * list into the known list and the newline-separated api_urls setting, reading that setting back
 * on a later run, the debug lines it logs, and how init_data fills fields from a JSON object.
 * init() clears the shared settings before every test function and every data row, so each starts
 * from an empty store. The built-in URL comes from a build-time macro.
 */
#include "storage/app_settings.h"
#include "storage/ky_config.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

namespace {

// Returns the raw api_urls value, which the tests compare byte for byte with newline-terminated
// lists.
QByteArray stored_urls()
{
    return app_settings()->value(QStringLiteral("api_urls")).toByteArray();
}

} // namespace

class tst_ky_config : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void first_start_defaults();
    void merge_data();
    void merge();
    void stored_list_read_back();
    void diagnostic_lines();
    void fill_data();
    void fill();

private:
    std::unique_ptr<test_env> env;
};

void tst_ky_config::initTestCase()
{
    env = std::make_unique<test_env>();
    QVERIFY(env->is_valid());
}

void tst_ky_config::init()
{
    app_settings()->clear();
}

void tst_ky_config::first_start_defaults()
{
    ky_config config;
    // A fresh config uses the built-in URL, but its list stays empty until something is merged or
    // loaded. notice and ios_max start at -1, while fill shows init_data setting ios_max to 0.
    QCOMPARE(config.api_url(), QStringLiteral(TERVAN_TEST_API_BASE_URL));
    QVERIFY(config.api_url().endsWith(QLatin1Char('/')));
    QVERIFY(config.api_url_list().isEmpty());
    QCOMPARE(config.notice, -1);
    QCOMPARE(config.ios_max, -1);
    QCOMPARE(config.is_open_share_send, true);
    // Missing keys read as 0 and false, so the empty store holds no core id and no auto login.
    QCOMPARE(app_settings()->value(QStringLiteral("clash_pid")).toULongLong(), 0ULL);
    QCOMPARE(app_settings()->value(QStringLiteral("auto_login")).toBool(), false);
}

void tst_ky_config::merge_data()
{
    QTest::addColumn<QByteArray>("stored_before");
    QTest::addColumn<QStringList>("before"); // merged into a fresh list first
    QTest::addColumn<QStringList>("incoming");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("in_use");
    QTest::addColumn<QByteArray>("stored_after");

    // In every row the URL in use is the last entry of the resulting list. In two_into_one, the
    // store holds d and the reply brings a then b; each new URL goes in front, giving b, a, d,
    // stored as b\na\nd\n. In repeat_in_one_reply, a URL repeated within one reply is kept twice.
    // In empty_on_fresh_store, the list falls back to the built-in URL but nothing is stored.
    const QString builtin = QStringLiteral(TERVAN_TEST_API_BASE_URL);
    QTest::newRow("empty_on_fresh_store") << QByteArray() << QStringList() << QStringList()
                                          << QStringList { builtin } << builtin << QByteArray();
    QTest::newRow("two_into_one") << QByteArray("d\n") << QStringList() << QStringList { "a", "b" }
                                  << QStringList { "b", "a", "d" } << "d" << QByteArray("b\na\nd\n");
    QTest::newRow("all_known_stores_nothing")
        << QByteArray("d\nx\n") << QStringList() << QStringList { "x", "d" } << QStringList { "d", "x" }
        << "x" << QByteArray("d\nx\n");
    QTest::newRow("new_in_front_of_builtin") << QByteArray() << QStringList() << QStringList { "http://h/" }
                                             << QStringList { "http://h/", builtin } << builtin
                                             << QByteArray("http://h/\n") + builtin.toUtf8() + "\n";
    QTest::newRow("second_merge_keeps_in_use")
        << QByteArray() << QStringList { "a" } << QStringList { "b", "a" }
        << QStringList { "b", "a", builtin } << builtin << QByteArray("b\na\n") + builtin.toUtf8() + "\n";
    QTest::newRow("repeat_in_one_reply") << QByteArray("d\n") << QStringList() << QStringList { "a", "a" }
                                         << QStringList { "a", "a", "d" } << "d" << QByteArray("a\na\nd\n");
}

void tst_ky_config::merge()
{
    QFETCH(QByteArray, stored_before);
    QFETCH(QStringList, before);
    QFETCH(QStringList, incoming);
    QFETCH(QStringList, after);
    QFETCH(QString, in_use);
    QFETCH(QByteArray, stored_after);

    // An empty stored_before means the key stays absent, rather than holding an empty value.
    if (!stored_before.isEmpty())
        app_settings()->setValue(QStringLiteral("api_urls"), stored_before);
    ky_config config;
    // Only second_merge_keeps_in_use has a before list. In the other rows the extra merge is
    // skipped, so they run exactly one merge.
    if (!before.isEmpty())
        config.merge_api_urls(before);
    config.merge_api_urls(incoming);

    QCOMPARE(config.api_url_list(), after);
    QCOMPARE(config.api_url(), in_use);
    // An empty stored_after means the key must be absent. This is how empty_on_fresh_store shows
    // that falling back to the built-in URL writes nothing.
    if (stored_after.isEmpty())
        QVERIFY(!app_settings()->contains(QStringLiteral("api_urls")));
    else
        QCOMPARE(stored_urls(), stored_after);
}

void tst_ky_config::stored_list_read_back()
{
    {
        ky_config first_run;
        first_run.merge_api_urls({ QStringLiteral("http://learnt.example/") });
    }
    ky_config next_run;
    next_run.load_url_from_local();
    QCOMPARE(
        next_run.api_url_list(),
        (QStringList { QStringLiteral("http://learnt.example/"), QStringLiteral(TERVAN_TEST_API_BASE_URL) }));
    QCOMPARE(next_run.api_url(), QStringLiteral(TERVAN_TEST_API_BASE_URL));

    // Blank lines around the single URL are expected to be dropped. Loading replaces the list with
    // the stored lines, so the built-in URL does not appear when it is not stored.
    app_settings()->setValue(QStringLiteral("api_urls"), QByteArray("\n\nhttp://only/\n\n"));
    next_run.load_url_from_local();
    QCOMPARE(next_run.api_url_list(), QStringList { QStringLiteral("http://only/") });
}

void tst_ky_config::diagnostic_lines()
{
    app_settings()->setValue(QStringLiteral("api_urls"), QByteArray("d\n"));
    ky_config config;
    // A registered message that never appears fails the test, so these lines pin the exact text
    // logged while merging. The saved list b\na\nd\n shows the two new URLs placed in front of the
    // stored one.
    QTest::ignoreMessage(QtDebugMsg, "load_url_from_local urls: d\n");
    QTest::ignoreMessage(QtDebugMsg, "ky_config::save_url_2_local enter");
    QTest::ignoreMessage(QtDebugMsg, "ky_config::save_url_2_local urls: b\na\nd\n");
    config.merge_api_urls({ QStringLiteral("a"), QStringLiteral("b") });
}

void tst_ky_config::fill_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("website");
    QTest::addColumn<int>("notice");
    QTest::addColumn<bool>("share_send");
    QTest::addColumn<QString>("ad_link");
    QTest::addColumn<int>("android_min");
    QTest::addColumn<QString>("pc_qq_chat");

    // no_data_resets shows that fields previously set to old come back empty, so every fill
    // overwrites. wrong_types shows that each field whose JSON type does not match gets its reset
    // value, and that a non-list api entry is not merged. fraction_is_zero shows 2.5 and 1e20 both
    // read as 0.
    QTest::newRow("full") << QByteArray(R"({"website":"http://w/","notice":3,"is_open_share_send":true,
        "ad":{"img":"i","link":"l"},"version":{"android":{"min":5},"pc_qq_chat":"http://q/"}})")
                          << "http://w/" << 3 << true << "l" << 5 << "http://q/";
    QTest::newRow("no_data_resets") << QByteArray("{}") << "" << 0 << false << "" << 0 << "";
    QTest::newRow("wrong_types") << QByteArray(R"({"website":7,"notice":"3","is_open_share_send":"yes",
        "ad":"x","version":{"android":[1]},"api":"http://not-a-list/"})")
                                 << "" << 0 << false << "" << 0 << "";
    QTest::newRow("fraction_is_zero") << QByteArray(R"({"notice":2.5,"version":{"android":{"min":1e20}}})")
                                      << "" << 0 << false << "" << 0 << "";
}

void tst_ky_config::fill()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, website);
    QFETCH(int, notice);
    QFETCH(bool, share_send);
    QFETCH(QString, ad_link);
    QFETCH(int, android_min);
    QFETCH(QString, pc_qq_chat);

    ky_config config;
    // These are pre-set to old, so an empty result proves init_data overwrote them.
    config.website = QStringLiteral("old");
    config.ad_link = QStringLiteral("old");
    config.init_data(QJsonDocument::fromJson(data).object());
    QCOMPARE(config.website, website);
    QCOMPARE(config.notice, notice);
    QCOMPARE(config.is_open_share_send, share_send);
    QCOMPARE(config.ad_link, ad_link);
    QCOMPARE(config.android_min, android_min);
    // No row's data carries ios_max, yet it is expected to be 0 after every fill, not the -1 it
    // starts with.
    QCOMPARE(config.ios_max, 0);
    QCOMPARE(config.pc_qq_chat, pc_qq_chat);
    // Every fill merges the "api" list, which loads the built-in one on a fresh store.
    QCOMPARE(config.api_url(), QStringLiteral(TERVAN_TEST_API_BASE_URL));
}

QTEST_GUILESS_MAIN(tst_ky_config)
#include "tst_ky_config.moc"
