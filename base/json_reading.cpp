/*
 * Reads single keys from a JSON object defensively: each reader checks the value's JSON type and
 * range before converting, and answers 0 or an empty string instead of failing.
 */
#include "base/json_reading.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace json_reading {

qint32 number(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // Checked before the cast: converting an out-of-range double to int is undefined.
    if (!std::isfinite(d) || std::trunc(d) != d || d < std::numeric_limits<qint32>::min()
        || d > std::numeric_limits<qint32>::max())
        return 0;
    // For example, 3.0 gives 3, while 3.5 fails the trunc test and gives 0.
    return static_cast<qint32>(d);
}

QString string(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

qint64 any(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isDouble()) {
        const double d = value.toDouble();
        // 2^63 is exactly representable; anything at or above it does not fit the signed field.
        if (!std::isfinite(d) || d < 0 || d >= 9223372036854775808.0)
            return 0;
        return static_cast<qint64>(d);
    }
    if (value.isString()) {
        const QString text = value.toString();
        // Only ASCII digits pass, so a sign, space or decimal point gives 0 before parsing; "-5"
        // and "1.0" both give 0.
        for (const QChar c : text) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return 0;
        }
        bool ok = false;
        const qulonglong parsed = text.toULongLong(&ok, 10);
        // A digit string can fit qulonglong yet exceed qint64, as "9223372036854775808" does, so
        // the signed bound is checked again.
        if (!ok || parsed > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return 0;
        return static_cast<qint64>(parsed);
    }
    return 0;
}

} // namespace json_reading
