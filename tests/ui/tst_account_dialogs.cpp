// The e-mail registration and password reset dialogs, against a recording stand-in for the service.
#include "api/account_service.h"
#include "box_answerer.h"
#include "model/app_data.h"
#include "support/http_fake.h"
#include "support/test_env.h"
#include "ui/KyEmailRegisterDialog.h"
#include "ui/KyForgetPwdDialog.h"
#include "ui/KyLoginFragment.h"
#include "ui/code_countdown.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// The path of the code-sending request. code_request sets the service's reply on it and then
// checks that the dialog's single request went to it, for both dialogs alike.
const QByteArray code_path = "/app/sendEmailCode";

// Any text other than "register" gives the password-reset dialog, so "reset" rows reach it only as
// the fallback. The dialog is returned as the base type so every test drives both dialogs with the
// same calls.
std::unique_ptr<KyBaseDialog> make_dialog(const QString &which)
{
    if (which == QLatin1String("register"))
        return std::make_unique<KyEmailRegisterDialog>();
    return std::make_unique<KyForgetPwdDialog>();
}

// Looks a child up by object name. A missing child stops the whole run with qFatal rather than
// failing one row, and the message names both the child and the dialog class.
template<typename T> T *part(QWidget *window, const char *name)
{
    auto *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no %s in %s", name, window->metaObject()->className());
    return found;
}

QLineEdit *field(QWidget *window, const char *name)
{
    return part<QLineEdit>(window, name);
}

// Adds one row per dialog, named after the given case, and fills only the "which" column, so the
// caller must have declared exactly that column.
void add_both(const char *name)
{
    QTest::addRow("register_%s", name) << QStringLiteral("register");
    QTest::addRow("reset_%s", name) << QStringLiteral("reset");
}

} // namespace

class tst_account_dialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form_data();
    void form();
    void submit_refusals_data();
    void submit_refusals();
    void submit_sends_data();
    void submit_sends();
    void code_request_data();
    void code_request();
    void only_the_visible_dialog_answers();
    void close_hides_and_keeps_fields_data();
    void close_hides_and_keeps_fields();
    void login_page_opens_and_keeps_dialogs();

private:
    std::unique_ptr<test_env> env;
    std::unique_ptr<http_fake> service;
};

// Built once for the whole run and kept until the test object goes away; every later function
// relies on it having been valid.
void tst_account_dialogs::initTestCase()
{
    env = std::make_unique<test_env>();
    QVERIFY(env->is_valid());
}

// Each test function and each data row gets a new server, so requests recorded in one row never
// show up in the next. The API base URL is pointed at the server's new address before any dialog
// can send.
void tst_account_dialogs::init()
{
    service = std::make_unique<http_fake>();
    QVERIFY(service->start());
    app_data::instance().config.set_default_api_urls({ service->base_url() });
    app_data::instance().config.load_url_from_local();
}

// Destroying the server here pairs with the new one made in init, so no server outlives its row.
void tst_account_dialogs::cleanup()
{
    service.reset();
}

void tst_account_dialogs::form_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("placeholders"); // e-mail, code, password, repeated password
    QTest::addColumn<int>("password_echo");
    // The registration row expects a taller dialog with masked password fields; the reset row
    // expects plain-text password fields and a repeated placeholder for both password fields.
    QTest::newRow("register") << "register" << QSize(398, 376) << "免费注册"
                              << QStringList { "请输入邮箱", "6位验证码", "请输入密码", "再次输入密码" }
                              << int(QLineEdit::Password);
    QTest::newRow("reset") << "reset" << QSize(398, 326) << "忘记密码"
                           << QStringList { "请输入邮箱", "6位验证码", "请输入新密码", "请输入新密码" }
                           << int(QLineEdit::Normal);
}

