/*
 * Drives the login page widget through its phone and e-mail modes against an http_fake server
 * whose base URL is installed as the default API URL before each test. init() starts a fresh
 * server, clears both remembered accounts in the shared login_cookie, and builds and shows a new
 * page; cleanup() destroys the page before the server. Tests find widgets by object name, type or
 * set text, click, and then check the widgets, the cookie held by app_data, the message boxes
 * collected by box_answerer, and the requests the server recorded. The countdown test calls the
 * page's SMS handler directly and ticks code_countdown by hand instead of waiting on its timer.
 */
#include "api/account_service.h"
#include "box_answerer.h"
#include "model/app_data.h"
#include "support/http_fake.h"
#include "support/test_env.h"
#include "ui/KyLoginFragment.h"
#include "ui/code_countdown.h"
#include "ui/url_opener.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <memory>

namespace {

// The paths the page posts to; tests use them both to set canned replies and to count recorded
// requests.
const QByteArray phone_login_path = "/app/phoneLogin";
const QByteArray email_login_path = "/auth/login";
const QByteArray sms_path = "/sendSms";

// The cookie belongs to the app_data singleton, so it outlives every page and test; init() clears
// the two remembered accounts but leaves the auto-login flag as the last test set it.
login_cookie &session()
{
    return app_data::instance().cookie;
}

} // namespace

// The login page on its own, against a recording stand-in for the service.
class tst_KyLoginFragment : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form();
    void modes_data();
    void modes();
    void switching_modes_refills_last_account();
    void typing_data();
    void typing();
    void submit_refusals_data();
    void submit_refusals();
    void failed_login_data();
    void failed_login();
    void sms_request_data();
    void sms_request();
    void countdown();
    void loginfinished_on_every_user_data();
    void auto_login_follows_the_button();
    void web_site_goes_through_url_opener();

private:
    // Looks up a descendant of the page by type and object name on every call and aborts the whole
    // run with qFatal instead of returning null, so a renamed widget stops the run with its name
    // rather than a null dereference.
    template<typename T> T *part(const char *name) const
    {
        auto *found = page->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no %s on the page", name);
        return found;
    }
    // Each accessor searches by name anew, so after a mode switch it returns whatever widget then
    // carries that name.
    QLineEdit *account() const { return part<QLineEdit>("input_phone_text"); }
    QLineEdit *secret() const { return part<QLineEdit>("input_code_text"); }
    QPushButton *login_button() const { return part<QPushButton>("button_login"); }
    QPushButton *code_button() const { return part<QPushButton>("button_getcode"); }
    // The page starts in phone mode, so rows that need e-mail mode call this first.
    void to_email() const { part<QPushButton>("button_to_email")->click(); }
    // Counts recorded requests whose path equals the argument exactly; e.g. one sendSms and one
    // phoneLogin request give 1 for sms_path.
    int requests_to(const QByteArray &path) const;

    // Members are destroyed in reverse order, page first, matching the order cleanup() uses.
    std::unique_ptr<test_env> env;
    std::unique_ptr<http_fake> service;
    std::unique_ptr<KyLoginFragment> page;
};

void tst_KyLoginFragment::initTestCase()
{
    // One environment serves the whole run; only the server and the page are rebuilt per test.
    env = std::make_unique<test_env>();
    QVERIFY(env->is_valid());
}

void tst_KyLoginFragment::init()
{
    // A new server per test keeps recorded requests and canned replies from one test out of the
    // next.
    service = std::make_unique<http_fake>();
    QVERIFY(service->start());
    // The addresses are configured before the page is constructed, so the page is built with the
    // server's base URL already in place.
    app_data::instance().config.set_default_api_urls({ service->base_url() });
    app_data::instance().config.load_url_from_local();
    // The refill and refusal tests rely on both remembered accounts starting empty.
    session()._phone_acc.clear();
    session()._email_acc.clear();
    page = std::make_unique<KyLoginFragment>();
    page->show();
    // Waiting for exposure makes isVisible() checks and synthetic clicks meaningful on a mapped
    // window.
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
}

