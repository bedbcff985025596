/*
 * Keeps HTTP connections in one polling thread until a full request head has arrived, then passes
 * each complete request to a worker of httplib's thread pool. serve() loops over poll_once(),
 * which accepts sockets, reads head bytes, enforces sizes and deadlines, and refuses bad heads
 * with a short reply followed by a drain period. hand_over() parses and rewrites the head, runs
 * the screen callback and queues serve_request(), where the library reads the body and answers
 * through limited_stream. A kept-alive connection comes back through the mutex-guarded returned_
 * list and the wake pipe, so only the polling thread ever touches waiting_.
 */
#include "sandbox/common/guarded_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

// After a refusal, further bytes from the peer are read and dropped for this long before the
// socket is closed.
constexpr auto drain_time = std::chrono::milliseconds(1000);
// Caps the bytes dropped while draining; past 1 MiB the connection is closed at once.
constexpr size_t max_drain_bytes = 1 << 20;

// Each byte goes through unsigned char because std::tolower only accepts values representable as
// unsigned char (or EOF).
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Strips only spaces and tabs from both ends; a value of nothing but blanks gives an empty string,
// and two spaces, gzip and a tab give gzip.
std::string trimmed(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Turns a deadline into a poll time-out: 0 once it has passed, so poll only checks and returns,
// and never above 60000, so one poll waits at most a minute. A deadline 1500 ms ahead gives 1500.
int millis_until(clock_type::time_point deadline)
{
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 60000));
}

// Adds O_NONBLOCK to the flags already set, so none of them is lost.
void set_non_blocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

// Reason texts for the statuses the guard itself sends; any other status a screen returns goes out
// as Error.
const char *reason_phrase(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

// Fills ip and port with the numeric peer address (peer true) or local address of fd; on any
// failure both keep their old values, which is why open() presets its port to -1.
void address_of(int fd, bool peer, std::string &ip, int &port)
{
    sockaddr_storage addr {};
    socklen_t len = sizeof addr;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len)
                        : ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    if (rc != 0)
        return;
    char host[NI_MAXHOST] = {};
    char serv[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr *>(&addr), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV)
        == 0) {
        ip = host;
        port = std::atoi(serv);
    }
}

} // namespace

// Returns the value of the first header with exactly that lower-case name, or an empty string, so
// an absent header and an empty one look the same.
std::string request_head::header(const std::string &lower_name) const
{
    for (const auto &h : headers)
        if (h.first == lower_name)
            return h.second;
    return {};
}

// One client socket and its state between requests; it owns the descriptor and closes it when
// destroyed, so resetting or erasing the unique_ptr that holds it closes the connection. Its
// deadline is the head time-out, the idle time-out or the end of draining, depending on its phase.
struct guarded_server::connection {
    explicit connection(int socket_fd)
        : fd(socket_fd)
    {
    }
    ~connection()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
    std::string buffer; // bytes of the next head, or pipelined bytes after the last request
    clock_type::time_point deadline;
    bool draining = false; // refused: what still arrives is read and dropped until the deadline
    size_t drained = 0;
};

// What the library reads a request from and writes its reply to: the head already read, then the
// socket, each read and write bounded by its deadline.
class guarded_server::limited_stream : public httplib::Stream {
public:
    // data holds the rewritten head plus any bytes read past it, which reads return before the
    // socket is touched; read_deadline bounds the whole body, while each write gets write_timeout
    // from its own start.
    limited_stream(int fd, std::string data, clock_type::time_point read_deadline,
                   std::chrono::milliseconds write_timeout)
        : fd_(fd)
        , data_(std::move(data))
        , read_deadline_(read_deadline)
        , write_timeout_(write_timeout)
    {
    }

    // Buffered bytes count as readable without polling; otherwise it waits for input until the
    // fixed read deadline.
    bool is_readable() const override { return offset_ < data_.size() || wait_for(POLLIN, read_deadline_); }
    bool is_writable() const override { return wait_for(POLLOUT, clock_type::now() + write_timeout_); }

