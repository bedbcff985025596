#pragma once

#include <QString>

class QLineEdit;
class QObject;
class QValidator;

// What the login page and the account dialogs accept as input, checked before any request goes out.
// The validators sit on the text fields, so text that could never match cannot be typed at all;
// a submit checks again that the whole text matches.
namespace account_input {

// 11 digits: 1, then 3 to 9, then nine more.
QValidator *phone_validator(QObject *parent);
// Exactly six digits.
QValidator *code_validator(QObject *parent);
// Dot-separated words of letters, digits, "_" and "-" before the "@", at least two after it.
QValidator *email_validator(QObject *parent);

// Whether the validator accepts the whole text (not merely a beginning of it).
bool accepts(const QValidator *validator, const QString &text);

// The checks of a registration or password reset, in the order the user meets them: the refusal
// text of the first that fails, or an empty text when the request may go out.
QString password_form_refusal(const QValidator *email_validator, const QString &email,
                              const QString &password, const QString &repeated, const QString &code);

} // namespace account_input
