#pragma once

#include "sandbox/service/subscription_text.h"

#include <QString>

#include <atomic>
#include <optional>

namespace httplib {
struct Request;
} // namespace httplib

class service_store;

struct service_settings {
    QString host = QStringLiteral("127.0.0.1");
    int port = 18880;
    core_ports core;
    qint64 session_seconds = 7 * 86400;
    qint64 code_seconds = 600;
    // Every answer is held back this long: a slow service for the client's time-out tests.
    int delay_ms = 0;
};

// What the request handlers of every area share: the data, the settings and the address the
// service is reachable at.
class service_context {
public:
    service_context(service_store &data, const service_settings &options);

    service_store &store;
    const service_settings settings;
    std::atomic<int> port { 0 };

    QString base_url() const; // "http://127.0.0.1:18880", no trailing slash
    // The user of a valid session cookie of the request.
    std::optional<int> session_user(const httplib::Request &req) const;

    static const char *session_cookie_name();
    static qint64 now_secs();
    static QString local_time_text(qint64 secs); // "yyyy-MM-dd hh:mm:ss"
};