void tst_account_dialogs::form()
{
    QFETCH(QString, which);
    QFETCH(QSize, size);
    QFETCH(QString, title);
    QFETCH(QStringList, placeholders);
    QFETCH(int, password_echo);
    std::unique_ptr<KyBaseDialog> dialog = make_dialog(which);
    QCOMPARE(int(dialog->windowFlags()), 0x10803);
    QVERIFY(dialog->testAttribute(Qt::WA_TranslucentBackground));
    // The login page keeps the dialogs: closing must not delete them.
    QVERIFY(!dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(dialog->size(), size);
    QCOMPARE(part<QLabel>(dialog.get(), "title_text")->text(), title);
    const QStringList shown { field(dialog.get(), "email_text")->placeholderText(),
                              field(dialog.get(), "code_text")->placeholderText(),
                              field(dialog.get(), "pwd_new_text")->placeholderText(),
                              field(dialog.get(), "pwd_new_sure_text")->placeholderText() };
    QCOMPARE(shown, placeholders);
    QCOMPARE(int(field(dialog.get(), "pwd_new_text")->echoMode()), password_echo);
    QCOMPARE(int(field(dialog.get(), "pwd_new_sure_text")->echoMode()), password_echo);
    QCOMPARE(part<QPushButton>(dialog.get(), "button_sure")->whatsThis(), QStringLiteral("blue_150x36"));
    QCOMPARE(part<QPushButton>(dialog.get(), "button_getcode")->text(), QStringLiteral("发送验证码"));
    QCOMPARE(part<QPushButton>(dialog.get(), "button_getcode")->whatsThis(), QStringLiteral("grayStyle01"));
    QCOMPARE(field(dialog.get(), "email_text")->whatsThis(), QStringLiteral("line_edit_01"));
    // The invitation-code field exists only in the registration dialog. findChild is used directly
    // rather than part, because part would abort the run when the field is absent.
    QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("invite_code_text")) != nullptr,
             which == QLatin1String("register"));
}

void tst_account_dialogs::submit_refusals_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QStringList>("input"); // e-mail, code, password, repeated password
    QTest::addColumn<QString>("refusal");
    // Each case becomes two rows, one per dialog, so both are held to the same order of checks.
    // The rows fix that order: the address first, then whether the first password is empty, then
    // whether the two passwords match, then the code. For example, "repeat_empty" is refused as a
    // mismatch, not as an empty password, and "code_empty" is reached only with a good address and
    // matching passwords.
    const struct {
        const char *name;
        QStringList input;
        const char *refusal;
    } cases[] = {
        { "email_without_dot_after_at", { "user@host", "123456", "secret", "secret" }, "邮箱格式不正确！" },
        { "email_empty", { "", "123456", "secret", "secret" }, "邮箱格式不正确！" },
        // The address is checked before anything else, even with every other field empty.
        { "email_bad_all_empty", { "user@", "", "", "" }, "邮箱格式不正确！" },
        { "password_empty", { "user@host.cn", "123456", "", "" }, "密码不能为空" },
        { "passwords_differ_in_case", { "user@host.cn", "123456", "Secret", "secret" }, "两次密码不一致" },
        { "repeat_empty", { "user@host.cn", "123456", "secret", "" }, "两次密码不一致" },
        { "code_empty", { "user@host.cn", "", "secret", "secret" }, "验证码不能为空" },
    };
    for (const auto &each : cases) {
        for (const char *which : { "register", "reset" })
            QTest::addRow("%s_%s", which, each.name)
                << QString::fromLatin1(which) << each.input << QString::fromUtf8(each.refusal);
    }
}

void tst_account_dialogs::submit_refusals()
{
    QFETCH(QString, which);
    QFETCH(QStringList, input);
    QFETCH(QString, refusal);
    std::unique_ptr<KyBaseDialog> dialog = make_dialog(which);
    dialog->show();
    // The order of the names must match the order of the input column: e-mail, code, password,
    // repeated password.
    const char *names[] = { "email_text", "code_text", "pwd_new_text", "pwd_new_sure_text" };
    for (int i = 0; i < 4; ++i)
        field(dialog.get(), names[i])->setText(input.at(i));
    box_answerer answer;
    QTest::mouseClick(part<QPushButton>(dialog.get(), "button_sure"), Qt::LeftButton);
    // Exactly one box, with the error prefix, must appear. After it the fields must still hold
    // what was typed, the dialog must still be shown and the server must have no requests, so a
    // refused form never sends.
    QCOMPARE(answer.texts(), QStringList { QStringLiteral("错误: ") + refusal });
    for (int i = 0; i < 4; ++i)
        QCOMPARE(field(dialog.get(), names[i])->text(), input.at(i));
    QVERIFY(dialog->isVisible());
    QVERIFY(service->requests.isEmpty());
}

void tst_account_dialogs::submit_sends_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("expected_body");
    // The expected bodies list their fields in sorted key order, because the test sorts the sent
    // fields before comparing. The registration body carries an empty "code=" when there is no
    // invitation code; the reset body uses the key emailCode and adds type=3.
    QTest::newRow("register_without_invitation")
        << "register" << QByteArray("/auth/register")
        << QByteArray("code=&email=new%40host.cn&emailcode=654321&passwd=Pass-1&repasswd=Pass-1");
    QTest::newRow("reset")
        << "reset" << QByteArray("/app/emailReset")
        << QByteArray("email=new%40host.cn&emailCode=654321&password=Pass-1&repasswd=Pass-1&type=3");
}

