#pragma once

#include <QJsonObject>
#include <QString>

// The user's subscription addresses, from the "subLink" object of the user-info reply.
struct sub_link {
    QString link;
    QString ss;
    QString ssr; // SSR subscription: becomes the line list
    QString v2ray;
    QString trojan;
    QString ssa;
    QString ssd;
    QString clashr; // ready proxy-core configuration

    bool init_data(const QJsonObject &json_data);
};