void tst_KyLoginFragment::cleanup()
{
    // The page goes first so it is gone before the server it may still have requests out to.
    page.reset();
    service.reset();
}

int tst_KyLoginFragment::requests_to(const QByteArray &path) const
{
    int count = 0;
    for (const http_fake_request &request : qAsConst(service->requests))
        count += request.path == path;
    return count;
}

void tst_KyLoginFragment::form()
{
    QCOMPARE(page->size(), QSize(656, 448));
    QCOMPARE(login_button()->size(), QSize(375, 48));
    // whatsThis holds the style class name each button is expected to carry, compared alongside
    // its visible text.
    const struct {
        const char *name;
        const char *text;
        const char *style;
    } buttons[] = {
        { "button_login", "登录", "blue_375x48" },
        { "button_getcode", "发送验证码", "grayStyle01" },
        { "button_register", "免费注册", "underLine01" },
        { "button_go_link", "访问官网", "underLine01" },
        { "button_forget_password", "忘记密码", "underLine01" },
    };
    for (const auto &each : buttons) {
        QCOMPARE(part<QPushButton>(each.name)->text(), QString::fromUtf8(each.text));
        QCOMPARE(part<QPushButton>(each.name)->whatsThis(), QLatin1String(each.style));
    }
    QCOMPARE(part<QRadioButton>("radio_auto_login")->text(), QStringLiteral("自动登录"));
    QCOMPARE(account()->whatsThis(), QStringLiteral("line_edit_01"));
    QCOMPARE(secret()->whatsThis(), QStringLiteral("line_edit_01"));
    // The logo label must actually hold an image, not just exist.
    QVERIFY(!part<QLabel>("orhuo")->pixmap(Qt::ReturnByValue).isNull());
    // These containers only have to exist under the given name, of any QWidget type; QVERIFY2
    // reports which name was missing.
    for (const char *name :
         { "line_top", "title", "switch_phone_email", "input_group", "input_phone", "input_code" })
        QVERIFY2(page->findChild<QWidget *>(QLatin1String(name)), name);
}

void tst_KyLoginFragment::modes_data()
{
    QTest::addColumn<bool>("email");
    QTest::addColumn<QStringList>("texts"); // title, both prefixes, both placeholders
    QTest::addColumn<int>("echo");
    QTest::addColumn<bool>("getcode_shown");
    // Phone mode: normal echo, code button shown, forget-password hidden, a validator on the
    // secret field; e-mail mode is the reverse in each respect and echoes the password as dots.
    QTest::newRow("phone") << false
                           << QStringList { "手机登录", "手机号：", "验证码：", "请输入手机号码",
                                            "六位验证码" }
                           << int(QLineEdit::Normal) << true;
    QTest::newRow("email") << true << QStringList { "邮箱登录", "邮箱：", "密码：", "请输入邮箱", "密码" }
                           << int(QLineEdit::Password) << false;
}

void tst_KyLoginFragment::modes()
{
    QFETCH(bool, email);
    QFETCH(QStringList, texts);
    QFETCH(int, echo);
    QFETCH(bool, getcode_shown);
    if (email)
        to_email();
    const QStringList shown { part<QLabel>("title")->text(), part<QLabel>("input_phone_prefix")->text(),
                              part<QLabel>("input_code_prefix")->text(), account()->placeholderText(),
                              secret()->placeholderText() };
    QCOMPARE(shown, texts);
    QCOMPARE(int(secret()->echoMode()), echo);
    QCOMPARE(code_button()->isVisible(), getcode_shown);
    QCOMPARE(part<QPushButton>("button_forget_password")->isVisible(), !getcode_shown);
    // Without a validator in e-mail mode, any password text is kept, as the password_anything
    // typing row shows.
    QCOMPARE(secret()->validator() == nullptr, email);
}

