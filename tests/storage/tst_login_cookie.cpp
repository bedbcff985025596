/*
 * Tests login_cookie, which keeps the session's cookies, an auto-login flag, and the phone and
 * email accounts in the shared settings. save_cookie writes cookies under the Cookies key, and a
 * newly built login_cookie reads them back. The tests model a restart by letting one object go out
 * of scope and creating another. init() clears the settings before every function, and the margin
 * rows show that a cookie counts as expired an hour before its actual expiry.
 */
#include "storage/app_settings.h"
#include "storage/login_cookie.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

QNetworkCookie cookie_expiring_in(const QByteArray &name, qint64 seconds)
{
    // The value is named after the cookie, so tests can check whether a particular value survived
    // or was hidden.
    QNetworkCookie cookie(name, "value-of-" + name);
    cookie.setPath(QStringLiteral("/"));
    // A negative seconds gives an expiry already in the past.
    cookie.setExpirationDate(QDateTime::currentDateTime().addSecs(seconds));
    return cookie;
}

} // namespace

class tst_login_cookie : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void first_start_reads_defaults();
    void session_survives_restart();
    void auto_login_off_stores_nothing();
    void session_cookies_never_stored();
    void expiry_margin_data();
    void expiry_margin();
    void unreadable_stored_cookies_count_as_expired();
    void save_accounts_keeps_previous_when_empty();
    void set_auto_login_writes_only_changes();
    void notice_cookie_expired_wipes_and_signals();
    void summary_hides_values();
    void diagnostic_lines();

private:
    std::unique_ptr<test_env> env;
};

void tst_login_cookie::initTestCase()
{
    env = std::make_unique<test_env>();
    QVERIFY(env->is_valid());
}

void tst_login_cookie::init()
{
    app_settings()->clear();
}

void tst_login_cookie::first_start_reads_defaults()
{
    login_cookie session;
    // With nothing stored, there is no auto login and no account, and the session counts as
    // expired.
    QVERIFY(!session.is_auto_login());
    QVERIFY(session.email_account().isEmpty());
    QVERIFY(session.phone_account().isEmpty());
    QVERIFY(session.is_cookie_expired());
}

void tst_login_cookie::session_survives_restart()
{
    {
        login_cookie session;
        session.set_cookies({ cookie_expiring_in("uid", 7200), cookie_expiring_in("key", 86400) });
        session.save_cookie();
    }
    // sync() forces the save to disk, so a separate QSettings on the same file sees both cookies.
    app_settings()->sync();
    QSettings on_disk(app_settings()->fileName(), QSettings::IniFormat);
    QCOMPARE(QNetworkCookie::parseCookies(on_disk.value(QStringLiteral("Cookies")).toByteArray()).size(), 2);

    login_cookie restarted;
    QVERIFY(restarted.is_auto_login());
    QVERIFY(!restarted.is_cookie_expired());
    const QList<QNetworkCookie> cookies = restarted.cookies();
    QCOMPARE(cookies.size(), 2);
    // The round trip keeps the order given to set_cookies, with uid first.
    QCOMPARE(cookies.at(0).name(), QByteArray("uid"));
    QCOMPARE(cookies.at(1).value(), QByteArray("value-of-key"));
}

void tst_login_cookie::auto_login_off_stores_nothing()
{
    {
        login_cookie session;
        session.set_auto_login(false);
        session.set_cookies({ cookie_expiring_in("key", 86400) });
        session.save_cookie();
    }
    // With auto login off the cookies are not kept, and the off state is itself stored as false.
    QVERIFY(app_settings()->value(QStringLiteral("Cookies")).toByteArray().isEmpty());
    QCOMPARE(app_settings()->value(QStringLiteral("auto_login")).toBool(), false);
    login_cookie restarted;
    QVERIFY(restarted.is_cookie_expired());
}

void tst_login_cookie::session_cookies_never_stored()
{
    login_cookie session;
    // A cookie without an expiry date is a session cookie, so only the one with an expiry may
    // reach the store.
    QNetworkCookie session_only("tmp", "session-only-value");
    session.set_cookies({ session_only, cookie_expiring_in("key", 86400) });
    session.save_cookie();
    const QByteArray stored = app_settings()->value(QStringLiteral("Cookies")).toByteArray();
    QVERIFY(!stored.contains("session-only-value"));
    QVERIFY(stored.endsWith('\n'));
    QCOMPARE(QNetworkCookie::parseCookies(stored).size(), 1);
}

void tst_login_cookie::expiry_margin_data()
{
    QTest::addColumn<QList<qint64>>("seconds_ahead");
    QTest::addColumn<bool>("expired");
    // The margin is one hour: a cookie due in 59 minutes already counts as expired, while one due
    // in 61 minutes does not. With several cookies, any one inside the margin makes the session
    // expired, whatever its position.
    QTest::newRow("in_59_minutes") << QList<qint64> { 59 * 60 } << true;
    QTest::newRow("in_61_minutes") << QList<qint64> { 61 * 60 } << false;
    QTest::newRow("already_past") << QList<qint64> { -60 } << true;
    QTest::newRow("second_of_two_close") << QList<qint64> { 86400, 59 * 60 } << true;
    QTest::newRow("first_of_two_close") << QList<qint64> { 59 * 60, 86400 } << true;
    QTest::newRow("both_far") << QList<qint64> { 86400, 61 * 60 } << false;
}