void tst_account_dialogs::submit_sends()
{
    QFETCH(QString, which);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, expected_body);
    // The reply carries code 0 and a message. The test expects that message in a single hint box,
    // with the dialog left open, which means this reply counts as a refusal.
    service->set_reply(path, 200, R"({"code":0,"msg":"验证码错误"})");
    std::unique_ptr<KyBaseDialog> dialog = make_dialog(which);
    dialog->show();
    field(dialog.get(), "email_text")->setText(QStringLiteral("new@host.cn"));
    field(dialog.get(), "code_text")->setText(QStringLiteral("654321"));
    field(dialog.get(), "pwd_new_text")->setText(QStringLiteral("Pass-1"));
    field(dialog.get(), "pwd_new_sure_text")->setText(QStringLiteral("Pass-1"));
    box_answerer answer;
    QTest::mouseClick(part<QPushButton>(dialog.get(), "button_sure"), Qt::LeftButton);
    // The button stays usable while the request is out.
    QVERIFY(part<QPushButton>(dialog.get(), "button_sure")->isEnabled());
    // QTRY is needed because the reply reaches the dialog only through the event loop, after the
    // click has returned.
    QTRY_COMPARE(answer.texts(), QStringList { QStringLiteral("提示: 验证码错误") });
    QCOMPARE(service->requests.size(), 1);
    QCOMPARE(service->requests.first().path, path);
    // Splitting on '&' and sorting makes the check independent of the order in which the dialog
    // adds its fields; for example, "code=" sorts before "email=new%40host.cn".
    QList<QByteArray> fields = service->requests.first().body.split('&');
    std::sort(fields.begin(), fields.end());
    QCOMPARE(fields, expected_body.split('&'));
    // A refused registration or reset leaves the dialog open with what was typed.
    QVERIFY(dialog->isVisible());
    QCOMPARE(field(dialog.get(), "code_text")->text(), QStringLiteral("654321"));
}

void tst_account_dialogs::code_request_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("register") << "register" << QByteArray("type=1");
    QTest::newRow("reset") << "reset" << QByteArray("type=3");
}

void tst_account_dialogs::code_request()
{
    QFETCH(QString, which);
    QFETCH(QByteArray, type);
    // Here code 1 is the success reply, which should both show the message and start the
    // countdown.
    service->set_reply(code_path, 200, R"({"code":1,"msg":"验证码已发送"})");
    std::unique_ptr<KyBaseDialog> dialog = make_dialog(which);
    dialog->show();
    QPushButton *button = part<QPushButton>(dialog.get(), "button_getcode");
    {
        box_answerer answer;
        field(dialog.get(), "email_text")->setText(QStringLiteral("user@host"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(answer.texts(), QStringList { QStringLiteral("错误: 邮箱格式不正确！") });
        QCOMPARE(button->text(), QStringLiteral("发送验证码"));
    }
    box_answerer answer;
    field(dialog.get(), "email_text")->setText(QStringLiteral("user@host.cn"));
    QTest::mouseClick(button, Qt::LeftButton);
    // Between the click and the reply the button shows its sending label and is disabled, so
    // repeated clicks cannot send a second request.
    QCOMPARE(button->text(), QStringLiteral("发送中..."));
    QVERIFY(!button->isEnabled());
    QTRY_COMPARE(answer.texts(), QStringList { QStringLiteral("提示: 验证码已发送") });
    QCOMPARE(service->requests.size(), 1);
    QCOMPARE(service->requests.first().path, code_path);
    QVERIFY(service->requests.first().body.split('&').contains(type));
    // The timer is stopped and stepped by hand so the label can be checked without waiting a real
    // second: one tick after the start shows 59 seconds left.
    auto *countdown = dialog->findChild<code_countdown *>();
    QVERIFY(countdown->timer()->isActive());
    countdown->timer()->stop();
    countdown->tick();
    QCOMPARE(button->text(), QStringLiteral("剩余59秒"));
}

// Both dialogs listen to the same service signals, but only a shown dialog reacts. The hidden
// registration dialog here ignores every signal, including the code-sent signal that starts the
// reset dialog's countdown.
void tst_account_dialogs::only_the_visible_dialog_answers()
{
    KyEmailRegisterDialog registration;
    KyForgetPwdDialog reset;
    account_service *account = account_service::instance();
    box_answerer answer;

    // Neither on screen: nobody asked, nothing is shown.
    emit account->send_email_code_finished(true, QStringLiteral("验证码已发送"));
    emit account->email_reg_finished(true, QStringLiteral("注册成功"));
    QVERIFY(answer.seen.isEmpty());

    reset.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reset));
    emit account->send_email_code_finished(true, QStringLiteral("验证码已发送"));
    QCOMPARE(answer.texts(), QStringList { QStringLiteral("提示: 验证码已发送") });
    QVERIFY(reset.findChild<code_countdown *>()->timer()->isActive());
    QVERIFY(!registration.findChild<code_countdown *>()->timer()->isActive());

    field(&reset, "code_text")->setText(QStringLiteral("111111"));
    // The reset dialog also handles email_reg_finished. A failure adds one box, the second one
    // seen, and leaves the dialog open with its code field as typed.
    emit account->email_reg_finished(false, QStringLiteral("验证码错误"));
    QCOMPARE(answer.seen.size(), 2);
    QVERIFY(reset.isVisible());
    QCOMPARE(field(&reset, "code_text")->text(), QStringLiteral("111111"));

    // A failed code send gives the button its label back and enables it again. Its box is the
    // third one seen, which is why the success box after it is taken from index 3.
    emit account->send_email_code_finished(false, QStringLiteral("发送失败"));
    QCOMPARE(part<QPushButton>(&reset, "button_getcode")->text(), QStringLiteral("发送验证码"));
    QVERIFY(part<QPushButton>(&reset, "button_getcode")->isEnabled());

    emit account->email_reg_finished(true, QStringLiteral("密码重置成功"));
    QCOMPARE(answer.texts().mid(3), QStringList { QStringLiteral("提示: 密码重置成功") });
    // A successful result, unlike the failures before it, hides the dialog.
    QVERIFY(!reset.isVisible());
}

