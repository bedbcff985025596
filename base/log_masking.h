#pragma once

#include <QString>

// Personal data in log lines: an e-mail address keeps its first character and its domain
// ("d***@tervan.test"), a phone number its first three and last four digits ("138****0000"), so a
// log still tells accounts apart without giving them away.

QString mask_email(const QString &email);
QString mask_phone(const QString &phone);

// Free text (a reply excerpt) with every e-mail address and every mainland mobile number in it
// masked as above.
QString mask_personal_text(const QString &text);

// The value of a request parameter as it may be logged: masked for the keys that carry an e-mail
// address or a phone number, unchanged for the others.
QString loggable_param_value(const QString &key, const QString &value);