void tst_KyLoginFragment::switching_modes_refills_last_account()
{
    // The last phone number submitted comes back after a trip to e-mail mode; the code does not.
    service->set_reply(phone_login_path, 200, R"({"code":0,"msg":"验证码错误"})");
    // A failed phone login stores the submitted number in _phone_acc; the later texts typed at
    // 182–183 are never submitted, so switching back to phone mode restores 13912345678, not
    // 13900000000, and each switch empties the secret.
    account()->setText(QStringLiteral("13912345678"));
    secret()->setText(QStringLiteral("123456"));
    {
        // Scoped so the answerer for the error box is gone before the rest of the test.
        box_answerer answer;
        login_button()->click();
        QTRY_COMPARE(answer.seen.size(), 1);
    }
    // The button coming back enabled marks the end of the request.
    QTRY_VERIFY(login_button()->isEnabled());
    account()->setText(QStringLiteral("13900000000"));
    secret()->setText(QStringLiteral("654321"));

    // The remembered address is set directly, and to_email() shows it in place of whatever the
    // account field held.
    session()._email_acc = QStringLiteral("last@tervan.test");
    to_email();
    QCOMPARE(account()->text(), QStringLiteral("last@tervan.test"));
    QCOMPARE(secret()->text(), QString());
    secret()->setText(QStringLiteral("typed"));
    part<QPushButton>("button_to_phone")->click();
    QCOMPARE(account()->text(), QStringLiteral("13912345678"));
    QCOMPARE(secret()->text(), QString());
}

void tst_KyLoginFragment::typing_data()
{
    QTest::addColumn<bool>("email");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<bool>("acceptable");
    const QString acc = QStringLiteral("account");
    const QString sec = QStringLiteral("secret");
    QTest::newRow("phone_ok") << false << acc << "13800000000"
                              << "13800000000" << true;
    QTest::newRow("phone_second_digit_2") << false << acc << "12345"
                                          << "1345" << false;
    QTest::newRow("phone_first_digit_not_1") << false << acc << "2"
                                             << "" << false;
    QTest::newRow("phone_twelfth_digit") << false << acc << "138000000001"
                                         << "13800000000" << true;
    QTest::newRow("phone_letters") << false << acc << "13a8b"
                                   << "138" << false;
    QTest::newRow("phone_ten_digits") << false << acc << "1380000000"
                                      << "1380000000" << false;
    QTest::newRow("code_six") << false << sec << "123456"
                              << "123456" << true;
    QTest::newRow("code_seventh_digit") << false << sec << "1234567"
                                        << "123456" << true;
    QTest::newRow("code_letters") << false << sec << "12ab"
                                  << "12" << false;
    QTest::newRow("email_dots_and_hyphens") << true << acc << "first.last-name@mail.example-host.cn"
                                            << "first.last-name@mail.example-host.cn" << true;
    QTest::newRow("email_without_dot_after_at") << true << acc << "user@host"
                                                << "user@host" << false;
    QTest::newRow("email_space") << true << acc << "a b@c.cn"
                                 << "ab@c.cn" << true;
    QTest::newRow("email_second_at") << true << acc << "a@b@c.cn"
                                     << "a@bc.cn" << true;
    QTest::newRow("password_anything") << true << sec << "p@ss w0rd!"
                                       << "p@ss w0rd!" << true;
}

void tst_KyLoginFragment::typing()
{
    QFETCH(bool, email);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(bool, acceptable);
    if (email)
        to_email();
    QLineEdit *edit = field == QLatin1String("account") ? account() : secret();
    // Cleared first so only the keys typed below decide the text.
    edit->clear();
    // keyClicks offers each character separately, so each one passes through the validator, unlike
    // setText.
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), kept);
    QCOMPARE(edit->hasAcceptableInput(), acceptable);
}

