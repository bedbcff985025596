/*
 * Password reset by e-mail code. It is built like the registration dialog: a frameless host
 * holding the form, a code request through account_dialog_flow with countdown, and a reset sent
 * through api_service. The answers arrive on the same account_service signals the registration
 * dialog hears, so each handler acts only while this dialog is visible. Unlike the registration
 * dialog, its close button and a successful reset close the dialog instead of hiding it.
 */
#include "ui/KyForgetPwdDialog.h"

#include "api/account_service.h"
#include "api/api_service.h"
#include "ui/KyMsgBox.h"
#include "ui/account_dialog_flow.h"
#include "ui/account_input.h"
#include "ui/code_countdown.h"
#include "ui/form_host.h"
#include "ui/frameless.h"
#include "ui/style_sheets.h"
#include "ui_KyForgetPwdDialog.h"

KyForgetPwdDialog::KyForgetPwdDialog(QWidget *parent)
    : KyBaseDialog(parent)
    , ui(std::make_unique<Ui::KyForgetPwdDialog>())
{
    setObjectName(QStringLiteral("KyForgetPwdDialog"));
    form_host::add(this, [this](QWidget *form) { ui->setupUi(form); });
    setStyleSheet(style_sheets::load({ QStringLiteral("dialog.qss"), QStringLiteral("account_dialog.qss") }));
    frameless::set_up(this, frameless::on_close::keep);

    email_validator = account_input::email_validator(this);
    ui->email_text->setValidator(email_validator);
    countdown = new code_countdown(ui->button_getcode, this);

    account_service *account = account_service::instance();
    connect(account, &account_service::send_email_code_finished, this,
            &KyForgetPwdDialog::on_email_code_sent);
    // The service reports a reset through the registration's signal.
    connect(account, &account_service::email_reg_finished, this, &KyForgetPwdDialog::on_email_reg_finished);
    // close, not hide, unlike the registration dialog's close button.
    connect(ui->button_close, &QToolButton::clicked, this, &QWidget::close);
    connect(ui->button_getcode, &QPushButton::clicked, this, &KyForgetPwdDialog::request_code);
    connect(ui->button_sure, &QPushButton::clicked, this, &KyForgetPwdDialog::request_reset);
}

KyForgetPwdDialog::~KyForgetPwdDialog() = default;

void KyForgetPwdDialog::request_code()
{
    // "3" is the code purpose sent for a reset; registration sends "1".
    account_dialog_flow::request_code(ui->email_text, email_validator, countdown, QStringLiteral("3"));
}

void KyForgetPwdDialog::request_reset()
{
    const QString email = ui->email_text->text();
    const QString password = ui->pwd_new_text->text();
    const QString code = ui->code_text->text();
    // The reset is sent only when form_accepted approves the email, both password fields and the
    // code. No invitation code is involved.
    if (account_dialog_flow::form_accepted(email_validator, email, password, ui->pwd_new_sure_text->text(),
                                           code))
        api_service::email_reset(email, code, password);
}

void KyForgetPwdDialog::on_email_code_sent(bool is_succ, QString err_msg)
{
    // Both account dialogs hear every code answer; only the one on screen asked.
    if (!isVisible())
        return;
    account_dialog_flow::code_answered(countdown, is_succ, err_msg);
}

void KyForgetPwdDialog::on_email_reg_finished(bool is_succ, QString err_msg)
{
    // Registration answers arrive on this signal too, so a hidden reset dialog ignores them.
    if (!isVisible())
        return;
    KyMsgBox::inform(QStringLiteral("提示"), err_msg);
    // Closes only on success; the message is shown either way.
    if (is_succ)
        close();
}
