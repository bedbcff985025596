/*
 * Serves the logged-in user's profile as JSON. The handler resolves the request's session to a
 * user id and loads that user from the store. It then hands the user to user_json, which builds
 * subscription links from the service base URL and the user's token, a one-entry invite code list,
 * and traffic, plan and balance fields. Fields with no stored data are sent as fixed zeros or
 * empty strings.
 */
#include "sandbox/service/service_catalogue.h"
#include "sandbox/service/service_context.h"
#include "sandbox/service/service_request.h"
#include "sandbox/service/service_routes.h"
#include "sandbox/service/service_store.h"

#include <QJsonArray>
#include <QJsonObject>

#include <httplib.h>

namespace account_routes {

namespace {

QJsonObject user_json(const service_context &ctx, const user_record &user)
{
    const QString sub = ctx.base_url() + QStringLiteral("/sub/") + user.sub_token;
    // Both link and ssr point at the /ssr path, and the clashr key uses the /clash path.
    const QJsonObject sub_link {
        { QStringLiteral("link"), QString(sub + QStringLiteral("/ssr")) },
        { QStringLiteral("ss"), QString(sub + QStringLiteral("/ss")) },
        { QStringLiteral("ssr"), QString(sub + QStringLiteral("/ssr")) },
        { QStringLiteral("v2ray"), QString(sub + QStringLiteral("/v2ray")) },
        { QStringLiteral("trojan"), QString(sub + QStringLiteral("/trojan")) },
        { QStringLiteral("ssa"), QString(sub + QStringLiteral("/ssa")) },
        { QStringLiteral("ssd"), QString(sub + QStringLiteral("/ssd")) },
        { QStringLiteral("clashr"), QString(sub + QStringLiteral("/clash")) },
    };
    const QString created = service_context::local_time_text(user.created_at);
    // The single entry reuses the user's id as both its id and user_id, and the creation time for
    // both timestamps.
    const QJsonArray codes { QJsonObject {
        { QStringLiteral("id"), user.id },
        { QStringLiteral("code"), user.invite_code },
        { QStringLiteral("user_id"), user.id },
        { QStringLiteral("created_at"), created },
        { QStringLiteral("updated_at"), created },
    } };
    // The traffic counters d, u and transfer_enable are sent as JSON doubles, money goes through
    // cents_text, and class_expire is sent as local time text.
    return QJsonObject {
        { QStringLiteral("id"), user.id },
        { QStringLiteral("ad_money"), 0 },
        { QStringLiteral("child_count"), 0 },
        { QStringLiteral("last_day_ad"), 0 },
        { QStringLiteral("vip_level"), user.vip_level },
        { QStringLiteral("d"), static_cast<double>(user.d) },
        { QStringLiteral("transfer_enable"), static_cast<double>(user.transfer_enable) },
        { QStringLiteral("u"), static_cast<double>(user.u) },
        { QStringLiteral("class_expire"), service_context::local_time_text(user.class_expire) },
        { QStringLiteral("device"), QString() },
        { QStringLiteral("gift_money"), QStringLiteral("0.00") },
        { QStringLiteral("email"), user.email },
        { QStringLiteral("money"), service_catalogue::cents_text(user.money_cents) },
        { QStringLiteral("phone"), user.phone },
        { QStringLiteral("user_name"), user.user_name },
        { QStringLiteral("subLink"), sub_link },
        { QStringLiteral("code"), codes },
    };
}

void user_info(service_context &ctx, service_request &c)
{
    const auto id = ctx.session_user(c.req);
    const auto user = id ? ctx.store.user_by_id(*id) : std::nullopt;
    // A request with no session and a session whose user is no longer in the store both get the
    // same 403 with code 0.
    if (!user) {
        c.json(403, 0, QStringLiteral("未登录"));
        return;
    }
    c.ok(QStringLiteral("获取成功"), user_json(ctx, *user));
}

} // namespace

void add(httplib::Server &server, service_context &context)
{
    service_routes::add(server, "/app/userInfo", service_routes::method::get, context, user_info);
}

} // namespace account_routes
