#include "api/vpn_service.h"

#include "api/ky.h"
#include "model/app_data.h"

#include <QDebug>

vpn_service *vpn_service::instance()
{
    static vpn_service service;
    return &service;
}

void vpn_service::fetch_subscription()
{
    const sub_link &links = app_data::instance().user.sub_link;
    ky::web_get(links.ssr, {}, this, &vpn_service::ssr_link_webapi_reply);
    ky::web_get(links.clashr, {}, this, &vpn_service::clash_cfg_webapi_reply);
}

void vpn_service::ssr_link_webapi_reply(QNetworkReply *reply)
{
    // Not an envelope: a failed download simply decodes to an empty text, which changes no line.
    const QByteArray decoded = QByteArray::fromBase64(ky::read_body(reply));
    router_line &lines = app_data::instance().lines;
    lines.ssr_link_webapi_reply(decoded);
    const bool was_init = lines.is_init;
    emit router_line_updated(was_init);
    lines.is_init = true;
}

void vpn_service::clash_cfg_webapi_reply(QNetworkReply *reply)
{
    const QByteArray body = ky::read_body(reply);
    // The configuration holds the lines' passwords: its size is enough for diagnostics.
    qDebug() << "vpn_service::clash_cfg_webapi_reply clash_cfg_str: " << body.size() << "bytes";
    if (body.isEmpty())
        return;
    emit clash_cfg_downloaded(body);
}

void vpn_service::clash_cfg_accepted()
{
    emit clash_cfg_updated();
}
