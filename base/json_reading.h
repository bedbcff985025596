#pragma once

#include <QJsonObject>
#include <QString>

// Forgiving readers for reply records: each key is read on its own, and a missing key or a value
// of another JSON type gives 0 or an empty text, never an error.
namespace json_reading {

// A JSON number holding an integral value inside the 32-bit range; anything else gives 0
// (numeric strings and fractions included).
qint32 number(const QJsonObject &object, const QString &key);

// A JSON string; anything else gives an empty text.
QString string(const QJsonObject &object, const QString &key);

// A non-negative whole amount sent either as a JSON number or as a string of decimal digits.
// Anything else, and values beyond the signed 64-bit range, give 0.
qint64 any(const QJsonObject &object, const QString &key);

} // namespace json_reading
