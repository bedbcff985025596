#include "base/log_masking.h"

#include <QRegularExpression>
#include <QSet>

QString mask_email(const QString &email)
{
    if (email.isEmpty())
        return email;
    const int at = email.lastIndexOf(QLatin1Char('@'));
    // Not an address (no local part or no domain): nothing of it is shown.
    if (at <= 0 || at == email.size() - 1)
        return QStringLiteral("***");
    return email.left(1) + QStringLiteral("***") + email.mid(at);
}

QString mask_phone(const QString &phone)
{
    if (phone.isEmpty())
        return phone;
    // Too short to keep seven characters and still hide the middle.
    if (phone.size() < 11)
        return QStringLiteral("****");
    return phone.left(3) + QStringLiteral("****") + phone.right(4);
}

QString mask_personal_text(const QString &text)
{
    // Deliberately narrow: an address is local@domain.tld; a number is eleven digits starting 13 to
    // 19, not part of a longer run of digits (order numbers and times stay readable).
    static const QRegularExpression pattern(
        QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}|(?<![0-9])1[3-9][0-9]{9}(?![0-9])"));
    QString out;
    int last = 0;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString found = match.captured();
        out += text.midRef(last, match.capturedStart() - last);
        out += found.contains(QLatin1Char('@')) ? mask_email(found) : mask_phone(found);
        last = match.capturedEnd();
    }
    out += text.midRef(last);
    return out;
}

QString loggable_param_value(const QString &key, const QString &value)
{
    static const QSet<QString> email_keys { QStringLiteral("email"), QStringLiteral("email_acc") };
    static const QSet<QString> phone_keys { QStringLiteral("phone"), QStringLiteral("phone_acc") };
    if (email_keys.contains(key))
        return mask_email(value);
    if (phone_keys.contains(key))
        return mask_phone(value);
    return value;
}
