/*
 * Copies the notice reply's data object into app_data's notice and then emits ky_notice_updated. A
 * failed envelope, or a data value that is not an object, leaves the notice as it was and emits
 * nothing.
 */
#include "api/notice_service.h"

#include "api/ky.h"
#include "model/app_data.h"
#include "base/json_reading.h"

#include <QJsonDocument>
#include <QJsonObject>

notice_service *notice_service::instance()
{
    static notice_service service;
    return &service;
}

void notice_service::get_notice_webapi_reply(QNetworkReply *reply)
{
    QJsonDocument doc;
    if (!ky::parse_reply_2_json(reply, doc))
        return;
    const QJsonValue data = doc.object().value(QStringLiteral("data"));
    if (!data.isObject())
        return;
    const QJsonObject object = data.toObject();
    notice_info &notice = app_data::instance().notice;
    notice.id = json_reading::number(object, QStringLiteral("id"));
    notice.content = json_reading::string(object, QStringLiteral("content"));
    notice.date = json_reading::string(object, QStringLiteral("date"));
    notice.markdown = json_reading::string(object, QStringLiteral("markdown"));
    // All four fields are set before the signal, so listeners read a complete notice.
    emit ky_notice_updated();
}
