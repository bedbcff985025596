/*
 * Serves the client's catalogue requests under /app with fixed demo data: the app configuration, a
 * notice, the plans on sale, the coupons and the payment channels. Each handler builds a
 * QJsonObject or QJsonArray and hands it with a message to service_request::ok. The last three
 * handlers first call require_session and return at once when it fails, writing nothing of their
 * own. Plans, coupons and channels come from the static tables in service_catalogue, so the ids
 * listed here are the same ones /app/buy looks up. add registers all five routes as GET on the
 * given server with one shared service_context.
 */
#include "sandbox/service/service_catalogue.h"
#include "sandbox/service/service_context.h"
#include "sandbox/service/service_request.h"
#include "sandbox/service/service_routes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

namespace catalogue_routes {

namespace {

// Every URL in the reply is built from ctx.base_url(), so the links point back at whichever
// address the service is running on.
void app_config(service_context &ctx, service_request &c)
{
    const QString base = ctx.base_url();
    // Builds base + "/sandbox/page/" + name, so with base B, page_url("nav") is
    // "B/sandbox/page/nav". Each name used here is in info_page's known list in sandbox_pages, so
    // each link opens a demo page rather than the 404 page.
    const auto page_url = [&base](const char *name) -> QString {
        return base + QStringLiteral("/sandbox/page/") + QLatin1String(name);
    };
    // One object is placed under both ios and android, so both platforms get identical values.
    const QJsonObject mobile {
        { QStringLiteral("max"), 100 },
        { QStringLiteral("min"), 100 },
        { QStringLiteral("down"), page_url("download") },
        { QStringLiteral("info"), QStringLiteral("沙盒版本") },
        { QStringLiteral("qq_chat"), page_url("support") },
    };
    // website, the ad link and the single api entry are the base URL with a trailing '/'.
    // form_data::normalised_path folds the doubled slash this gives when the client appends its
    // own paths.
    const QJsonObject data {
        { QStringLiteral("website"), QString(base + QLatin1Char('/')) },
        { QStringLiteral("nav"), page_url("nav") },
        { QStringLiteral("problem"), page_url("problem") },
        { QStringLiteral("ticket"), page_url("ticket") },
        { QStringLiteral("repasswd"), page_url("repasswd") },
        { QStringLiteral("ad_time"), 5 },
        { QStringLiteral("share"), 0 },
        { QStringLiteral("notice"), 1 },
        { QStringLiteral("is_open_share_send"), false },
        { QStringLiteral("ad"),
          QJsonObject { { QStringLiteral("img"), page_url("ad") },
                        { QStringLiteral("link"), QString(base + QLatin1Char('/')) } } },
        { QStringLiteral("version"),
          QJsonObject { { QStringLiteral("ios"), mobile },
                        { QStringLiteral("android"), mobile },
                        { QStringLiteral("pc_qq_chat"), page_url("support") } } },
        { QStringLiteral("api"), QJsonArray { QString(base + QLatin1Char('/')) } },
    };
    c.ok(QStringLiteral("获取成功"), data);
}

void app_notice(service_context &, service_request &c)
{
    // The markdown field carries the same text as content, with a heading line put in front.
    const QString content
        = QStringLiteral("欢迎使用Tervan加速！本地沙盒服务中的线路、套餐和支付均为演示数据。");
    c.ok(QStringLiteral("获取成功"),
         QJsonObject {
             { QStringLiteral("id"), 1 },
             { QStringLiteral("date"), QStringLiteral("2026-12-01") },
             { QStringLiteral("content"), content },
             { QStringLiteral("markdown"), QString(QStringLiteral("## 公告\n\n") + content) },
         });
}

void app_shop(service_context &ctx, service_request &c)
{
    // Without a valid session no plan list is sent; require_session has already answered, so the
    // handler just returns.
    if (!c.require_session(ctx))
        return;
    QJsonArray items;
    for (const service_catalogue::plan &p : service_catalogue::plans()) {
        // Numbers inside content go out as strings, and prices go through cents_text, so a price
        // of 1500 cents is sent as "15.00".
        const QJsonObject content {
            { QStringLiteral("bandwidth"), QString::number(p.traffic_gb) },
            { QStringLiteral("expire"), QString::number(p.days) },
            { QStringLiteral("class_expire"), QString::number(p.days) },
            { QStringLiteral("speedlimit"), QString::number(p.speedlimit) },
            { QStringLiteral("content_extra"), p.content_extra },
            { QStringLiteral("fake_price"), service_catalogue::cents_text(p.fake_price_cents) },
            { QStringLiteral("info"), p.info },
        };
        // auto_renew and status are fixed values rather than taken from the plan.
        items.append(QJsonObject {
            { QStringLiteral("id"), p.id },
            { QStringLiteral("name"), p.name },
            { QStringLiteral("price"), service_catalogue::cents_text(p.price_cents) },
            { QStringLiteral("type"), p.type },
            { QStringLiteral("auto_renew"), 0 },
            { QStringLiteral("auto_reset_bandwidth"), p.auto_reset_bandwidth },
            { QStringLiteral("status"), 1 },
            { QStringLiteral("tip"), p.tip },
            { QStringLiteral("is_top"), p.is_top },
            { QStringLiteral("can_num"), p.can_num },
            { QStringLiteral("sort"), p.sort },
            // The service sends the plan's details as JSON text inside the JSON.
            { QStringLiteral("content"),
              QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact)) },
        });
    }
    c.ok(QStringLiteral("获取成功"), items);
}

