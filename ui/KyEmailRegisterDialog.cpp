/*
 * Registration dialog. The form is built inside a frameless host and styled, and its buttons start
 * request_code and request_register. Both requests go through account_dialog_flow helpers, and the
 * registration itself goes to api_service. Answers come back from account_service as signals and
 * are handled only while the dialog is visible, because the reset dialog listens to the same
 * signals. Closing hides the dialog, so the fields stay filled for the next run.
 */
#include "ui/KyEmailRegisterDialog.h"

#include "api/account_service.h"
#include "api/api_service.h"
#include "ui/KyMsgBox.h"
#include "ui/account_dialog_flow.h"
#include "ui/account_input.h"
#include "ui/code_countdown.h"
#include "ui/form_host.h"
#include "ui/frameless.h"
#include "ui/style_sheets.h"
#include "ui_KyEmailRegisterDialog.h"

#include <QDebug>

KyEmailRegisterDialog::KyEmailRegisterDialog(QWidget *parent)
    : KyBaseDialog(parent)
    , ui(std::make_unique<Ui::KyEmailRegisterDialog>())
{
    setObjectName(QStringLiteral("KyEmailRegisterDialog"));
    // The generated form is set up on a host widget that form_host adds to the dialog, not on the
    // dialog itself.
    form_host::add(this, [this](QWidget *form) { ui->setupUi(form); });
    setStyleSheet(style_sheets::load({ QStringLiteral("dialog.qss"), QStringLiteral("account_dialog.qss") }));
    frameless::set_up(this, frameless::on_close::keep);

    email_validator = account_input::email_validator(this);
    ui->email_text->setValidator(email_validator);
    // The countdown is attached to the get-code button and is owned by the dialog.
    countdown = new code_countdown(ui->button_getcode, this);

    account_service *account = account_service::instance();
    connect(account, &account_service::send_email_code_finished, this,
            &KyEmailRegisterDialog::on_email_code_sent);
    connect(account, &account_service::email_reg_finished, this,
            &KyEmailRegisterDialog::on_email_reg_finished);
    connect(ui->button_close, &QToolButton::clicked, this, &QWidget::hide);
    connect(ui->button_getcode, &QPushButton::clicked, this, &KyEmailRegisterDialog::request_code);
    connect(ui->button_sure, &QPushButton::clicked, this, &KyEmailRegisterDialog::request_register);
}

KyEmailRegisterDialog::~KyEmailRegisterDialog() = default;

void KyEmailRegisterDialog::request_code()
{
    // "1" is the code purpose sent for registration; the reset dialog sends "3".
    account_dialog_flow::request_code(ui->email_text, email_validator, countdown, QStringLiteral("1"));
}

void KyEmailRegisterDialog::request_register()
{
    const QString email = ui->email_text->text();
    const QString password = ui->pwd_new_text->text();
    const QString code = ui->code_text->text();
    // form_accepted gets the email, both password fields and the code, and the request is sent
    // only when it returns true.
    if (account_dialog_flow::form_accepted(email_validator, email, password, ui->pwd_new_sure_text->text(),
                                           code))
        api_service::email_register(email, code, password, ui->invite_code_text->text());
}

void KyEmailRegisterDialog::on_email_code_sent(bool is_succ, QString err_msg)
{
    qDebug() << "KyEmailRegisterDialog::on_email_code_sent";
    // Both account dialogs hear every code answer; only the one on screen asked.
    if (!isVisible())
        return;
    account_dialog_flow::code_answered(countdown, is_succ, err_msg);
}

void KyEmailRegisterDialog::on_email_reg_finished(bool is_succ, QString err_msg)
{
    qDebug() << "KyEmailRegisterDialog::on_email_reg_finished";
    // The reset dialog also receives email_reg_finished, so only the visible dialog reacts.
    if (!isVisible())
        return;
    // The service's message is shown whether or not registration succeeded. The dialog hides only
    // on success, so a failed form can be corrected.
    KyMsgBox::inform(QStringLiteral("提示"), err_msg);
    if (is_succ)
        hide();
}
