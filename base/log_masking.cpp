#include "base/log_masking.h"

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