// Rows the page refuses before sending; the box text is the error prefix followed by the refusal,
// e.g. a ten-digit number fails the phone check and "user@host" fails the address format.
void tst_KyLoginFragment::submit_refusals_data()
{
    QTest::addColumn<bool>("email");
    QTest::addColumn<QString>("account_text");
    QTest::addColumn<QString>("secret_text");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("phone_empty") << false << ""
                                 << "123456"
                                 << "手机号码不正确！";
    QTest::newRow("phone_ten_digits") << false << "1380000000"
                                      << "123456"
                                      << "手机号码不正确！";
    QTest::newRow("code_five_digits") << false << "13800000000"
                                      << "12345"
                                      << "验证码不正确！";
    QTest::newRow("code_empty") << false << "13800000000"
                                << ""
                                << "验证码不正确！";
    QTest::newRow("email_no_dot_after_at") << true << "user@host"
                                           << "secret"
                                           << "邮箱格式不正确！";
    QTest::newRow("email_empty_password") << true << "user@host.cn"
                                          << ""
                                          << "密码不能为空！";
}

void tst_KyLoginFragment::submit_refusals()
{
    QFETCH(bool, email);
    QFETCH(QString, account_text);
    QFETCH(QString, secret_text);
    QFETCH(QString, refusal);
    if (email)
        to_email();
    // QLineEdit::setText does not run the validator, which lets rows place texts that typing could
    // not produce.
    account()->setText(account_text);
    secret()->setText(secret_text);
    box_answerer answer;
    // The answer is compared right after the click with no waiting, so the refusal box must come
    // up during the click itself.
    QTest::mouseClick(login_button(), Qt::LeftButton);
    QCOMPARE(answer.texts(), QStringList { QStringLiteral("错误: ") + refusal });
    // Nothing went out, and the fields keep what the user typed.
    QCOMPARE(account()->text(), account_text);
    QCOMPARE(secret()->text(), secret_text);
    QCOMPARE(login_button()->text(), QStringLiteral("登录"));
    QVERIFY(login_button()->isEnabled());
    // A refusal stores no account and sends nothing.
    QVERIFY(session()._phone_acc.isEmpty() && session()._email_acc.isEmpty());
    QVERIFY(service->requests.isEmpty());
}

void tst_KyLoginFragment::failed_login_data()
{
    QTest::addColumn<bool>("email");
    QTest::addColumn<QString>("account_text");
    QTest::addColumn<QString>("secret_text");
    QTest::addColumn<QByteArray>("path");
    // Each row pairs a mode with the endpoint its login request must reach.
    QTest::newRow("phone") << false << "13800000000"
                           << "123456" << phone_login_path;
    QTest::newRow("email") << true << "user@tervan.test"
                           << "secret" << email_login_path;
}

void tst_KyLoginFragment::failed_login()
{
    QFETCH(bool, email);
    QFETCH(QString, account_text);
    QFETCH(QString, secret_text);
    QFETCH(QByteArray, path);
    if (email)
        to_email();
    // Code 0 marks failure; the page shows the reply's msg after its login-failed prefix.
    service->set_reply(path, 200, R"({"code":0,"msg":"密码或验证码错误"})");
    account()->setText(account_text);
    secret()->setText(secret_text);
    box_answerer answer;
    QTest::mouseClick(login_button(), Qt::LeftButton);

    // While the request is out the page waits, with the secret already gone.
    QCOMPARE(login_button()->text(), QStringLiteral("登录中..."));
    // Until the reply arrives every control is disabled, the secret is already cleared, and the
    // account is already remembered in the cookie.
    QVERIFY(!login_button()->isEnabled() && !account()->isEnabled() && !secret()->isEnabled());
    QCOMPARE(secret()->text(), QString());
    QCOMPARE(email ? session()._email_acc : session()._phone_acc, account_text);

    // The service's own message comes up; the account stays for the next try.
    QTRY_COMPARE(answer.texts(), QStringList { QStringLiteral("登录失败: 密码或验证码错误") });
    QCOMPARE(requests_to(path), 1);
    // The last body contains the percent-encoded secret, so the field was read before being
    // cleared.
    QVERIFY(service->requests.constLast().body.contains(QUrl::toPercentEncoding(secret_text)));
    QCOMPARE(login_button()->text(), QStringLiteral("登录"));
    QVERIFY(login_button()->isEnabled() && account()->isEnabled() && secret()->isEnabled());
    QCOMPARE(account()->text(), account_text);
    QCOMPARE(secret()->text(), QString());
}