    // Hands out buffered bytes first, possibly over several calls, then reads the socket, passing
    // recv's 0 up as end of stream. A would-block or interrupted recv waits for input until the
    // read deadline and retries; any other error or a passed deadline yields -1.
    ssize_t read(char *ptr, size_t size) override
    {
        if (offset_ < data_.size()) {
            const size_t n = std::min(size, data_.size() - offset_);
            std::memcpy(ptr, data_.data() + offset_, n);
            offset_ += n;
            return ssize_t(n);
        }
        for (;;) {
            const ssize_t n = ::recv(fd_, ptr, size, 0);
            if (n >= 0)
                return n;
            if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                || !wait_for(POLLIN, read_deadline_))
                return -1;
        }
    }

    // Sends the whole buffer or fails: partial sends loop, a full socket buffer waits for POLLOUT,
    // and the time-out counts from the start of this call. MSG_NOSIGNAL turns a write to a closed
    // peer into an error instead of SIGPIPE.
    ssize_t write(const char *ptr, size_t size) override
    {
        size_t done = 0;
        const auto deadline = clock_type::now() + write_timeout_;
        while (done < size) {
            const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                || !wait_for(POLLOUT, deadline))
                return -1;
        }
        return ssize_t(size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        address_of(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        address_of(fd_, false, ip, port);
    }
    socket_t socket() const override { return fd_; }

    // Bytes that arrived behind the request (a pipelined next request).
    std::string rest() const { return data_.substr(std::min(offset_, data_.size())); }

private:
    // Polls the socket until the deadline, restarting after a signal with the time then left;
    // returns false on time-out or any other poll error.
    bool wait_for(short events, clock_type::time_point deadline) const
    {
        pollfd p { fd_, events, 0 };
        for (;;) {
            const int rc = ::poll(&p, 1, millis_until(deadline));
            if (rc > 0)
                return true;
            if (rc == 0 || errno != EINTR)
                return false;
        }
    }

    int fd_;
    std::string data_;
    // How many bytes of data_ have been handed out; rest() returns what lies beyond.
    size_t offset_ = 0;
    clock_type::time_point read_deadline_;
    std::chrono::milliseconds write_timeout_;
};

// The library's own payload limit is set to the same max_body_bytes, so a Transfer-Encoding body,
// which hand_over cannot size, is bounded there.
guarded_server::guarded_server(const guard_limits &limits)
    : limits_(limits)
{
    set_payload_max_length(limits.max_body_bytes);
    // If pipe fails the wake descriptors stay -1: wake() then does nothing and poll ignores the
    // negative descriptor. Both ends are non-blocking so a full pipe never stalls a writer and the
    // drain loop stops once the pipe is empty.
    if (::pipe(wake_fds_) == 0) {
        set_non_blocking(wake_fds_[0]);
        set_non_blocking(wake_fds_[1]);
    }
}

// Stops serving, then destroys the pool before the listening socket and both wake descriptors are
// closed.
guarded_server::~guarded_server()
{
    shutdown();
    pool_.reset();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    for (int fd : wake_fds_)
        if (fd >= 0)
            ::close(fd);
}

// Accepts only numeric hosts and ports (AI_NUMERICHOST), so a name such as localhost fails here;
// only the first address found is tried.
int guarded_server::open(const std::string &host, int port, std::string *error)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        *error = "invalid address " + host;
        return -1;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    const bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0
        && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 128) == 0;
    // errno is taken before freeaddrinfo so the reported reason is that of the failed socket,
    // setsockopt, bind or listen call.
    const int saved = errno;
    ::freeaddrinfo(found);
    if (!ok) {
        *error = std::strerror(saved);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Non-blocking so accept_new can call accept4 until no connection is pending.
    set_non_blocking(fd);
    std::string ip;
    int bound = -1;
    // Reads back the actual port, which is how a request for port 0 learns the free port; bound
    // stays -1 if that lookup fails.
    address_of(fd, false, ip, bound);
    listen_fd_ = fd;
    // The library ends streamed replies when it takes its listening socket for closed.
    svr_sock_ = fd;
    return bound;
}

// Runs on the caller's thread until shutdown(); the pool gets limits_.workers threads. After the
// loop, waiting connections are closed, the pool is shut down, and then connections the workers
// handed back in the meantime are closed under the lock.
void guarded_server::serve()
{
    if (listen_fd_ < 0)
        return;
    pool_ = std::make_unique<httplib::ThreadPool>(limits_.workers);
    while (!stopping_)
        poll_once();
    waiting_.clear();
    pool_->shutdown();
    std::lock_guard<std::mutex> guard(returned_lock_);
    returned_.clear();
}

