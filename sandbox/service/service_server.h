#pragma once

#include "sandbox/service/form_data.h"
#include "sandbox/service/subscription_text.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

class service_store;
struct user_record;

struct service_settings {
    QString host = QStringLiteral("127.0.0.1");
    int port = 18880;
    core_ports core;
    qint64 session_seconds = 7 * 86400;
    qint64 code_seconds = 600;
};

// The web API, the subscription server and the sandbox pages over cpp-httplib.
class service_server {
public:
    service_server(service_store &store, const service_settings &settings);
    ~service_server();
    service_server(const service_server &) = delete;
    service_server &operator=(const service_server &) = delete;

    bool bind(QString *error);
    int port() const { return port_; }
    QString base_url() const; // "http://127.0.0.1:18880", no trailing slash
    void run(); // blocks until stop()
    void stop(); // from any thread, also before run() has begun

private:
    struct request_context;

    void dispatch(const httplib::Request &req, httplib::Response &res);
    std::optional<int> session_user(const httplib::Request &req);
    // The signed-in user, or nothing after answering 403 with the not-logged-in envelope.
    std::optional<int> require_session(request_context &c);

    void auth_login(request_context &c);
    void phone_login(request_context &c);
    void auth_register(request_context &c);
    void email_reset(request_context &c);
    void send_email_code(request_context &c);
    void send_sms(request_context &c);
    void user_info(request_context &c);
    void app_config(request_context &c);
    void app_notice(request_context &c);
    void app_shop(request_context &c);
    void discount_list(request_context &c);
    void pay_method(request_context &c);
    void buy(request_context &c);
    void pay_order_list(request_context &c);

    void subscription(request_context &c, const QString &token, const QString &kind);
    void outbox_page(request_context &c, bool as_json);
    void pay_page(request_context &c, const QString &tradeno, bool confirm);
    void info_page(request_context &c, const QString &name);

    void start_session(request_context &c, int user_id, const QString &msg);
    void send_code(request_context &c, const QString &kind, const QString &target, int purpose);
    QJsonObject user_json(const user_record &user) const;

    service_store &store_;
    service_settings settings_;
    int port_ = 0;
    std::unique_ptr<httplib::Server> http_;
    std::atomic<bool> run_ended_ { false };
};
