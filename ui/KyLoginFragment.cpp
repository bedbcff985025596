/*
 * Runs the login page. enter_mode switches the shared account and secret fields between phone use
 * and e-mail use, and is_phone_mode reads the mode back from the validator the account field
 * holds. request_login and request_sms check the input, store the account in the session and call
 * api_service. account_service's signals then report back: a login answer re-enables the form, an
 * SMS answer settles the countdown, and arriving user data emits loginfinished. The register and
 * reset dialogs are created once and then reused.
 */
#include "ui/KyLoginFragment.h"

#include "api/account_service.h"
#include "api/api_service.h"
#include "model/app_data.h"
#include "ui/KyEmailRegisterDialog.h"
#include "ui/KyForgetPwdDialog.h"
#include "ui/KyMsgBox.h"
#include "ui/account_input.h"
#include "ui/code_countdown.h"
#include "ui/form_host.h"
#include "ui/style_sheets.h"
#include "ui/url_opener.h"
#include "ui_KyLoginFragment.h"

#include <QDebug>
#include <QIcon>
#include <QValidator>

namespace {

// Gives short access to the shared login cookie, which holds the auto-login flag and the last
// phone and e-mail accounts.
login_cookie &session()
{
    return app_data::instance().cookie;
}

// What the page shows in each login mode.
struct mode_look {
    const char *title;
    const char *account_prefix;
    const char *account_placeholder;
    const char *secret_prefix;
    const char *secret_placeholder;
    const char *phone_icon;
    const char *email_icon;
};

// In each mode the active mode's icon is the dark one and the other mode's icon is the light one.
const mode_look phone_look { "手机登录",
                             "手机号：",
                             "请输入手机号码",
                             "验证码：",
                             "六位验证码",
                             ":/resources/ic_login_phone_dark.png",
                             ":/resources/ic_login_email_light.png" };
const mode_look email_look { "邮箱登录",
                             "邮箱：",
                             "请输入邮箱",
                             "密码：",
                             "密码",
                             ":/resources/ic_login_phone_light.png",
                             ":/resources/ic_login_email_dark.png" };

// Shows the refusal in a message box; the request methods return its void result to leave early.
void refuse(const QString &text)
{
    KyMsgBox::inform(QStringLiteral("错误"), text);
}

} // namespace

KyLoginFragment::KyLoginFragment(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KyLoginFragment>())
{
    setObjectName(QStringLiteral("KyLoginFragment"));
    form_host::add(this, [this](QWidget *form) { ui->setupUi(form); });
    setStyleSheet(style_sheets::load({ QStringLiteral("KyLoginFragment.qss") }));

    // The validators must exist before enter_mode, which installs them on the fields.
    phone_validator = account_input::phone_validator(this);
    code_validator = account_input::code_validator(this);
    email_validator = account_input::email_validator(this);
    sms_countdown = new code_countdown(ui->button_getcode, this);
    // The page always starts in phone mode.
    enter_mode(true);

    account_service *account = account_service::instance();
    connect(account, &account_service::user_login_finished, this, &KyLoginFragment::on_user_logined);
    connect(account, &account_service::send_sms_finished, this, &KyLoginFragment::on_sms_sent);
    connect(account, &account_service::user_data_updated, this, &KyLoginFragment::on_user_data_updated);

    // The check box starts from the saved flag. Because clicked fires only on user action, this
    // setChecked writes nothing back.
    ui->radio_auto_login->setChecked(session().is_auto_login());
    connect(ui->radio_auto_login, &QRadioButton::clicked, this,
            [this] { session().set_auto_login(ui->radio_auto_login->isChecked()); });
    connect(ui->button_login, &QPushButton::clicked, this, &KyLoginFragment::request_login);
    connect(ui->button_getcode, &QPushButton::clicked, this, &KyLoginFragment::request_sms);
    connect(ui->button_to_phone, &QPushButton::clicked, this, [this] {
        qDebug() << "onButtonToPhoneClick";
        enter_mode(true);
    });
    connect(ui->button_to_email, &QPushButton::clicked, this, [this] {
        qDebug() << "onButtonToEmailClick";
        enter_mode(false);
    });
    connect(ui->button_register, &QPushButton::clicked, this, &KyLoginFragment::open_register_dialog);
    connect(ui->button_forget_password, &QPushButton::clicked, this,
            &KyLoginFragment::open_forget_password_dialog);
    connect(ui->button_go_link, &QPushButton::clicked, this,
            [] { url_opener::open(app_data::instance().config.website); });
}

KyLoginFragment::~KyLoginFragment() = default;