// stopping_ is atomic, so any thread may set it; the wake byte makes a blocked poll return at once
// so the loop sees it.
void guarded_server::shutdown()
{
    stopping_ = true;
    // Marking the library's socket closed also ends replies still streaming on workers.
    svr_sock_ = INVALID_SOCKET;
    wake();
}

// One byte in the pipe makes the polling thread's poll report its read end. When the pipe is full
// the write fails, which changes nothing since the read end already reports input.
void guarded_server::wake()
{
    if (wake_fds_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fds_[1], &byte, 1);
    }
}

// One pass of the polling thread: adopt returned connections, parse heads already buffered, poll
// everything, then read, expire and accept in that order.
void guarded_server::poll_once()
{
    {
        // Connections handed back by workers join waiting_ here, on the thread that owns waiting_.
        std::lock_guard<std::mutex> guard(returned_lock_);
        for (auto &c : returned_)
            waiting_.push_back(std::move(c));
        returned_.clear();
    }
    // A kept-alive connection may come back with a pipelined request already read.
    const auto now_before = clock_type::now();
    // An index loop, because check_head can empty a slot by handing its connection over and a
    // refusal in hand_over appends to waiting_, which may reallocate; draining connections are
    // skipped since their bytes are never parsed.
    for (size_t i = 0; i < waiting_.size(); ++i)
        if (waiting_[i] && !waiting_[i]->draining && !waiting_[i]->buffer.empty())
            check_head(waiting_.begin() + long(i), now_before);
    // Emptied slots go before the poll list is built, so waiting_[i] matches fds[i + 2].
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), nullptr), waiting_.end());
    std::vector<pollfd> fds;
    fds.push_back({ wake_fds_[0], POLLIN, 0 });
    fds.push_back({ listen_fd_, POLLIN, 0 });
    // poll waits at most one second, or less when a deadline comes sooner: a head deadline 300 ms
    // away gives a 300 ms time-out.
    auto next_deadline = clock_type::now() + std::chrono::seconds(1);
    for (const auto &c : waiting_) {
        fds.push_back({ c->fd, POLLIN, 0 });
        next_deadline = std::min(next_deadline, c->deadline);
    }
    const int rc = ::poll(fds.data(), fds.size(), millis_until(next_deadline));
    if (rc < 0 && errno != EINTR)
        return;
    // The wake pipe is emptied fully so the next poll blocks again until a new wake().
    if (fds[0].revents) {
        char drain[64];
        while (::read(wake_fds_[0], drain, sizeof drain) > 0) { }
    }
    if (stopping_)
        return;
    const auto now = clock_type::now();
    // Connections are looked at in the order they were polled; hand_over and refuse take them out.
    std::vector<connection *> ready;
    // Pointers are gathered first because read_head may empty slots or append to waiting_, which
    // would break the index matching; read_head looks each one up again.
    for (size_t i = 2; i < fds.size(); ++i)
        if (fds[i].revents)
            ready.push_back(waiting_[i - 2].get());
    for (connection *c : ready)
        read_head(*c, now);
    // Expires head and idle time-outs as well as drain periods that have ended.
    for (auto &c : waiting_) {
        if (c && c->deadline <= now) {
            // A peer that sent part of a head hears why it is dropped; a silent one is just closed.
            if (!c->draining && !c->buffer.empty()) {
                refuse(*c, 408, now);
                continue;
            }
            c.reset();
        }
    }
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), nullptr), waiting_.end());
    if (fds[1].revents)
        accept_new(now);
}

// Accepts at most 64 sockets per pass so a flood of connections cannot hold up the rest of the
// loop, stopping early once accept4 finds none pending. With max_waiting connections already
// waiting, the one with the earliest deadline is closed to make room, which may be an idle or
// draining connection rather than a half-sent head.
void guarded_server::accept_new(clock_type::time_point now)
{
    for (int round = 0; round < 64; ++round) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (waiting_.size() >= limits_.max_waiting) {
            auto oldest
                = std::min_element(waiting_.begin(), waiting_.end(),
                                   [](const auto &a, const auto &b) { return a->deadline < b->deadline; });
            waiting_.erase(oldest);
        }
        auto c = std::make_unique<connection>(fd);
        // Until its first bytes arrive this is the time allowed to stay silent; read_head then
        // restarts the head time from those bytes.
        c->deadline = now + limits_.head_timeout;
        waiting_.push_back(std::move(c));
    }
}

