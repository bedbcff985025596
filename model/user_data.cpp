#include "model/user_data.h"

#include "base/json_reading.h"

#include <QDateTime>
#include <QJsonArray>

#include <limits>

user_data::user_data(QObject *parent)
    : QObject(parent)
{
}

bool user_data::init_data(const QJsonObject &json_data)
{
    using namespace json_reading;
    id = number(json_data, QStringLiteral("id"));
    ad_money = number(json_data, QStringLiteral("ad_money"));
    child_count = number(json_data, QStringLiteral("child_count"));
    last_day_ad = number(json_data, QStringLiteral("last_day_ad"));
    vip_level = number(json_data, QStringLiteral("vip_level"));
    d = any(json_data, QStringLiteral("d"));
    transfer_enable = any(json_data, QStringLiteral("transfer_enable"));
    u = any(json_data, QStringLiteral("u"));
    class_expire = string(json_data, QStringLiteral("class_expire"));
    device = string(json_data, QStringLiteral("device"));
    gift_money = string(json_data, QStringLiteral("gift_money"));
    email = string(json_data, QStringLiteral("email"));
    money = string(json_data, QStringLiteral("money"));
    phone = string(json_data, QStringLiteral("phone"));
    user_name = string(json_data, QStringLiteral("user_name"));
    sub_link.init_data(json_data.value(QStringLiteral("subLink")).toObject());

    // Each reply carries the whole list, so it replaces the previous one; appending would repeat
    // every code on each 30 s refresh.
    codes.clear();
    const QJsonArray code_array = json_data.value(QStringLiteral("code")).toArray();
    for (const QJsonValue &entry : code_array) {
        if (entry.isObject())
            codes.append(code_entry::from_json(entry.toObject()));
    }
    return true;
}

qint64 user_data::remaining_time_ms() const
{
    const QDateTime end = QDateTime::fromString(class_expire, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // An unreadable end counts as the epoch: long past, and still safe for callers' arithmetic.
    if (!end.isValid())
        return -now;
    return end.toMSecsSinceEpoch() - now;
}

qint64 user_data::remaining_traffic() const
{
    // The readers keep every count within 0..INT64_MAX, so only the second subtraction can leave
    // the range; saturate instead of overflowing.
    const qint64 left = transfer_enable - u;
    if (left < std::numeric_limits<qint64>::min() + d)
        return std::numeric_limits<qint64>::min();
    return left - d;
}
