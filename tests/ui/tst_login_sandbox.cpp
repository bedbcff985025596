// The login page and the account dialogs against the real sandbox service over loopback: codes are
// read from the service's outbox, message boxes are answered by the test.
#include "api/account_service.h"
#include "base/program_log.h"
#include "box_answerer.h"
#include "model/app_data.h"
#include "support/output_capture.h"
#include "support/sandbox_processes.h"
#include "support/test_env.h"
#include "ui/KyEmailRegisterDialog.h"
#include "ui/KyForgetPwdDialog.h"
#include "ui/KyLoginFragment.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// Shared bound for every wait on the service or on a signal.
constexpr int wait_ms = 15000;

// qFatal ends the whole run, so a renamed child shows up at once instead of as a null dereference.
template<typename T> T *part(QWidget *window, const char *name)
{
    auto *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no %s in %s", name, window->metaObject()->className());
    return found;
}

// Clears first so an earlier test's text is not kept; keyClicks sends real key events, so the
// field's own input handling runs.
void type_into(QWidget *window, const char *field, const QString &text)
{
    QLineEdit *edit = part<QLineEdit>(window, field);
    edit->clear();
    QTest::keyClicks(edit, text);
}

void click(QWidget *window, const char *button)
{
    QTest::mouseClick(part<QAbstractButton>(window, button), Qt::LeftButton);
}

} // namespace

// Slots run in declaration order and depend on each other: reset_password_then_log_in uses the
// account register_then_log_in creates, and no_secret_in_any_output checks the secrets gathered by
// all the slots before it.
class tst_login_sandbox : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void phone_login_with_code_from_outbox();
    void email_login_with_seeded_account();
    void wrong_password_keeps_account();
    void register_then_log_in();
    void reset_password_then_log_in();
    void no_secret_in_any_output();

private:
    // Returns the newest code the service sent; a non-empty code is added to secrets.
    QString latest_code(const QString &kind, const QString &to, int type);
    // Logs in by e-mail through the page; returns the boxes the attempt raised.
    QStringList email_login(const QString &email, const QString &password);
    template<class Dialog>
    bool fill_account_dialog(const QString &email, int code_type, const QString &password,
                             const QString &done);
    // Clicks the button and returns the message boxes that came up for it, answered.
    QStringList answered_boxes(QWidget *window, const char *button);

    // Created in initTestCase.
    std::unique_ptr<test_env> env;
    QTemporaryDir work;
    sandbox_service_process service;
    // Both captures are created before the page, so output from the page's construction on is
    // caught.
    std::unique_ptr<debug_stream_capture> debug_stream;
    QString base_url;
    std::unique_ptr<stdout_capture> captured;
    std::unique_ptr<KyLoginFragment> page;
    QStringList secrets; // every password and code typed in this run
};

// The service is started before its URL is set as the API default, and the URLs are then loaded
// into the config.
void tst_login_sandbox::initTestCase()
{
    env = std::make_unique<test_env>();
    QVERIFY(env->is_valid() && work.isValid());
    QVERIFY2(QFile::exists(sandbox_service_process::program()), "the sandbox service must be built first");
    QVERIFY2(service.start(), service.output().constData());
    base_url = service.base() + QLatin1Char('/');
    app_data::instance().config.set_default_api_urls({ base_url });
    app_data::instance().config.load_url_from_local();

    take_pending_log();
    debug_stream = std::make_unique<debug_stream_capture>();
    captured = std::make_unique<stdout_capture>(work.filePath(QStringLiteral("stdout.txt")));
    QVERIFY(captured->is_active());
    page = std::make_unique<KyLoginFragment>();
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
}

// The page goes first, then the captures.
void tst_login_sandbox::cleanupTestCase()
{
    page.reset();
    captured.reset();
    debug_stream.reset();
}

