/*
 * Serves a user's subscription at /sub/<token>/<kind>. The token picks the account from the store,
 * and the kind chooses between a base64 ssr list that carries the account's remaining traffic and
 * expiry, or a proxy-core YAML configuration built with the context's core port settings. An
 * unknown token and an unknown kind both get a bare 404.
 */
#include "sandbox/service/service_context.h"
#include "sandbox/service/service_request.h"
#include "sandbox/service/service_routes.h"
#include "sandbox/service/service_store.h"
#include "sandbox/service/subscription_text.h"

#include <httplib.h>

namespace subscription_routes {

namespace {

constexpr qint64 gib = 1024LL * 1024 * 1024;

void subscription(service_context &ctx, service_request &c, const QString &token, const QString &kind)
{
    // Tokens longer than 64 characters are refused before any store lookup and fall through to the
    // 404 below.
    const auto user = token.size() <= 64 ? ctx.store.user_by_sub_token(token) : std::nullopt;
    if (!user || (kind != QLatin1String("ssr") && kind != QLatin1String("clash"))) {
        c.res.status = 404;
        return;
    }
    // The first 16 characters of the subscription token serve as the password of every line.
    const QString line_password = user->sub_token.left(16);
    if (kind == QLatin1String("ssr")) {
        // Example: transfer_enable 10 GiB, u 1 GiB and d 2 GiB leave 7 GiB, shown as "7.00 GB".
        // The value goes negative once u plus d exceeds the allowance.
        const qint64 left = user->transfer_enable - user->u - user->d;
        const QString status = QStringLiteral("剩余流量: %1 GB, 到期时间: %2")
                                   .arg(QString::number(static_cast<double>(left) / gib, 'f', 2),
                                        service_context::local_time_text(user->class_expire));
        c.res.set_content(subscription_text::ssr(line_password, status).toStdString(),
                          "text/plain; charset=utf-8");
    } else {
        c.res.set_content(subscription_text::clash_yaml(line_password, ctx.settings.core).toStdString(),
                          "text/yaml; charset=utf-8");
    }
}

} // namespace

void add(httplib::Server &server, service_context &context)
{
    // The first capture is the token and the second the kind, and neither may contain a slash. The
    // context is captured by reference, so it must outlive the server.
    server.Get("/sub/([^/]+)/([^/]+)", [&context](const httplib::Request &req, httplib::Response &res) {
        service_request c { req, res, {} };
        subscription(context, c, QString::fromStdString(req.matches[1].str()),
                     QString::fromStdString(req.matches[2].str()));
    });
}

} // namespace subscription_routes