void tst_login_cookie::expiry_margin()
{
    QFETCH(QList<qint64>, seconds_ahead);
    QFETCH(bool, expired);
    {
        login_cookie session;
        QList<QNetworkCookie> cookies;
        for (int i = 0; i < seconds_ahead.size(); ++i)
            cookies << cookie_expiring_in("c" + QByteArray::number(i), seconds_ahead.at(i));
        session.set_cookies(cookies);
        session.save_cookie();
    }
    login_cookie restarted;
    QCOMPARE(restarted.is_cookie_expired(), expired);
}

void tst_login_cookie::unreadable_stored_cookies_count_as_expired()
{
    app_settings()->setValue(QStringLiteral("auto_login"), true);
    // Auto login is forced on, so only the unreadable Cookies value can make the session count as
    // expired.
    app_settings()->setValue(QStringLiteral("Cookies"), QByteArray("\x01\x02garbage;;;\n=\n"));
    login_cookie session;
    QVERIFY(session.is_cookie_expired());
}

void tst_login_cookie::save_accounts_keeps_previous_when_empty()
{
    login_cookie session;
    session._phone_acc = QStringLiteral("13800000000");
    session._email_acc = QStringLiteral("a@example.com");
    // On the second save, an empty phone is expected to keep the stored phone, while a non-empty
    // email replaces the earlier email.
    session.save_accounts();
    session._phone_acc.clear();
    session._email_acc = QStringLiteral("b@example.com");
    session.save_accounts();

    login_cookie restarted;
    QCOMPARE(restarted.phone_account(), QStringLiteral("13800000000"));
    QCOMPARE(restarted.email_account(), QStringLiteral("b@example.com"));
}

void tst_login_cookie::set_auto_login_writes_only_changes()
{
    login_cookie session; // auto-login starts on, nothing stored yet
    session.set_auto_login(true);
    QVERIFY(!app_settings()->contains(QStringLiteral("auto_login")));
    session.set_auto_login(false);
    QCOMPARE(app_settings()->value(QStringLiteral("auto_login")).toBool(), false);
    QVERIFY(!session.is_auto_login());
}

void tst_login_cookie::notice_cookie_expired_wipes_and_signals()
{
    login_cookie session;
    session.set_cookies({ cookie_expiring_in("key", 86400) });
    session.save_cookie();
    QSignalSpy expired(&session, &login_cookie::session_expired);
    // notice_cookie_expired is expected to emit session_expired exactly once, empty the in-memory
    // cookies and store the empty list, so a restart finds neither cookies nor a live session.
    session.notice_cookie_expired();
    QCOMPARE(expired.count(), 1);
    QVERIFY(session.cookies().isEmpty());
    login_cookie restarted;
    QVERIFY(restarted.is_cookie_expired());
    QVERIFY(restarted.cookies().isEmpty());
}

void tst_login_cookie::summary_hides_values()
{
    const QString summary
        = cookie_summary({ QNetworkCookie("key", "top-secret"), QNetworkCookie("uid", "7") });
    QVERIFY(summary.contains(QStringLiteral("key")));
    QVERIFY(summary.contains(QStringLiteral("10")));
    QVERIFY(!summary.contains(QStringLiteral("top-secret")));
}

void tst_login_cookie::diagnostic_lines()
{
    login_cookie session;
    session.set_cookies({ cookie_expiring_in("key", 86400), QNetworkCookie("tmp", "session-only") });
    // 12 is the length of value-of-key. The tmp cookie has no expiry, so it is missing from the
    // saved line.
    QTest::ignoreMessage(QtDebugMsg, "login_cookie::save_cookie enter");
    QTest::ignoreMessage(QtDebugMsg, "login_cookie::save_cookie save cookies: key(12 bytes)");
    session.save_cookie();

    login_cookie restarted;
    QTest::ignoreMessage(QtDebugMsg, "login_cookie::load_cookie _is_auto_login: true");
    QTest::ignoreMessage(QtDebugMsg, "login_cookie::load_cookie        cookies: key(12 bytes)");
    restarted.load_cookie();
    QTest::ignoreMessage(QtDebugMsg, "login_cookie::notice_cookie_expired");
    QTest::ignoreMessage(QtDebugMsg, "login_cookie::save_cookie enter");
    // After notice_cookie_expired the saved list is empty, so nothing follows the colon.
    QTest::ignoreMessage(QtDebugMsg, "login_cookie::save_cookie save cookies: ");
    restarted.notice_cookie_expired();
}

QTEST_GUILESS_MAIN(tst_login_cookie)
#include "tst_login_cookie.moc"