QString tst_login_sandbox::latest_code(const QString &kind, const QString &to, int type)
{
    const QString code = service.latest_code(kind, to, type);
    if (!code.isEmpty())
        secrets << code;
    return code;
}

// The page's phone and code fields take the e-mail and password once it is switched to e-mail
// mode. The answerer is made before the click so it catches the boxes the click raises.
QStringList tst_login_sandbox::email_login(const QString &email, const QString &password)
{
    secrets << password;
    click(page.get(), "button_to_email");
    type_into(page.get(), "input_phone_text", email);
    type_into(page.get(), "input_code_text", password);
    QSignalSpy logined(account_service::instance(), &account_service::user_login_finished);
    box_answerer answer;
    click(page.get(), "button_login");
    if (!logined.wait(wait_ms))
        return { QStringLiteral("no answer") };
    // The page hears the answer before the spy does, so a failure's box has been answered by now.
    return answer.texts();
}

// Runs one account dialog through the service: asks for a code, reads it from the outbox, submits
// the form and expects the service's message and the dialog gone. Returns whether all went so.
template<class Dialog>
bool tst_login_sandbox::fill_account_dialog(const QString &email, int code_type, const QString &password,
                                            const QString &done)
{
    // QVERIFY needs a void function, so this helper reports each failed step by returning false at
    // the first mismatch.
    Dialog dialog;
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return false;
    type_into(&dialog, "email_text", email);
    // Exactly one box, with the sent message, must answer the code request.
    if (answered_boxes(&dialog, "button_getcode") != QStringList { QStringLiteral("提示: 验证码已发送") })
        return false;
    const QString code = latest_code(QStringLiteral("email"), email, code_type);
    if (code.size() != 6)
        return false;
    type_into(&dialog, "code_text", code);
    type_into(&dialog, "pwd_new_text", password);
    type_into(&dialog, "pwd_new_sure_text", password);
    // Succeeds only when the single box is the expected message and the dialog has closed.
    return answered_boxes(&dialog, "button_sure") == QStringList { done } && !dialog.isVisible();
}

// Polls every 10 ms until a box appears or wait_ms passes; returns what was seen, which may be
// empty.
QStringList tst_login_sandbox::answered_boxes(QWidget *window, const char *button)
{
    box_answerer answer;
    click(window, button);
    QDeadlineTimer deadline(wait_ms);
    // Bounded: the service answers at once over loopback.
    while (answer.seen.isEmpty() && !deadline.hasExpired())
        QTest::qWait(10);
    return answer.texts();
}

void tst_login_sandbox::phone_login_with_code_from_outbox()
{
    const QString phone = QStringLiteral("13800000000");
    KyLoginFragment *login = page.get();
    QSignalSpy finished(login, &KyLoginFragment::loginfinished);
    type_into(login, "input_phone_text", phone);
    {
        // Scoped so this answerer is gone before the login click, which gets its own at 542.
        box_answerer answer;
        click(login, "button_getcode");
        QTRY_COMPARE_WITH_TIMEOUT(answer.texts(), QStringList { QStringLiteral("提示: 验证码已发送") },
                                  wait_ms);
    }
    // The countdown runs; its first tick comes a second after the send.
    QTRY_VERIFY_WITH_TIMEOUT(part<QPushButton>(login, "button_getcode")->text().startsWith("剩余"), 3000);
    // The button stays disabled while the countdown runs.
    QVERIFY(!part<QPushButton>(login, "button_getcode")->isEnabled());

    // Reads the SMS code the service sent to this phone.
    const QString code = latest_code(QStringLiteral("sms"), phone, 1);
    QCOMPARE(code.size(), 6);
    type_into(login, "input_code_text", code);
    box_answerer answer;
    click(login, "button_login");
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, wait_ms);
    // A successful login raises no box; the failure message shows any that came up.
    QVERIFY2(answer.seen.isEmpty(), qPrintable(answer.texts().join(QLatin1Char('\n'))));
    QCOMPARE(app_data::instance().user.phone, phone);
    // The login button's text is restored after the request.
    QCOMPARE(part<QPushButton>(login, "button_login")->text(), QStringLiteral("登录"));
}

