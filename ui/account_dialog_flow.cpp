/*
 * Carries out the shared dialog steps by combining account_input's checks, message boxes, the
 * api_service request and a code_countdown. A code request is validated, sent, and puts the button
 * into its waiting state. The service's later answer is shown and settles the countdown.
 */
#include "ui/account_dialog_flow.h"

#include "api/api_service.h"
#include "ui/KyMsgBox.h"
#include "ui/account_input.h"
#include "ui/code_countdown.h"

#include <QLineEdit>

void account_dialog_flow::request_code(const QLineEdit *email_text, const QValidator *email_validator,
                                       code_countdown *countdown, const QString &type)
{
    const QString email = email_text->text();
    // A refused address returns before anything is sent, so the button keeps whatever state it
    // had.
    if (!account_input::accepts(email_validator, email))
        return KyMsgBox::inform(QStringLiteral("错误"), QStringLiteral("邮箱格式不正确！"));
    api_service::send_email_code(email, type);
    countdown->sending();
}

bool account_dialog_flow::form_accepted(const QValidator *email_validator, const QString &email,
                                        const QString &password, const QString &repeated, const QString &code)
{
    const QString refusal
        = account_input::password_form_refusal(email_validator, email, password, repeated, code);
    if (refusal.isEmpty())
        return true;
    KyMsgBox::inform(QStringLiteral("错误"), refusal);
    return false;
}

void account_dialog_flow::code_answered(code_countdown *countdown, bool is_succ, const QString &err_msg)
{
    KyMsgBox::inform(QStringLiteral("提示"), err_msg);
    countdown->settle(is_succ);
}
