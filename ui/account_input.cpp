/*
 * Builds regular-expression validators parented to the caller's object, which deletes them with
 * itself, and runs the whole-text checks done before a submit.
 */
#include "ui/account_input.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

QValidator *make(const QString &pattern, QObject *parent)
{
    return new QRegularExpressionValidator(QRegularExpression(pattern), parent);
}

} // namespace

QValidator *account_input::phone_validator(QObject *parent)
{
    return make(QStringLiteral("^[1]([3-9])[0-9]{9}$"), parent);
}

QValidator *account_input::code_validator(QObject *parent)
{
    return make(QStringLiteral("^[0-9]{6}$"), parent);
}

QValidator *account_input::email_validator(QObject *parent)
{
    return make(QStringLiteral(R"(^[\w-]+(\.[\w-]+)*@[\w-]+(\.[\w-]+)+$)"), parent);
}

bool account_input::accepts(const QValidator *validator, const QString &text)
{
    // validate() takes a non-const text and position, so a copy is passed and the caller's string
    // stays untouched.
    QString copy = text;
    int pos = 0;
    // A null validator accepts nothing, and an Intermediate result (a valid beginning only) counts
    // as a refusal.
    return validator && validator->validate(copy, pos) == QValidator::Acceptable;
}

QString account_input::password_form_refusal(const QValidator *email_validator, const QString &email,
                                             const QString &password, const QString &repeated,
                                             const QString &code)
{
    if (!accepts(email_validator, email))
        return QStringLiteral("邮箱格式不正确！");
    if (password.isEmpty())
        return QStringLiteral("密码不能为空");
    // This runs before the code check, so a mismatch is reported even when the code is also empty.
    if (repeated != password)
        return QStringLiteral("两次密码不一致");
    if (code.isEmpty())
        return QStringLiteral("验证码不能为空");
    return QString();
}