void discount_list(service_context &ctx, service_request &c)
{
    if (!c.require_session(ctx))
        return;
    QJsonArray list;
    // Every coupon is listed, expired ones included with is_expire 1; /app/buy is where an expired
    // coupon is refused. The coupon's id is sent as both id and coupon_id, and num is always 1.
    for (const service_catalogue::coupon &d : service_catalogue::coupons()) {
        list.append(QJsonObject {
            { QStringLiteral("id"), d.id },
            { QStringLiteral("title"), d.title },
            { QStringLiteral("coupon_id"), d.id },
            { QStringLiteral("coupon_des"), d.description },
            { QStringLiteral("type"), d.type },
            { QStringLiteral("min_money"), d.min_money },
            { QStringLiteral("discount"), d.discount },
            { QStringLiteral("num"), 1 },
            { QStringLiteral("created_at"), QStringLiteral("2026-01-01 00:00:00") },
            { QStringLiteral("updated_at"), QStringLiteral("2026-01-01 00:00:00") },
            { QStringLiteral("sort"), d.sort },
            { QStringLiteral("is_close"), 0 },
            { QStringLiteral("time_expire"), d.time_expire },
            { QStringLiteral("is_expire"), d.expired ? 1 : 0 },
        });
    }
    c.ok(QStringLiteral("获取成功"), list);
}

void pay_method(service_context &ctx, service_request &c)
{
    if (!c.require_session(ctx))
        return;
    QJsonArray list;
    // pay_server is the value a client passes back in the pay_server field of /app/buy, which
    // accepts only a pay_server found in this same table.
    for (const service_catalogue::channel &ch : service_catalogue::channels()) {
        list.append(QJsonObject {
            { QStringLiteral("id"), ch.id },
            { QStringLiteral("pay_name"), ch.pay_name },
            { QStringLiteral("pay_server"), ch.pay_server },
            { QStringLiteral("pay_type"), ch.pay_type },
            { QStringLiteral("sort"), ch.sort },
        });
    }
    c.ok(QStringLiteral("获取成功"), list);
}

} // namespace

// Each route is registered for GET only, and every handler receives the same context object.
void add(httplib::Server &server, service_context &context)
{
    using service_routes::method;
    service_routes::add(server, "/app/config", method::get, context, app_config);
    service_routes::add(server, "/app/notice", method::get, context, app_notice);
    service_routes::add(server, "/app/shop", method::get, context, app_shop);
    service_routes::add(server, "/app/discountList", method::get, context, discount_list);
    service_routes::add(server, "/app/getPayMethod", method::get, context, pay_method);
}

} // namespace catalogue_routes