// Finds the connection's slot because check_head works on the iterator, ignoring a pointer no
// longer in waiting_. Reads at most 4096 bytes per readiness, so one fast peer cannot hold the
// loop.
void guarded_server::read_head(connection &c, clock_type::time_point now)
{
    const auto it
        = std::find_if(waiting_.begin(), waiting_.end(), [&c](const auto &p) { return p.get() == &c; });
    if (it == waiting_.end())
        return;
    char chunk[4096];
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    // End of stream or a hard error closes the connection by resetting its slot; would-block and
    // interrupted reads just wait for the next pass.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        it->reset();
        return;
    }
    if (n < 0)
        return;
    // A refused connection only counts what it discards; beyond 1 MiB it is closed before the
    // drain time ends.
    if (c.draining) {
        c.drained += size_t(n);
        if (c.drained > max_drain_bytes)
            it->reset();
        return;
    }
    // An idle kept-alive connection gets the full head time once its next request begins.
    if (c.buffer.empty())
        c.deadline = std::max(c.deadline, now + limits_.head_timeout);
    // Bytes after the head stay in buffer and later precede the socket in the worker's stream, as
    // the start of the body or a pipelined request.
    c.buffer.append(chunk, size_t(n));
    check_head(it, now);
}

// head_size runs through the blank line, or over the whole buffer while none has arrived, so an
// overlong head is refused before it completes. The newline limit adds the request line and the
// blank line: with 64 header lines allowed, 66 newlines pass and 67 draw 431. A complete head is
// cut from the buffer and handed over, leaving the slot empty.
void guarded_server::check_head(std::vector<std::unique_ptr<connection>>::iterator it,
                                clock_type::time_point now)
{
    connection &c = **it;
    const size_t end = c.buffer.find("\r\n\r\n");
    const size_t head_size = end == std::string::npos ? c.buffer.size() : end + 4;
    const size_t lines = size_t(std::count(c.buffer.begin(), c.buffer.begin() + long(head_size), '\n'));
    if (head_size > limits_.max_head_bytes || lines > limits_.max_header_lines + 2) {
        refuse(c, 431, now);
        return;
    }
    if (end == std::string::npos)
        return;
    std::unique_ptr<connection> taken = std::move(*it);
    std::string head = taken->buffer.substr(0, head_size);
    taken->buffer.erase(0, head_size);
    hand_over(std::move(taken), std::move(head), now);
}