void tst_login_sandbox::email_login_with_seeded_account()
{
    QSignalSpy finished(page.get(), &KyLoginFragment::loginfinished);
    // An empty list means no box came up.
    QCOMPARE(email_login(QStringLiteral("demo@tervan.test"), QStringLiteral("tervan123")), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, wait_ms);
    QCOMPARE(app_data::instance().user.email, QStringLiteral("demo@tervan.test"));
}

void tst_login_sandbox::wrong_password_keeps_account()
{
    QSignalSpy finished(page.get(), &KyLoginFragment::loginfinished);
    QCOMPARE(email_login(QStringLiteral("demo@tervan.test"), QStringLiteral("not-the-password")),
             QStringList { QStringLiteral("登录失败: 密码错误") });
    // After a refused password the page keeps the e-mail, clears the password field and re-enables
    // the button.
    QCOMPARE(part<QLineEdit>(page.get(), "input_phone_text")->text(), QStringLiteral("demo@tervan.test"));
    QCOMPARE(part<QLineEdit>(page.get(), "input_code_text")->text(), QString());
    QVERIFY(part<QPushButton>(page.get(), "button_login")->isEnabled());
    QCOMPARE(finished.count(), 0);
}

void tst_login_sandbox::register_then_log_in()
{
    const QString email = QStringLiteral("fresh.user-1@tervan.test");
    const QString password = QStringLiteral("Fresh-pass-1");
    secrets << password;
    QSignalSpy finished(page.get(), &KyLoginFragment::loginfinished);
    // Creates the account that reset_password_then_log_in later changes.
    QVERIFY(fill_account_dialog<KyEmailRegisterDialog>(email, 1, password, QStringLiteral("提示: 注册成功")));
    // Registering logs the user in: the page hears of the user's data.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, wait_ms);

    QCOMPARE(email_login(email, password), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, wait_ms);
    QCOMPARE(app_data::instance().user.email, email);
}

void tst_login_sandbox::reset_password_then_log_in()
{
    const QString email = QStringLiteral("fresh.user-1@tervan.test");
    const QString old_password = QStringLiteral("Fresh-pass-1");
    const QString new_password = QStringLiteral("Newer-pass-2");
    secrets << new_password;
    QVERIFY(
        fill_account_dialog<KyForgetPwdDialog>(email, 3, new_password, QStringLiteral("提示: 密码重置成功")));

    QSignalSpy finished(page.get(), &KyLoginFragment::loginfinished);
    // The old password is now refused.
    QCOMPARE(email_login(email, old_password), QStringList { QStringLiteral("登录失败: 密码错误") });
    QCOMPARE(email_login(email, new_password), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, wait_ms);
}

void tst_login_sandbox::no_secret_in_any_output()
{
    // The earlier slots, run in order, add more than six entries.
    QVERIFY(secrets.size() >= 6);
    // stop() ends the standard-output capture and returns what it held.
    const QString out = QString::fromUtf8(captured->stop());
    const QString debug = debug_stream->text();
    const QString log = take_pending_log();
    // The run did print: the checks below look at real output.
    QVERIFY(!out.isEmpty() && !debug.isEmpty());
    // Each secret is looked for in all three outputs, and the first one found fails the test.
    for (const QString &secret : qAsConst(secrets)) {
        QVERIFY2(!out.contains(secret), qPrintable(QStringLiteral("standard output holds a secret")));
        QVERIFY2(!debug.contains(secret), qPrintable(QStringLiteral("debug stream holds a secret")));
        QVERIFY2(!log.contains(secret), qPrintable(QStringLiteral("program log holds a secret")));
    }
}

QTEST_MAIN(tst_login_sandbox)
#include "tst_login_sandbox.moc"
