#pragma once

#include "model/code_entry.h"
#include "model/sub_link.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

// The logged-in user's account, filled from the "data" object of the user-info reply. Pages and
// services read the fields directly.
class user_data : public QObject {
    Q_OBJECT
public:
    explicit user_data(QObject *parent = nullptr);

    // Reads every key on its own, overwriting the previous values; never fails.
    bool init_data(const QJsonObject &json_data);

    // Milliseconds until class_expire (local time); negative once past or when it is not a valid
    // time. Computed from the clock on every call.
    qint64 remaining_time_ms() const;

    // transfer_enable - u - d in bytes; negative when the use exceeds the quota.
    qint64 remaining_traffic() const;

    bool is_init = false;
    qint32 id = 0;
    qint32 ad_money = 0;
    qint32 child_count = 0;
    qint32 last_day_ad = 0;
    qint32 vip_level = 0; // see membership_levels
    qint64 d = 0;
    qint64 transfer_enable = 0;
    qint64 u = 0;
    QString class_expire; // "yyyy-MM-dd hh:mm:ss", local time
    QString device;
    QString gift_money;
    QString email;
    QString money;
    QString phone;
    QString user_name;
    ::sub_link sub_link;
    QList<code_entry> codes;
};
