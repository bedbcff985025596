#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <string>

// Decoded form fields of one request: the query string and, for form bodies, the body.
// A key given twice keeps its first value, the way the client's sorted parameter map does.
using form_fields = QMap<QString, QString>;

namespace form_data {

// '+' is taken literally: the client percent-encodes blanks as %20 and sends '+' unencoded.
// A %00 stays in the value as a NUL character.
form_fields parse(const QByteArray &encoded, form_fields fields = {});

// "//app//userInfo/" -> "/app/userInfo": the client's base URL ends in '/' and its paths begin with one.
std::string normalised_path(const std::string &path);

} // namespace form_data
