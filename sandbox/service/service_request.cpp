/*
 * Gives the route handlers one way to register and to answer. Each route is wrapped so that the
 * query string and, for POSTs that are not multipart, the form body are decoded into fields before
 * the handler runs. Answers go out as the compact JSON envelope or as an HTML page. Registration
 * can make the methods a path does not take answer 405 with an envelope of the same shape.
 */
#include "sandbox/service/service_request.h"

#include "sandbox/service/service_context.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

void service_request::json(int status, int code, const QString &msg, const QJsonValue &data)
{
    QJsonObject envelope { { QStringLiteral("code"), code }, { QStringLiteral("msg"), msg } };
    // Undefined is the default, so ok(msg) without data gives only code and msg, as in
    // {"code":1,"msg":"..."}.
    if (!data.isUndefined())
        envelope.insert(QStringLiteral("data"), data);
    res.status = status;
    res.set_content(QJsonDocument(envelope).toJson(QJsonDocument::Compact).toStdString(),
                    "application/json; charset=utf-8");
}

void service_request::html(int status, const QString &text)
{
    res.status = status;
    res.set_content(text.toStdString(), "text/html; charset=utf-8");
}

std::optional<int> service_request::require_session(const service_context &context)
{
    const auto user = context.session_user(req);
    // The 403 is already written when this returns empty, so a caller only has to return.
    if (!user)
        json(403, 0, QStringLiteral("未登录"));
    return user;
}

namespace service_routes {

namespace {

// Decodes the query and, for form posts, the body; a field with a NUL in it is refused as a whole,
// since code further on would read the value only up to the NUL.
httplib::Server::Handler wrapped(service_handler handler)
{
    return [handler](const httplib::Request &req, httplib::Response &res) {
        service_request c { req, res, {} };
        const size_t q = req.target.find('?');
        if (q != std::string::npos)
            c.fields = form_data::parse(QByteArray::fromStdString(req.target.substr(q + 1)));
        // The query fields are passed to form_data::parse as the starting set for the body fields.
        if (req.method == "POST" && !req.is_multipart_form_data())
            c.fields = form_data::parse(QByteArray::fromStdString(req.body), c.fields);
        for (auto it = c.fields.cbegin(); it != c.fields.cend(); ++it) {
            // One NUL in any key or value refuses the whole request as a 200 with code 0, and the
            // handler never runs.
            if (it.key().contains(QChar(0)) || it.value().contains(QChar(0))) {
                c.refuse(QStringLiteral("参数错误"));
                return;
            }
        }
        handler(c);
    };
}

void method_not_allowed(const httplib::Request &, httplib::Response &res)
{
    res.status = 405;
    res.set_content(R"({"code":0,"msg":"请求方式错误"})", "application/json; charset=utf-8");
}

} // namespace

void add(httplib::Server &server, const char *pattern, method allowed, service_handler handler,
         bool refuse_others)
{
    const auto serve = wrapped(std::move(handler));
    // get_or_post sets both flags, get sets only the first and post only the second.
    const bool get = allowed != method::post;
    const bool post = allowed != method::get;
    if (get)
        server.Get(pattern, serve);
    else if (refuse_others)
        server.Get(pattern, method_not_allowed);
    if (post)
        server.Post(pattern, serve);
    else if (refuse_others)
        server.Post(pattern, method_not_allowed);
    // PUT, DELETE and PATCH are never served, only refused when refuse_others is set.
    if (refuse_others) {
        server.Put(pattern, method_not_allowed);
        server.Delete(pattern, method_not_allowed);
        server.Patch(pattern, method_not_allowed);
    }
}

void add(httplib::Server &server, const char *pattern, method allowed, service_context &context,
         context_handler handler)
{
    // The lambda holds a reference to context, so the context must outlive the server it is
    // registered on.
    add(server, pattern, allowed, [&context, handler](service_request &c) { handler(context, c); });
}

QString page(const QString &title, const QString &body)
{
    // Title and body are inserted as given, without escaping; the title fills both the window
    // title and the heading.
    return QStringLiteral("<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>") + title
        + QStringLiteral("</title><style>body{font-family:sans-serif;margin:2em;color:#333}"
                         "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:4px 10px}"
                         "button{background:#6CA4FF;color:#fff;border:0;padding:8px 24px;font-size:16px}"
                         "</style></head><body><h1>")
        + title + QStringLiteral("</h1>") + body + QStringLiteral("</body></html>");
}

} // namespace service_routes
