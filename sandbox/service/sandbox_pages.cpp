/*
 * Serves browser pages for the sandbox. The outbox lists the SMS and email codes the store
 * records, either as an HTML table or as JSON. Each order gets a pay page with a confirm form, and
 * there are small info pages that app_config links to. The pay page reads an order by its trade
 * number, and its form posts to the confirm route, which calls store.pay_order with the plan's
 * level, days and traffic. Text taken from the store or the URL is HTML-escaped before it goes
 * into markup.
 */
#include "sandbox/service/service_catalogue.h"
#include "sandbox/service/service_context.h"
#include "sandbox/service/service_request.h"
#include "sandbox/service/service_routes.h"
#include "sandbox/service/service_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <httplib.h>

namespace sandbox_pages {

namespace {

// Plans give traffic in GB and pay_order is passed bytes, so 100 GB becomes 100 × 1073741824 =
// 107374182400.
constexpr qint64 gib = 1024LL * 1024 * 1024;

QString html_escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

void outbox_page(service_context &ctx, service_request &c, bool as_json)
{
    // At most 200 messages are read from the store.
    const QVector<code_record> messages = ctx.store.outbox(200);
    // Both views compare against this one moment, and a code whose expires_at equals now already
    // counts as expired.
    const qint64 now = service_context::now_secs();
    if (as_json) {
        QJsonArray list;
        for (const code_record &m : messages) {
            list.append(QJsonObject {
                { QStringLiteral("id"), static_cast<double>(m.id) },
                { QStringLiteral("kind"), m.kind },
                { QStringLiteral("to"), m.target },
                { QStringLiteral("type"), m.purpose },
                { QStringLiteral("code"), m.code },
                { QStringLiteral("sent_at"), service_context::local_time_text(m.created_at) },
                { QStringLiteral("expires_at"), service_context::local_time_text(m.expires_at) },
                { QStringLiteral("expired"), m.expires_at <= now },
                { QStringLiteral("used"), m.used },
            });
        }
        c.res.set_content(QJsonDocument(QJsonObject { { QStringLiteral("messages"), list } })
                              .toJson(QJsonDocument::Compact)
                              .toStdString(),
                          "application/json; charset=utf-8");
        return;
    }
    QString rows;
    // The HTML table walks the list from its end, so its rows are in the reverse of the JSON
    // order; the page text says the newest comes first.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        // used is tested before expiry, so a used code shows as used even after it expires.
        const QString state = it->used ? QStringLiteral("已使用")
            : it->expires_at <= now    ? QStringLiteral("已过期")
                                       : QStringLiteral("有效");
        rows += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td><b>%5</b></td><td>%6</"
                               "td><td>%7</td></tr>")
                    .arg(html_escaped(service_context::local_time_text(it->created_at)),
                         it->kind == QLatin1String("sms") ? QStringLiteral("短信") : QStringLiteral("邮件"),
                         html_escaped(it->target), QString::number(it->purpose), html_escaped(it->code),
                         html_escaped(service_context::local_time_text(it->expires_at)), state);
    }
    c.html(200,
           service_routes::page(
               QStringLiteral("Tervan加速 沙盒 收件箱"),
               QStringLiteral(
                   "<p>短信和邮件验证码不会真的发出，而是显示在这里（最新的在最上面）。</p>"
                   "<table><tr><th>发送时间</th><th>类型</th><th>收件人</th><th>用途</th><th>验证码</th>"
                   "<th>有效期至</th><th>状态</th></tr>")
                   + rows + QStringLiteral("</table>")));
}