void tst_KyLoginFragment::sms_request_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("button_text");
    QTest::addColumn<bool>("counting");
    // Code 1 means the SMS went out: the button keeps its sending text and stays disabled while
    // the countdown timer runs; code 0 restores the initial text and enables it again.
    QTest::newRow("sent") << QByteArray(R"({"code":1,"msg":"验证码已发送"})") << "提示: 验证码已发送"
                          << "发送中..." << true;
    QTest::newRow("refused") << QByteArray(R"({"code":0,"msg":"发送太频繁"})") << "提示: 发送太频繁"
                             << "发送验证码" << false;
}

void tst_KyLoginFragment::sms_request()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    QFETCH(QString, button_text);
    QFETCH(bool, counting);
    // The reply is set before any click, since the first valid click sends immediately.
    service->set_reply(sms_path, 200, reply);

    // Without a whole number nothing is sent.
    account()->setText(QStringLiteral("1380000"));
    {
        // A seven-digit number is refused locally with the phone error, and the button text does
        // not change.
        box_answerer answer;
        QTest::mouseClick(code_button(), Qt::LeftButton);
        QCOMPARE(answer.texts(), QStringList { QStringLiteral("错误: 手机号码不正确！") });
    }
    QCOMPARE(code_button()->text(), QStringLiteral("发送验证码"));

    // A full number flips the button to its sending text and disables it before the reply has
    // arrived.
    account()->setText(QStringLiteral("13800000000"));
    box_answerer answer;
    QTest::mouseClick(code_button(), Qt::LeftButton);
    QCOMPARE(code_button()->text(), QStringLiteral("发送中..."));
    QVERIFY(!code_button()->isEnabled());
    QTRY_COMPARE(answer.texts(), QStringList { shown });
    QCOMPARE(requests_to(sms_path), 1);
    // constFirst is the SMS request, because the refused click above recorded nothing.
    QVERIFY(service->requests.constFirst().body.contains("phone=13800000000"));
    QCOMPARE(code_button()->text(), button_text);
    QCOMPARE(code_button()->isEnabled(), !counting);
    // The one-second interval means one tick per second of the countdown.
    QTimer *timer = page->findChild<code_countdown *>()->timer();
    QCOMPARE(timer->isActive(), counting);
    QCOMPARE(timer->interval(), 1000);
}