void tst_account_dialogs::close_hides_and_keeps_fields_data()
{
    QTest::addColumn<QString>("which");
    add_both("cross");
}

void tst_account_dialogs::close_hides_and_keeps_fields()
{
    QFETCH(QString, which);
    std::unique_ptr<KyBaseDialog> dialog = make_dialog(which);
    // QPointer becomes null if the dialog is deleted. Processing deferred deletes right after the
    // close shows that closing did not schedule deleteLater.
    QPointer<KyBaseDialog> watch = dialog.get();
    dialog->show();
    field(dialog.get(), "email_text")->setText(QStringLiteral("kept@host.cn"));
    QTest::mouseClick(part<QToolButton>(dialog.get(), "button_close"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(watch);
    // Showing the dialog again reuses the same object, which still holds the typed address.
    dialog->show();
    QCOMPARE(field(dialog.get(), "email_text")->text(), QStringLiteral("kept@host.cn"));
}

void tst_account_dialogs::login_page_opens_and_keeps_dialogs()
{
    KyLoginFragment page;
    page.show();
    const struct {
        const char *button;
        const char *dialog_class;
    } links[] = { { "button_register", "KyEmailRegisterDialog" },
                  { "button_forget_password", "KyForgetPwdDialog" } };
    part<QPushButton>(&page, "button_to_email")->click();
    for (const auto &link : links) {
        QList<QDialog *> opened;
        // Runs while the page's modal loop holds the dialog: note it, type, close it by its cross.
        auto close_when_shown = [&opened, &link] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->isVisible() && widget->inherits(link.dialog_class)) {
                    opened << qobject_cast<QDialog *>(widget);
                    QVERIFY(static_cast<QDialog *>(widget)->isModal());
                    QLineEdit *email = field(widget, "email_text");
                    if (email->text().isEmpty())
                        email->setText(QStringLiteral("typed@host.cn"));
                    QTest::mouseClick(part<QToolButton>(widget, "button_close"), Qt::LeftButton);
                    return;
                }
            }
        };
        // Each link is clicked twice. A polling timer started before the click fires inside the
        // modal loop that the click opens, closes the dialog so that the click returns, and is
        // destroyed at the end of the round. The text is set only when the field is empty, so
        // round two sees the text typed in round one.
        for (int round = 0; round < 2; ++round) {
            QTimer poll;
            connect(&poll, &QTimer::timeout, this, close_when_shown);
            poll.start(10);
            QTest::mouseClick(part<QPushButton>(&page, link.button), Qt::LeftButton);
        }
        QCOMPARE(opened.size(), 2);
        // Getting the same pointer twice shows that the page reuses one dialog instead of building
        // a new one on each click.
        QCOMPARE(opened.at(0), opened.at(1));
        QCOMPARE(field(opened.at(1), "email_text")->text(), QStringLiteral("typed@host.cn"));
    }
}

QTEST_MAIN(tst_account_dialogs)
#include "tst_account_dialogs.moc"
