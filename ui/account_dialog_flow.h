#pragma once

#include <QString>

class QLineEdit;
class QValidator;
class code_countdown;

// The steps the registration and password reset dialogs share; they differ only in the code type
// they ask for and the request their confirm button sends.
namespace account_dialog_flow {

// Asks for an e-mail code of the given type for the typed address, or refuses an address the
// validator does not accept.
void request_code(const QLineEdit *email_text, const QValidator *email_validator, code_countdown *countdown,
                  const QString &type);

// Shows the first refusal of the form; returns whether the request may go out.
bool form_accepted(const QValidator *email_validator, const QString &email, const QString &password,
                   const QString &repeated, const QString &code);

// Shows the service's answer to a code request and restarts or resets the countdown.
void code_answered(code_countdown *countdown, bool is_succ, const QString &err_msg);

} // namespace account_dialog_flow
