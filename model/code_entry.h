#pragma once

#include <QJsonObject>
#include <QString>

// One entry of the "code" array of the user-info reply. Holds an invitation code, so it is
// never written to a log.
struct code_entry {
    qint32 id = 0;
    QString code;
    qint32 user_id = 0;
    QString created_at;
    QString updated_at;

    static code_entry from_json(const QJsonObject &json_data);
};