// Refuses with 400, 413 or a screen status, or builds the head the library will read: the same
// lines without Range or If-Range, plus Content-Length: 0 when neither Content-Length nor
// Transfer-Encoding came. Refused connections stay in waiting_ to drain; accepted ones go to a
// worker.
void guarded_server::hand_over(std::unique_ptr<connection> c, std::string head, clock_type::time_point now)
{
    // A refused request's connection waits in the poll set while its remaining bytes are drained.
    const auto refuse_taken = [this, &c, now](int status) {
        refuse(*c, status, now);
        waiting_.push_back(std::move(c));
    };
    request_head parsed;
    std::string rewritten;
    bool has_length = false;
    size_t pos = 0;
    // The loop ends at the empty line that closes the head; check_head only passes heads that end
    // in one.
    for (int line_no = 0;; ++line_no) {
        const size_t eol = head.find("\r\n", pos);
        if (eol == std::string::npos || eol == pos)
            break;
        const std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (line_no == 0) {
            // The request line splits at its first two spaces: GET /a HTTP/1.1 gives method GET
            // and target /a, and fewer than two spaces is a 400.
            const size_t sp1 = line.find(' ');
            const size_t sp2 = line.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
            if (sp1 == std::string::npos || sp2 == std::string::npos) {
                refuse_taken(400);
                return;
            }
            parsed.method = line.substr(0, sp1);
            parsed.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            rewritten += line + "\r\n";
            continue;
        }
        const size_t colon = line.find(':');
        // A line with no colon or an empty name is a 400. The name is lower-cased for the screen,
        // while the rewritten head keeps the line as sent.
        if (colon == std::string::npos || colon == 0) {
            refuse_taken(400);
            return;
        }
        const std::string name = lower(line.substr(0, colon));
        const std::string value = trimmed(line.substr(colon + 1));
        // Whole replies only: overlapping ranges would let one request multiply its reply.
        if (name == "range" || name == "if-range")
            continue;
        // Only plain decimal digits pass: an empty value, a sign such as +5 or trailing text such
        // as 12x draws 400. A value beyond unsigned long long comes back from strtoull as its
        // maximum and so draws 413, like any length over max_body_bytes.
        if (name == "content-length") {
            char *stop = nullptr;
            const unsigned long long length = std::strtoull(value.c_str(), &stop, 10);
            if (value.empty() || *stop != '\0' || !std::isdigit(static_cast<unsigned char>(value[0]))) {
                refuse_taken(400);
                return;
            }
            if (length > limits_.max_body_bytes) {
                refuse_taken(413);
                return;
            }
            has_length = true;
        }
        // Transfer-Encoding also counts as a stated length, so no zero length is added and the
        // library reads that body itself.
        if (name == "transfer-encoding")
            has_length = true;
        parsed.headers.emplace_back(name, value);
        rewritten += line + "\r\n";
    }
    if (screen) {
        if (const int status = screen(parsed)) {
            refuse_taken(status);
            return;
        }
    }
    if (!has_length)
        rewritten += "Content-Length: 0\r\n";
    rewritten += "\r\n";
    // The queued task has to be copyable, so the move-only connection travels inside a shared_ptr
    // and is moved out when the worker runs.
    auto shared = std::make_shared<std::unique_ptr<connection>>(std::move(c));
    pool_->enqueue([this, shared, rewritten] { serve_request(std::move(*shared), rewritten); });
}

// Runs on a worker, with one deadline for the whole body. Ranges the library parsed are cleared
// before prepare runs. The connection goes back only if the library kept it open and the server is
// not stopping; otherwise it is destroyed here, closing its socket.
void guarded_server::serve_request(std::unique_ptr<connection> c, std::string head)
{
    limited_stream stream(c->fd, head + c->buffer, clock_type::now() + limits_.body_timeout,
                          limits_.write_timeout);
    bool closed = false;
    const bool ok = process_request(stream, stopping_, closed, [this](httplib::Request &req) {
        req.ranges.clear();
        if (prepare)
            prepare(req);
    });
    if (!ok || closed || stopping_)
        return;
    // Bytes the library left unread form a pipelined request, which poll_once parses before
    // polling.
    c->buffer = stream.rest();
    // The idle time-out bounds the wait for the next request; read_head extends it to the head
    // time-out once bytes come.
    c->deadline = clock_type::now() + limits_.idle_timeout;
    give_back(std::move(c));
}

// The lock guards returned_ against the polling thread, and wake() makes that thread notice the
// connection without waiting out its poll.
void guarded_server::give_back(std::unique_ptr<connection> c)
{
    {
        std::lock_guard<std::mutex> guard(returned_lock_);
        returned_.push_back(std::move(c));
    }
    wake();
}

// Sends a complete reply in one non-blocking send, shuts the write side and turns the connection
// into a draining one. For 431 with no refusal callback that is the status line, Connection: close
// and Content-Length: 0, then the blank line. Clearing buffer keeps pipelined bytes from ever
// being parsed, and the deadline becomes the drain end.
void guarded_server::refuse(connection &c, int status, clock_type::time_point now)
{
    std::pair<std::string, std::string> reply;
    if (refusal)
        reply = refusal(status);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status)
        + "\r\nConnection: close\r\nContent-Length: " + std::to_string(reply.second.size()) + "\r\n";
    if (!reply.first.empty())
        out += "Content-Type: " + reply.first + "\r\n";
    out += "\r\n" + reply.second;
    // Best effort: the reply is small and the connection is closed right after.
    [[maybe_unused]] const ssize_t n = ::send(c.fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c.fd, SHUT_WR);
    // Closing with unread bytes would reset the connection and could destroy the reply before the
    // peer reads it, so what the peer still sends is read and dropped for a short while.
    c.draining = true;
    c.buffer.clear();
    c.deadline = now + drain_time;
}