// Each successful send starts the count at 60: ticks 1 to 59 show 59 down to 1 with the button
// disabled, tick 60 shows the resend text, enables it and stops the timer.
void tst_KyLoginFragment::countdown()
{
    auto *countdown = page->findChild<code_countdown *>();
    QVERIFY(countdown);
    box_answerer answer;
    page->on_sms_sent(true, QStringLiteral("验证码已发送"));
    // The timer is stopped right after it starts so only the manual ticks below advance the count.
    countdown->timer()->stop(); // the test gives the ticks

    for (int round = 0; round < 2; ++round) {
        for (int left = 59; left >= 1; --left) {
            countdown->tick();
            QCOMPARE(code_button()->text(), QStringLiteral("剩余%1秒").arg(left));
            QVERIFY(!code_button()->isEnabled());
        }
        countdown->tick();
        QCOMPARE(code_button()->text(), QStringLiteral("再次发送"));
        QVERIFY(code_button()->isEnabled());
        QVERIFY(!countdown->timer()->isActive());
        // A new successful send starts again from 59, even after a failed one in between.
        page->on_sms_sent(false, QStringLiteral("发送太频繁"));
        QCOMPARE(code_button()->text(), QStringLiteral("发送验证码"));
        QVERIFY(code_button()->isEnabled());
        page->on_sms_sent(true, QStringLiteral("验证码已发送"));
        QVERIFY(countdown->timer()->isActive());
        countdown->timer()->stop();
    }
    // A send in the middle of a countdown restarts it as well.
    for (int i = 0; i < 10; ++i)
        countdown->tick();
    // Ten ticks after a restart leave 60 − 10 = 50; a new success then makes the next tick show 59
    // again.
    QCOMPARE(code_button()->text(), QStringLiteral("剩余50秒"));
    page->on_sms_sent(true, QStringLiteral("验证码已发送"));
    countdown->tick();
    QCOMPARE(code_button()->text(), QStringLiteral("剩余59秒"));
    // Six calls to on_sms_sent were made (one, two per round, one more), successful or not, and
    // each brings up one box.
    QCOMPARE(answer.seen.size(), 6);
}

// The page emits loginfinished once per user_data_updated, whether the flag is false or true,
// giving 2.
void tst_KyLoginFragment::loginfinished_on_every_user_data()
{
    QSignalSpy finished(page.get(), &KyLoginFragment::loginfinished);
    emit account_service::instance()->user_data_updated(false);
    emit account_service::instance()->user_data_updated(true);
    QCOMPARE(finished.count(), 2);
}

void tst_KyLoginFragment::auto_login_follows_the_button()
{
    auto *radio = part<QRadioButton>("radio_auto_login");
    // The flag is not reset between tests, so the starting state is recorded rather than assumed.
    QCOMPARE(radio->isChecked(), session().is_auto_login());
    const bool before = radio->isChecked();
    // On the round mark: a radio button takes clicks on its mark and text only.
    const QPoint mark(6, radio->height() / 2);
    QTest::mouseClick(radio, Qt::LeftButton, {}, mark);
    QCOMPARE(radio->isChecked(), !before);
    QCOMPARE(session().is_auto_login(), !before);
    QTest::mouseClick(radio, Qt::LeftButton, {}, mark);
    QCOMPARE(radio->isChecked(), before);
    QCOMPARE(session().is_auto_login(), before);

    // A new page shows what the session holds.
    session().set_auto_login(true);
    // A second page built while the first still exists reads the flag when it is constructed; the
    // flag is left true afterwards.
    KyLoginFragment again;
    QVERIFY(again.findChild<QRadioButton *>(QStringLiteral("radio_auto_login"))->isChecked());
}

void tst_KyLoginFragment::web_site_goes_through_url_opener()
{
    QList<QUrl> opened;
    // The launcher is replaced by one that records every URL and reports success, then reset to an
    // empty function after the clicks.
    url_opener::set_launcher([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    // The website is read at each click, so changing it between the clicks changes what is asked
    // for; only the https address is expected to reach the launcher, not the file address.
    app_data::instance().config.website = QStringLiteral("file:///bin/sh");
    QTest::mouseClick(part<QPushButton>("button_go_link"), Qt::LeftButton);
    app_data::instance().config.website = QStringLiteral("https://www.tervan.test/");
    QTest::mouseClick(part<QPushButton>("button_go_link"), Qt::LeftButton);
    url_opener::set_launcher({});
    QCOMPARE(opened, QList<QUrl> { QUrl(QStringLiteral("https://www.tervan.test/")) });
}

// QTEST_MAIN creates the application and runs the private slots; the moc include is needed because
// the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(tst_KyLoginFragment)
#include "tst_KyLoginFragment.moc"
