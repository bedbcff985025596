/*
 * Handles ordering. /app/buy checks the requested plan, an optional coupon and a payment channel
 * against service_catalogue, in that order, and prices the order in cents. It then stores the
 * order and replies with links to the sandbox pay pages, where the order is later confirmed.
 * /app/payOrder lists the orders stored for the session's user. Every refusal goes out through
 * service_request::refuse with its own message.
 */
#include "sandbox/service/service_catalogue.h"
#include "sandbox/service/service_context.h"
#include "sandbox/service/service_request.h"
#include "sandbox/service/service_routes.h"
#include "sandbox/service/service_store.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <httplib.h>

namespace order_routes {

namespace {

// Non-negative decimal that fits an int; anything else is malformed.
std::optional<int> small_number(const QString &text)
{
    // At most nine digits keeps the value below INT_MAX (2147483647), so toInt cannot overflow.
    // Signs, blanks and empty text fail the match, while leading zeros pass, so "007" reads as 7.
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,9}$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

void buy(service_context &ctx, service_request &c)
{
    const auto user_id = c.require_session(ctx);
    if (!user_id)
        return;
    const auto shop_id = small_number(c.field("shop").trimmed());
    const service_catalogue::plan *plan = shop_id ? service_catalogue::find_plan(*shop_id) : nullptr;
    if (!plan) {
        c.refuse(shop_id ? QStringLiteral("商品不存在") : QStringLiteral("参数错误"));
        return;
    }
    const QString discount_text = c.field("discount_id").trimmed();
    // An empty discount_id means no coupon and becomes 0; an explicit "0" does the same, since 0
    // skips the coupon step.
    const auto discount_id = discount_text.isEmpty() ? std::optional<int>(0) : small_number(discount_text);
    if (!discount_id) {
        c.refuse(QStringLiteral("参数错误"));
        return;
    }
    qint64 price = plan->price_cents;
    if (*discount_id != 0) {
        const service_catalogue::coupon *coupon = service_catalogue::find_coupon(*discount_id);
        if (!coupon) {
            c.refuse(QStringLiteral("优惠券不存在"));
            return;
        }
        // Expiry is checked here so the client gets its own message; coupon_saving_cents would
        // only return -1.
        if (coupon->expired) {
            c.refuse(QStringLiteral("优惠券已过期"));
            return;
        }
        const int saving = service_catalogue::coupon_saving_cents(*coupon, plan->price_cents);
        // A negative saving means the coupon cannot apply. Coupon 11 has min_money 30, so plan 1
        // at 1500 cents falls below 3000 and is refused.
        if (saving < 0) {
            c.refuse(QStringLiteral("未达到优惠券使用条件"));
            return;
        }
        // The clamp keeps the price from going below zero: coupon 13 on plan 1 saves min(5000,
        // 1500) = 1500, and the order costs 0.
        price = qMax<qint64>(0, price - saving);
    }
    const QString pay_server = c.field("pay_server").trimmed();
    if (!service_catalogue::find_channel(pay_server)) {
        c.refuse(QStringLiteral("支付方式无效"));
        return;
    }
    order_record order;
    order.created_at = service_context::now_secs();
    // The trade number is the creation time formatted as yyyyMMddhhmmss in local time, followed by
    // random_digits(6). The pay pages look the order up by this same number.
    order.tradeno = QDateTime::fromSecsSinceEpoch(order.created_at).toString(QStringLiteral("yyyyMMddhhmmss"))
        + random_digits(6);
    order.user_id = *user_id;
    order.shop_id = plan->id;
    order.discount_id = *discount_id;
    order.price_cents = price;
    order.pay_server = pay_server;
    if (!ctx.store.create_order(order)) {
        c.refuse(QStringLiteral("服务器繁忙，请稍后再试"));
        return;
    }
    c.ok(QStringLiteral("下单成功"),
         QJsonObject {
             { QStringLiteral("tradeno"), order.tradeno },
             { QStringLiteral("userid"), order.user_id },
             { QStringLiteral("price"), service_catalogue::cents_text(price) },
             { QStringLiteral("shop_id"), plan->id },
             { QStringLiteral("notify_url"),
               QString(ctx.base_url() + QStringLiteral("/sandbox/notify/") + order.tradeno) },
             { QStringLiteral("pay_url"),
               QString(ctx.base_url() + QStringLiteral("/sandbox/pay/") + order.tradeno) },
         });
}

void pay_order_list(service_context &ctx, service_request &c)
{
    const auto user_id = c.require_session(ctx);
    if (!user_id)
        return;
    QJsonArray list;
    // A discount_id of 0, or an id missing from the catalogue, leaves coupon null, so
    // discount_data gets an empty title and type 0. A missing plan gives an empty shop_name.
    for (const order_record &o : ctx.store.orders_of(*user_id)) {
        const service_catalogue::plan *plan = service_catalogue::find_plan(o.shop_id);
        const service_catalogue::coupon *coupon = service_catalogue::find_coupon(o.discount_id);
        list.append(QJsonObject {
            { QStringLiteral("userid"), o.user_id },
            { QStringLiteral("tradeno"), o.tradeno },
            { QStringLiteral("total"), service_catalogue::cents_text(o.price_cents) },
            { QStringLiteral("status"), o.status },
            { QStringLiteral("discount_data"),
              QJsonObject { { QStringLiteral("title"), coupon ? coupon->title : QString() },
                            { QStringLiteral("type"), coupon ? coupon->type : 0 } } },
            { QStringLiteral("datetime"), static_cast<double>(o.created_at) },
            { QStringLiteral("shop_name"), plan ? plan->name : QString() },
        });
    }
    c.ok(QStringLiteral("获取成功"), list);
}

} // namespace

// The payOrder lambda captures context by reference, so the context must outlive the server.
void add(httplib::Server &server, service_context &context)
{
    service_routes::add(server, "/app/buy", service_routes::method::post, context, buy);
    // Other methods were never refused here: they find no path.
    service_routes::add(
        server, "/app/payOrder", service_routes::method::get_or_post,
        [&context](service_request &c) { pay_order_list(context, c); }, false);
}

} // namespace order_routes
