#pragma once

#include "sandbox/service/form_data.h"

#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

class service_context;

// One request to the web API or a sandbox page, with its decoded form fields and the ways to answer.
struct service_request {
    const httplib::Request &req;
    httplib::Response &res;
    form_fields fields;

    QString field(const char *key) const { return fields.value(QString::fromLatin1(key)); }

    // The JSON envelope {"code","msg","data"}; data is left out when undefined.
    void json(int status, int code, const QString &msg, const QJsonValue &data = QJsonValue::Undefined);
    void ok(const QString &msg, const QJsonValue &data = QJsonValue::Undefined) { json(200, 1, msg, data); }
    void refuse(const QString &msg) { json(200, 0, msg); }
    void html(int status, const QString &text);

    // The signed-in user, or nothing after answering 403 with the not-logged-in envelope.
    std::optional<int> require_session(const service_context &context);
};

using service_handler = std::function<void(service_request &)>;

namespace service_routes {

enum class method { get, post, get_or_post };

// Registers the handler for a path pattern (a regular expression on the normalised path); the
// methods the path does not take answer 405 when refuse_others is set.
void add(httplib::Server &server, const char *pattern, method allowed, service_handler handler,
         bool refuse_others = true);

// The same for a handler of one area of the service, which gets the service's context with each request.
using context_handler = void (*)(service_context &, service_request &);
void add(httplib::Server &server, const char *pattern, method allowed, service_context &context,
         context_handler handler);

// A sandbox page around the given body.
QString page(const QString &title, const QString &body);

} // namespace service_routes
