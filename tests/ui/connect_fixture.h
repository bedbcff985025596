#pragma once
// Account and lines for the acceleration page and the line dialog: the sandbox service's own line
// catalogue (ten lines in six countries, classes 1 to 4) parsed by the client's record.
#include "model/app_data.h"
#include "sandbox/service/subscription_text.h"

#include <QDateTime>

inline void set_connect_user(int vip_level, qint64 remaining_ms, qint64 remaining_bytes)
{
    user_data &user = app_data::instance().user;
    user.vip_level = vip_level;
    user.transfer_enable = remaining_bytes;
    user.u = 0;
    user.d = 0;
    user.class_expire
        = QDateTime::currentDateTime().addMSecs(remaining_ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Parses the sandbox subscription; the user's level decides the default current line.
inline void load_sandbox_lines()
{
    app_data::instance().lines.ssr_link_webapi_reply(
        QByteArray::fromBase64(subscription_text::ssr(QStringLiteral("pw"), QStringLiteral("ok"))));
}
