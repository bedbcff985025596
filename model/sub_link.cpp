/*
 * Copies the eight subscription addresses of the user-info reply's "subLink" object into their
 * fields, overwriting earlier values; it always returns true.
 */
#include "model/sub_link.h"

#include "base/json_reading.h"

#include <QDebug>

bool sub_link::init_data(const QJsonObject &json_data)
{
    // The addresses carry the user's access token: only the key names reach the debug stream.
    qDebug().noquote() << QStringLiteral("sub_link::init_data(const QJsonObject &json_data): ")
            + json_data.keys().join(QLatin1Char(','));
    // Each key is read on its own with no early return, so one odd key does not stop the others.
    link = json_reading::string(json_data, QStringLiteral("link"));
    ss = json_reading::string(json_data, QStringLiteral("ss"));
    ssr = json_reading::string(json_data, QStringLiteral("ssr"));
    v2ray = json_reading::string(json_data, QStringLiteral("v2ray"));
    trojan = json_reading::string(json_data, QStringLiteral("trojan"));
    ssa = json_reading::string(json_data, QStringLiteral("ssa"));
    ssd = json_reading::string(json_data, QStringLiteral("ssd"));
    clashr = json_reading::string(json_data, QStringLiteral("clashr"));
    return true;
}
