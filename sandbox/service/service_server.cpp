/*
 * Assembles the sandbox service on one guarded HTTP server. The constructor normalises request
 * paths, registers every area's routes against the shared context, and installs the delay, error,
 * exception and logging hooks. bind() takes the configured address and records the port actually
 * bound in the context, which base_url() reads; run() then serves until stop(). Failures outside
 * the handlers are answered in the same JSON envelope the handlers use, with code 0.
 */
#include "sandbox/service/service_server.h"

#include "sandbox/common/guarded_server.h"
#include "sandbox/common/sandbox_startup.h"
#include "sandbox/service/form_data.h"
#include "sandbox/service/service_routes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

std::string envelope(const QString &msg)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("code"), 0 }, { QStringLiteral("msg"), msg } })
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// Statuses with no text of their own, such as 400, fall back to the parameter-error text.
QString refusal_text(int status)
{
    switch (status) {
    case 404:
        return QStringLiteral("接口不存在");
    case 405:
        return QStringLiteral("请求方式错误");
    case 408:
        return QStringLiteral("请求超时");
    case 413:
    case 414:
    case 431:
        return QStringLiteral("请求过大");
    default:
        return QStringLiteral("参数错误");
    }
}

// Subscription tokens are the user's credentials for the lines: never printed.
QString masked_path(const std::string &path)
{
    static const QRegularExpression sub(QStringLiteral("/sub/[^/?]+"));
    return QString::fromStdString(form_data::normalised_path(path)).replace(sub, QStringLiteral("/sub/***"));
}

guard_limits service_limits()
{
    guard_limits limits;
    // Form bodies are small; anything larger is refused before it reaches a handler.
    limits.max_body_bytes = 64 * 1024;
    limits.workers = 16;
    limits.max_waiting = 512;
    return limits;
}

} // namespace

service_server::service_server(service_store &store, const service_settings &settings)
    : context_(store, settings)
    , http_(std::make_unique<guarded_server>(service_limits()))
{
    // The client's base URL ends in '/' and its paths begin with one: "//app/userInfo" is "/app/userInfo".
    http_->prepare = [](httplib::Request &req) { req.path = form_data::normalised_path(req.path); };
    http_->refusal = [](int status) {
        return std::make_pair(std::string("application/json; charset=utf-8"), envelope(refusal_text(status)));
    };
    // context_ is declared before http_, so it is built first and destroyed last, and the
    // references the routes hold stay valid for the server's whole life.
    auth_routes::add(*http_, context_);
    account_routes::add(*http_, context_);
    catalogue_routes::add(*http_, context_);
    order_routes::add(*http_, context_);
    subscription_routes::add(*http_, context_);
    sandbox_pages::add(*http_, context_);

    // The sleep runs after routing, once the handler has answered, so the finished response is
    // what gets held back.
    if (settings.delay_ms > 0) {
        const auto delay = std::chrono::milliseconds(settings.delay_ms);
        http_->set_post_routing_handler(
            [delay](const httplib::Request &, httplib::Response &) { std::this_thread::sleep_for(delay); });
    }
    // Only bodies the handlers left empty are filled: handler answers keep their own JSON, and any
    // /sub/ path keeps an empty body.
    http_->set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        // A failed subscription download stays empty, so the client has nothing to mistake for lines.
        if (!res.body.empty() || form_data::normalised_path(req.path).rfind("/sub/", 0) == 0)
            return;
        res.set_content(envelope(refusal_text(res.status)), "application/json; charset=utf-8");
    });
    // An exception from a handler becomes a 500 with a fixed envelope, and the exception itself is
    // dropped.
    http_->set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        res.status = 500;
        res.set_content(R"({"code":0,"msg":"服务器内部错误"})", "application/json; charset=utf-8");
    });
    http_->set_logger([](const httplib::Request &req, const httplib::Response &res) {
        // Each request is logged as method, masked path and status, and the output is flushed at
        // once so a reader of stdout sees it straight away.
        std::printf("%s %s %d\n", req.method.c_str(), masked_path(req.path).toUtf8().constData(), res.status);
        std::fflush(stdout);
    });
}

service_server::~service_server() = default;

bool service_server::bind(QString *error)
{
    std::string reason;
    const int port = sandbox_startup::bind(*http_, context_.settings.host.toStdString(),
                                           context_.settings.port, &reason);
    if (port <= 0) {
        *error = QString::fromStdString(reason);
        return false;
    }
    // With a configured port of 0 this is the port the system picked, and base_url() and port()
    // show it.
    context_.port = port;
    return true;
}

void service_server::run()
{
    http_->serve();
}

void service_server::stop()
{
    http_->shutdown();
}
