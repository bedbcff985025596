/*
 * Handles the configuration reply. A code-1 envelope's data object goes to app_data's config
 * before config_updated fires; any other outcome emits config_failed with the envelope's code and
 * msg.
 */
#include "api/config_service.h"

#include "api/ky.h"
#include "model/app_data.h"

#include <QJsonDocument>
#include <QJsonObject>

config_service *config_service::instance()
{
    static config_service service;
    return &service;
}

void config_service::get_config_webapi_reply(QNetworkReply *reply)
{
    QJsonDocument doc;
    const bool ok = ky::parse_reply_2_json(reply, doc);
    const QJsonObject envelope = doc.object();
    if (ok) {
        app_data::instance().config.init_data(envelope.value(QStringLiteral("data")).toObject());
        emit config_updated();
        return;
    }
    emit config_failed(envelope.value(QStringLiteral("code")).toInt(),
                       envelope.value(QStringLiteral("msg")).toString());
}
