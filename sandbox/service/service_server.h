#pragma once

#include "sandbox/service/service_context.h"

#include <QString>

#include <memory>

class guarded_server;
class service_store;

// The web API, the subscription server and the sandbox pages: each area registers its paths on
// one guarded HTTP server.
class service_server {
public:
    service_server(service_store &store, const service_settings &settings);
    ~service_server();
    service_server(const service_server &) = delete;
    service_server &operator=(const service_server &) = delete;

    bool bind(QString *error);
    int port() const { return context_.port; }
    QString base_url() const { return context_.base_url(); } // "http://127.0.0.1:18880", no trailing slash
    void run(); // blocks until stop()
    void stop(); // from any thread, also before run() has begun

private:
    service_context context_;
    std::unique_ptr<guarded_server> http_;
};