bool KyLoginFragment::is_phone_mode() const
{
    // The check compares pointers: e-mail mode installs email_validator, so any other validator
    // means e-mail mode.
    return ui->input_phone_text->validator() == phone_validator;
}

void KyLoginFragment::enter_mode(bool phone)
{
    const mode_look &look = phone ? phone_look : email_look;
    ui->input_phone_text->clear();
    ui->input_code_text->clear();
    ui->title->setText(QString::fromUtf8(look.title));
    ui->input_phone_prefix->setText(QString::fromUtf8(look.account_prefix));
    ui->input_phone_text->setPlaceholderText(QString::fromUtf8(look.account_placeholder));
    // E-mail mode leaves the password field without a validator and hides what is typed.
    ui->input_phone_text->setValidator(phone ? phone_validator : email_validator);
    ui->input_code_prefix->setText(QString::fromUtf8(look.secret_prefix));
    ui->input_code_text->setPlaceholderText(QString::fromUtf8(look.secret_placeholder));
    ui->input_code_text->setValidator(phone ? code_validator : nullptr);
    ui->input_code_text->setEchoMode(phone ? QLineEdit::Normal : QLineEdit::Password);
    ui->button_getcode->setVisible(phone);
    ui->button_forget_password->setVisible(!phone);
    ui->button_to_phone->setIcon(QIcon(QLatin1String(look.phone_icon)));
    ui->button_to_email->setIcon(QIcon(QLatin1String(look.email_icon)));
    // The field is filled after being cleared above, so switching modes brings back the last
    // account of that kind.
    ui->input_phone_text->setText(phone ? session().phone_account() : session().email_account());
}

void KyLoginFragment::set_logging_in(bool logging_in)
{
    ui->button_login->setText(logging_in ? QStringLiteral("登录中...") : QStringLiteral("登录"));
    ui->button_login->setEnabled(!logging_in);
    ui->input_phone_text->setEnabled(!logging_in);
    ui->input_code_text->setEnabled(!logging_in);
}

void KyLoginFragment::request_login()
{
    const QString account = ui->input_phone_text->text();
    const QString secret = ui->input_code_text->text();
    if (is_phone_mode()) {
        if (!account_input::accepts(phone_validator, account))
            return refuse(QStringLiteral("手机号码不正确！"));
        if (!account_input::accepts(code_validator, secret))
            return refuse(QStringLiteral("验证码不正确！"));
        // The secret is cleared before the request goes out, so a failed login needs the code or
        // password typed again.
        ui->input_code_text->clear();
        session()._phone_acc = account;
        api_service::phone_login(account, secret, QString(), QStringLiteral("1"));
    } else {
        if (!account_input::accepts(email_validator, account))
            return refuse(QStringLiteral("邮箱格式不正确！"));
        if (secret.isEmpty())
            return refuse(QStringLiteral("密码不能为空！"));
        ui->input_code_text->clear();
        session()._email_acc = account;
        api_service::email_login(account, secret);
    }
    // The form stays disabled until on_user_logined receives the answer.
    set_logging_in(true);
}

void KyLoginFragment::request_sms()
{
    const QString phone = ui->input_phone_text->text();
    if (!account_input::accepts(phone_validator, phone))
        return refuse(QStringLiteral("手机号码不正确！"));
    // sending here and settle in on_sms_sent bracket the SMS request on the code button.
    sms_countdown->sending();
    api_service::send_sms(phone, QStringLiteral("1"));
}

void KyLoginFragment::open_register_dialog()
{
    // The dialog is created once and kept, so a later opening shows its fields as they were left.
    if (!register_dialog)
        register_dialog = std::make_unique<KyEmailRegisterDialog>();
    register_dialog->exec();
}

void KyLoginFragment::open_forget_password_dialog()
{
    qDebug() << "onButtonForgetPwdClick";
    if (!forget_dialog)
        forget_dialog = std::make_unique<KyForgetPwdDialog>();
    forget_dialog->exec();
}

void KyLoginFragment::on_user_logined(bool is_succ, QString err_msg)
{
    // A successful login shows nothing here; loginfinished follows only when user_data_updated
    // arrives.
    if (!is_succ)
        KyMsgBox::inform(QStringLiteral("登录失败"), err_msg);
    set_logging_in(false);
}

void KyLoginFragment::on_user_data_updated(bool)
{
    emit loginfinished();
}

void KyLoginFragment::on_sms_sent(bool is_succ, QString err_msg)
{
    // The service's message is shown whether or not sending succeeded; settle is given the result.
    KyMsgBox::inform(QStringLiteral("提示"), err_msg);
    sms_countdown->settle(is_succ);
}
