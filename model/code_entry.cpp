/*
 * Builds one code_entry from a JSON object, taking each field through json_reading, so a missing
 * member yields whatever json_reading returns for it.
 */
#include "model/code_entry.h"

#include "base/json_reading.h"

code_entry code_entry::from_json(const QJsonObject &json_data)
{
    code_entry entry;
    entry.id = json_reading::number(json_data, QStringLiteral("id"));
    entry.code = json_reading::string(json_data, QStringLiteral("code"));
    entry.user_id = json_reading::number(json_data, QStringLiteral("user_id"));
    entry.created_at = json_reading::string(json_data, QStringLiteral("created_at"));
    entry.updated_at = json_reading::string(json_data, QStringLiteral("updated_at"));
    return entry;
}
