#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Limits a guarded_server enforces before the HTTP library sees a request.
struct guard_limits {
    // The whole request head, from the moment the connection waits for it.
    std::chrono::milliseconds head_timeout { 5000 };
    // A kept-alive connection waiting for its next request.
    std::chrono::milliseconds idle_timeout { 2000 };
    // The whole body, once the head is in.
    std::chrono::milliseconds body_timeout { 5000 };
    std::chrono::milliseconds write_timeout { 5000 };
    size_t max_head_bytes = 16 * 1024;
    size_t max_header_lines = 64;
    size_t max_body_bytes = 64 * 1024;
    // Connections waiting for a head; when full, the one waiting longest is dropped.
    size_t max_waiting = 256;
    size_t workers = 16;
};

// The parts of a request head the screen may look at; header names in lower case.
struct request_head {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;

    std::string header(const std::string &lower_name) const;
};

// An httplib server whose connections wait for their request head in one polling thread, so a
// worker is taken only by a complete request: peers that trickle bytes, idle or send endless
// headers never hold a worker, and each is bounded in time and size. Range headers are dropped
// (whole replies only) and a request without Content-Length or Transfer-Encoding has an empty
// body, as HTTP/1.1 says, instead of one read until the peer gives up.
// Routes, handlers and the logger are registered on the httplib::Server base as usual.
class guarded_server : public httplib::Server {
public:
    explicit guarded_server(const guard_limits &limits);
    ~guarded_server() override;

    guarded_server(const guarded_server &) = delete;
    guarded_server &operator=(const guarded_server &) = delete;

    // Binds host:port (port 0 picks a free one) without SO_REUSEPORT, so a busy port is an error.
    // Returns the bound port, or -1 with the reason in error.
    int open(const std::string &host, int port, std::string *error);
    // Serves until shutdown(); returns at once when shutdown() came first.
    void serve();
    // From any thread, also before serve() has begun.
    void shutdown();

    // Runs on a complete head before any body is read; a non-zero status refuses the request.
    std::function<int(const request_head &)> screen;
    // Runs before routing; may rewrite the request (for instance normalise its path).
    std::function<void(httplib::Request &)> prepare;
    // Content type and body of a refusal the guard answers itself (400, 401, 408, 413, 431).
    std::function<std::pair<std::string, std::string>(int status)> refusal;

private:
    struct connection;
    class limited_stream;

    void poll_once();
    void accept_new(std::chrono::steady_clock::time_point now);
    void read_head(connection &c, std::chrono::steady_clock::time_point now);
    void check_head(std::vector<std::unique_ptr<connection>>::iterator it,
                    std::chrono::steady_clock::time_point now);
    void hand_over(std::unique_ptr<connection> c, std::string head,
                   std::chrono::steady_clock::time_point now);
    void refuse(connection &c, int status, std::chrono::steady_clock::time_point now);
    void serve_request(std::unique_ptr<connection> c, std::string head);
    void give_back(std::unique_ptr<connection> c);
    void wake();

    guard_limits limits_;
    int listen_fd_ = -1;
    int wake_fds_[2] = { -1, -1 };
    std::atomic<bool> stopping_ { false };
    std::vector<std::unique_ptr<connection>> waiting_;
    std::mutex returned_lock_;
    std::vector<std::unique_ptr<connection>> returned_;
    std::unique_ptr<httplib::ThreadPool> pool_;
};