void pay_page(service_context &ctx, service_request &c, const QString &tradeno, bool confirm)
{
    // Trade numbers longer than 64 characters are not looked up and get the 404 page.
    const auto order = tradeno.size() <= 64 ? ctx.store.order(tradeno) : std::nullopt;
    if (!order) {
        c.html(404,
               service_routes::page(QStringLiteral("订单不存在"), QStringLiteral("<p>找不到这个订单。</p>")));
        return;
    }
    const service_catalogue::plan *plan = service_catalogue::find_plan(order->shop_id);
    if (confirm) {
        // Only an unpaid order whose plan still exists in the catalogue can be confirmed; anything
        // else gets the 409 page.
        if (order->status != 0 || !plan) {
            c.html(409,
                   service_routes::page(QStringLiteral("订单已支付"),
                                        QStringLiteral("<p>这个订单已经支付过了。</p>")));
            return;
        }
        // A false result from pay_order gets the same 409 page as an order that was already paid.
        if (!ctx.store.pay_order(order->tradeno, plan->level, plan->days, plan->traffic_gb * gib,
                                 service_context::now_secs())) {
            c.html(409,
                   service_routes::page(QStringLiteral("订单已支付"),
                                        QStringLiteral("<p>这个订单已经支付过了。</p>")));
            return;
        }
        std::printf("[pay] order %s paid\n", order->tradeno.toUtf8().constData());
        std::fflush(stdout);
        c.html(
            200,
            service_routes::page(QStringLiteral("支付成功"),
                                 QStringLiteral("<p>订单 %1 已支付，会员和流量已到账。请回到客户端刷新。</p>")
                                     .arg(html_escaped(order->tradeno))));
        return;
    }
    // Shows the channel's display name, falling back to the stored pay_server when no channel in
    // the catalogue matches it.
    const QString channel_name = [&order]() {
        for (const service_catalogue::channel &ch : service_catalogue::channels())
            if (ch.pay_server == order->pay_server)
                return ch.pay_name;
        return order->pay_server;
    }();
    QString body
        = QStringLiteral("<table><tr><th>订单号</th><td>%1</td></tr><tr><th>商品</th><td>%2</td></tr>"
                         "<tr><th>金额</th><td>¥ %3</td></tr><tr><th>支付方式</th><td>%4</td></tr>"
                         "<tr><th>状态</th><td>%5</td></tr></table>")
              .arg(html_escaped(order->tradeno), html_escaped(plan ? plan->name : QString()),
                   service_catalogue::cents_text(order->price_cents), html_escaped(channel_name),
                   order->status == 0 ? QStringLiteral("待支付") : QStringLiteral("已支付"));
    // The confirm form appears only while the order is unpaid. It posts to the route whose handler
    // calls pay_page with confirm set.
    if (order->status == 0) {
        body += QStringLiteral("<form method=\"post\" action=\"/sandbox/pay/%1/confirm\"><p>"
                               "<button type=\"submit\">确认支付（沙盒，不扣款）</button></p></form>")
                    .arg(html_escaped(order->tradeno));
    }
    c.html(200, service_routes::page(QStringLiteral("Tervan加速 沙盒 支付"), body));
}

void info_page(service_context &, service_request &c, const QString &name)
{
    // These are the page names app_config links to, plus home, which the root route asks for.
    static const QStringList known { QStringLiteral("home"),     QStringLiteral("nav"),
                                     QStringLiteral("problem"),  QStringLiteral("ticket"),
                                     QStringLiteral("repasswd"), QStringLiteral("support"),
                                     QStringLiteral("download"), QStringLiteral("ad") };
    // Any other name gets a 404 with an empty body.
    if (!known.contains(name)) {
        c.html(404, service_routes::page(QStringLiteral("页面不存在"), QString()));
        return;
    }
    c.html(200,
           service_routes::page(QStringLiteral("Tervan加速 沙盒"),
                                QStringLiteral("<p>这是本地沙盒服务的演示页面（%1）。</p><p><a "
                                               "href=\"/sandbox/outbox\">验证码收件箱</a></p>")
                                    .arg(html_escaped(name))));
}

// Returns capture group n of the route's pattern; the pay and page routes use group 1, the ([^/]+)
// segment.
QString match(const httplib::Request &req, int n)
{
    return QString::fromStdString(req.matches[n].str());
}

} // namespace

void add(httplib::Server &server, service_context &context)
{
    using service_routes::method;
    service_routes::add(
        server, "/sandbox/outbox", method::get,
        [&context](service_request &c) { outbox_page(context, c, false); }, false);
    // The dot is escaped because the path is a regular expression.
    service_routes::add(
        server, "/sandbox/outbox\\.json", method::get,
        [&context](service_request &c) { outbox_page(context, c, true); }, false);
    // [^/]+ keeps the segment free of slashes, so a path ending in /confirm is matched only by the
    // confirm pattern, which accepts POST alone.
    service_routes::add(
        server, "/sandbox/pay/([^/]+)", method::get,
        [&context](service_request &c) { pay_page(context, c, match(c.req, 1), false); }, false);
    service_routes::add(
        server, "/sandbox/pay/([^/]+)/confirm", method::post,
        [&context](service_request &c) { pay_page(context, c, match(c.req, 1), true); }, false);
    service_routes::add(
        server, "/sandbox/page/([^/]+)", method::get,
        [&context](service_request &c) { info_page(context, c, match(c.req, 1)); }, false);
    service_routes::add(
        server, "/", method::get,
        [&context](service_request &c) { info_page(context, c, QStringLiteral("home")); }, false);
}

} // namespace sandbox_pages
