/*
 * Runs the local HTTP, SOCKS5 and mixed listeners on loopback and relays every accepted connection
 * straight to its destination. Each accepted socket becomes a session. A session reads a
 * handshake, resolves and connects to the destination, sends the client its answer and the
 * destination the first bytes, then copies data both ways until both ends finish. The server and
 * all sessions share one shared_state holding the traffic meter, the options, the route note, a
 * live-session count, and weak references that shutdown uses to reach open sessions.
 */
#include "sandbox/core/relay_server.h"

#include "sandbox/core/core_log.h"
#include "sandbox/core/http_proxy_request.h"
#include "sandbox/core/socks5_request.h"

#include <array>
#include <set>

using asio::ip::tcp;

// Owned jointly by the server and every session through shared_ptr, so it stays valid while any
// session is still alive.
struct relay_server::shared_state {
    traffic_meter &meter;
    options opts;
    std::function<std::string()> route_note;
    // Count of live sessions, raised in the session constructor and lowered in its destructor. The
    // max_sessions cap is checked against it.
    size_t sessions = 0;
    // Open connections, so that a shutdown can close them; pruned as connections end.
    std::set<std::weak_ptr<void>, std::owner_less<std::weak_ptr<void>>> open;
};

namespace {

std::string endpoint_text(const tcp::endpoint &ep)
{
    const auto addr = ep.address();
    const std::string host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
    return host + ":" + std::to_string(ep.port());
}

// Same format as endpoint_text, built from a host name or literal. Any host holding a colon is
// bracketed as IPv6.
std::string destination_text(const std::string &host, unsigned port)
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

constexpr size_t relay_buffer_size = 16 * 1024;
// The SOCKS handshake is refused once more than 1024 bytes are buffered.
constexpr size_t socks_head_limit = 1024;

// One client connection, from its first byte to its close. Every pending handler captures
// shared_from_this, so the session lives until the last handler has returned.
class session : public std::enable_shared_from_this<session> {
public:
    session(tcp::socket socket, relay_server::kind k, std::shared_ptr<relay_server::shared_state> st)
        : client(std::move(socket))
        , upstream(client.get_executor())
        , resolver(client.get_executor())
        , deadline(client.get_executor())
        , listener_kind(k)
        , state(std::move(st))
    {
        ++state->sessions;
        std::error_code ec;
        const auto remote = client.remote_endpoint(ec);
        peer = ec ? std::string("unknown peer") : endpoint_text(remote);
    }

    ~session() { --state->sessions; }

    // The handshake deadline covers everything up to dial, which re-arms the same timer for the
    // connect step.
    void start()
    {
        client.set_option(tcp::no_delay(true), ignored);
        arm_deadline(state->opts.handshake_timeout, "handshake timed out");
        read_head();
    }

    // closed makes every later handler return at once, and closing the sockets aborts their
    // pending operations. Calling this more than once is harmless, because errors go to ignored.
    void close()
    {
        closed = true;
        deadline.cancel();
        resolver.cancel();
        client.close(ignored);
        upstream.close(ignored);
    }

private:
    enum class protocol { unknown, http, socks };

    // One timer serves both the handshake and the connect deadline. Re-arming cancels the earlier
    // wait, whose handler then sees an error and returns. A firing that lands after relaying began
    // does nothing.
    void arm_deadline(std::chrono::milliseconds after, std::string what)
    {
        deadline.expires_after(after);
        deadline.async_wait([self = shared_from_this(), what = std::move(what)](const std::error_code &ec) {
            if (ec || self->closed || self->relaying)
                return;
            core_log::warning("[TCP] " + self->peer + " " + what);
            self->close();
        });
    }

    // Each read appends to head, and the whole buffer is parsed again. A parser that needs more
    // bytes answers incomplete, which leads back here.
    void read_head()
    {
        client.async_read_some(asio::buffer(chunk),
                               [self = shared_from_this()](const std::error_code &ec, size_t n) {
                                   if (self->closed)
                                       return;
                                   if (ec) {
                                       // A peer that connects and leaves without a word is common (port
                                       // probes); no log.
                                       self->close();
                                       return;
                                   }
                                   self->head.append(self->chunk.data(), n);
                                   self->process_head();
                               });
    }

    void process_head()
    {
        // The protocol is fixed from the first byte. A SOCKS listener always speaks SOCKS and an
        // HTTP listener always speaks HTTP. A mixed listener treats a first byte of 0x05, the
        // SOCKS5 version byte, as SOCKS and anything else as HTTP.
        if (proto == protocol::unknown) {
            const bool socks_byte = static_cast<unsigned char>(head[0]) == 0x05;
            if (listener_kind == relay_server::kind::socks
                || (listener_kind == relay_server::kind::mixed && socks_byte))
                proto = protocol::socks;
            else
                proto = protocol::http;
        }
        if (proto == protocol::http)
            process_http();
        else
            process_socks();
    }

    void process_http()
    {
        http_proxy_request req;
        std::string reason;
        switch (http_proxy_request::parse(head.data(), head.size(), &req, &reason)) {
        case http_proxy_request::status::incomplete:
            read_head();
            return;
        case http_proxy_request::status::too_large:
            refuse_http("431 Request Header Fields Too Large", "request head too large");
            return;
        case http_proxy_request::status::bad_request:
            refuse_http("400 Bad Request", reason);
            return;
        case http_proxy_request::status::ok:
            break;
        }
        // For CONNECT, the bytes after the head are tunnel data the client sent before the 200
        // reply, and they go upstream unchanged.
        const std::string rest = head.substr(req.head_size);
        if (req.is_connect) {
            to_client = "HTTP/1.1 200 Connection established\r\n\r\n";
            to_upstream = rest;
        } else {
            // Only this request's body goes up: a pipelined request behind it may name another
            // host, and this connection leads to the first one only.
            long long length = 0;
            if (!req.body_length(&length)) {
                refuse_http("400 Bad Request", "bad Content-Length");
                return;
            }
            std::string body = rest;
            // A length of -1 from Transfer-Encoding leaves upward_remaining at -1, so the whole
            // client stream goes up. With Content-Length 10 and 14 bytes buffered, 10 are kept and
            // upward_remaining becomes 0. With 4 bytes buffered, it becomes 6.
            if (length >= 0) {
                if (body.size() > static_cast<unsigned long long>(length))
                    body.resize(static_cast<size_t>(length));
                upward_remaining = length - static_cast<long long>(body.size());
            }
            to_upstream = req.upstream_head() + body;
        }
        // For a plain request to_client stays empty, so the client hears only what the destination
        // sends back.
        head.clear();
        dial(req.host, req.port);
    }

    void refuse_http(const std::string &status_line, const std::string &reason)
    {
        core_log::warning("[HTTP] refused " + peer + ": " + reason);
        // The reply has no body and asks for the connection to close, and send_and_close then
        // closes both sides.
        send_and_close("HTTP/1.1 " + status_line + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    }

    void process_socks()
    {
        // The size limit is checked before each parse, so a client that keeps sending an
        // incomplete handshake is cut off at 1024 bytes.
        if (head.size() > socks_head_limit) {
            core_log::warning("[SOCKS5] refused " + peer + ": handshake too long");
            close();
            return;
        }
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(head.data());
        if (!greeted) {
            socks5::greeting g;
            switch (socks5::parse_greeting(bytes, head.size(), &g)) {
            case socks5::status::incomplete:
                read_head();
                return;
            case socks5::status::bad:
                core_log::warning("[SOCKS5] refused " + peer + ": malformed greeting");
                close();
                return;
            case socks5::status::ok:
                break;
            }
            if (!g.offers_no_auth) {
                core_log::warning("[SOCKS5] refused " + peer
                                  + ": only the no-authentication method is offered");
                // 05 FF tells the client that none of its offered methods is acceptable, then the
                // connection closes.
                send_and_close(std::string("\x05\xff", 2));
                return;
            }
            // The greeting bytes are removed. Anything left is the request, sent without waiting
            // for our reply, and it is parsed once the 05 00 reply is written, with no new read.
            head.erase(0, g.size);
            greeted = true;
            auto self = shared_from_this();
            // The reply lives in a shared_ptr captured by the handler, so its buffer outlives the
            // asynchronous write.
            auto reply = std::make_shared<std::string>("\x05\x00", 2);
            asio::async_write(client, asio::buffer(*reply), [self, reply](const std::error_code &ec, size_t) {
                if (ec || self->closed) {
                    self->close();
                    return;
                }
                if (self->head.empty())
                    self->read_head();
                else
                    self->process_socks();
            });
            return;
        }
        socks5::request req;
        // parse_request may replace this with a more specific code. Otherwise a malformed request
        // gets general failure.
        std::uint8_t error_reply = socks5::reply_general_failure;
        switch (socks5::parse_request(bytes, head.size(), &req, &error_reply)) {
        case socks5::status::incomplete:
            read_head();
            return;
        case socks5::status::bad:
            core_log::warning("[SOCKS5] refused " + peer + ": malformed request");
            send_and_close(socks_reply(error_reply));
            return;
        case socks5::status::ok:
            break;
        }
        // Only command 1, CONNECT, is relayed. Any other command gets command-not-supported.
        if (req.command != 0x01) {
            core_log::warning("[SOCKS5] refused " + peer + ": only CONNECT is supported");
            send_and_close(socks_reply(socks5::reply_command_not_supported));
            return;
        }
        // Bytes after the request are early tunnel data and go upstream first.
        to_upstream = head.substr(req.size);
        head.clear();
        // Tells connected to send a SOCKS success reply carrying the upstream socket's local
        // address.
        socks_connect = true;
        dial(req.host, req.port);
    }

    static std::string socks_reply(std::uint8_t code, const tcp::endpoint *bound = nullptr)
    {
        std::string out { '\x05', static_cast<char>(code), '\x00' };
        if (bound && bound->address().is_v6()) {
            out += '\x04';
            const auto b = bound->address().to_v6().to_bytes();
            out.append(reinterpret_cast<const char *>(b.data()), b.size());
        } else {
            out += '\x01';
            std::array<unsigned char, 4> b {};
            if (bound)
                b = bound->address().to_v4().to_bytes();
            out.append(reinterpret_cast<const char *>(b.data()), b.size());
        }
        const unsigned short port = bound ? bound->port() : 0;
        out += static_cast<char>(port >> 8);
        out += static_cast<char>(port & 0xff);
        return out;
    }

    void dial(const std::string &host, unsigned short port)
    {
        destination = destination_text(host, port);
        std::string note = state->route_note ? state->route_note() : std::string();
        core_log::info("[TCP] " + peer + " --> " + destination + " relayed directly"
                       + (note.empty() ? "" : " (" + note + ")"));
        // The connect deadline replaces the handshake deadline and covers both name resolution and
        // connecting.
        arm_deadline(state->opts.connect_timeout, "connect to " + destination + " timed out");
        // numeric_service makes the port string a number, never a service name to look up.
        resolver.async_resolve(
            host, std::to_string(port), tcp::resolver::numeric_service,
            [self = shared_from_this()](const std::error_code &ec, tcp::resolver::results_type results) {
                if (self->closed)
                    return;
                if (ec) {
                    // A failed resolution maps to host unreachable and a failed connect to
                    // connection refused. dial_failed may still override either code.
                    self->dial_failed(ec, socks5::reply_host_unreachable);
                    return;
                }
                asio::async_connect(self->upstream, results,
                                    [self](const std::error_code &ec2, const tcp::endpoint &) {
                                        if (self->closed)
                                            return;
                                        if (ec2)
                                            self->dial_failed(ec2, socks5::reply_connection_refused);
                                        else
                                            self->connected();
                                    });
            });
    }

    void dial_failed(const std::error_code &ec, std::uint8_t socks_code)
    {
        core_log::warning("[TCP] dial DIRECT " + peer + " --> " + destination + " error: " + ec.message());
        // A network-unreachable error overrides either code.
        if (ec == asio::error::network_unreachable)
            socks_code = socks5::reply_network_unreachable;
        // A SOCKS client gets a reply with the failure code. An HTTP client, whether CONNECT or
        // plain, gets 502.
        if (proto == protocol::socks)
            send_and_close(socks_reply(socks_code));
        else
            send_and_close("HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    }

    void connected()
    {
        // relaying is set before the cancel, so a deadline handler that is already queued does
        // nothing.
        relaying = true;
        deadline.cancel();
        upstream.set_option(tcp::no_delay(true), ignored);
        if (socks_connect) {
            std::error_code ec;
            const tcp::endpoint bound = upstream.local_endpoint(ec);
            to_client
                = ec ? socks_reply(socks5::reply_succeeded) : socks_reply(socks5::reply_succeeded, &bound);
        }
        // What the client is owed (CONNECT or SOCKS answer) and what the destination is owed
        // (rewritten head, early client bytes) go out before the plain relay starts.
        auto self = shared_from_this();
        auto greeting = std::make_shared<std::string>(std::move(to_client));
        auto first = std::make_shared<std::string>(std::move(to_upstream));
        // The first upstream bytes are counted here, because pump counts only what it reads later.
        state->meter.up += first->size();
        // The client's answer goes first and the destination's first bytes second. Only after both
        // writes are done do the two pumps start, so relayed data never overtakes them.
        asio::async_write(client, asio::buffer(*greeting),
                          [self, greeting, first](const std::error_code &ec, size_t) {
                              if (ec || self->closed) {
                                  self->close();
                                  return;
                              }
                              asio::async_write(self->upstream, asio::buffer(*first),
                                                [self, first](const std::error_code &ec2, size_t) {
                                                    if (ec2 || self->closed) {
                                                        self->close();
                                                        return;
                                                    }
                                                    // The two directions then run independently, each
                                                    // with its own buffer and its own done flag.
                                                    self->pump(true);
                                                    self->pump(false);
                                                });
                          });
    }

    void pump(bool upward)
    {
        // The Content-Length body is fully sent, so nothing more is read from the client. The
        // session closes once the downstream direction is also done.
        if (upward && upward_remaining == 0) {
            up_done = true;
            if (down_done)
                close();
            return;
        }
        tcp::socket &from = upward ? client : upstream;
        auto &buf = upward ? up_buffer : down_buffer;
        // The read is capped at what the body still owes, so bytes past it are never read. With 6
        // bytes owed, at most 6 are read.
        size_t want = buf.size();
        if (upward && upward_remaining > 0)
            want = static_cast<size_t>(std::min<long long>(upward_remaining, static_cast<long long>(want)));
        from.async_read_some(asio::buffer(buf.data(), want),
                             [self = shared_from_this(), upward](const std::error_code &ec, size_t n) {
                                 if (self->closed)
                                     return;
                                 tcp::socket &to = upward ? self->upstream : self->client;
                                 if (n > 0) {
                                     (upward ? self->state->meter.up : self->state->meter.down) += n;
                                     if (upward && self->upward_remaining > 0)
                                         self->upward_remaining -= static_cast<long long>(n);
                                     auto &b = upward ? self->up_buffer : self->down_buffer;
                                     // The same buffer is written out before the next read starts.
                                     // Each direction has only one read or write in flight, so its
                                     // buffer is never refilled while still in use.
                                     asio::async_write(to, asio::buffer(b.data(), n),
                                                       [self, upward](const std::error_code &ec2, size_t) {
                                                           if (self->closed)
                                                               return;
                                                           if (ec2)
                                                               self->close();
                                                           else
                                                               self->pump(upward);
                                                       });
                                     return;
                                 }
                                 if (ec == asio::error::eof) {
                                     // Half close: the other side may still have bytes to send back.
                                     to.shutdown(tcp::socket::shutdown_send, self->ignored);
                                     (upward ? self->up_done : self->down_done) = true;
                                     if (self->up_done && self->down_done)
                                         self->close();
                                     return;
                                 }
                                 // Any other read error, such as a reset, closes both sides at
                                 // once.
                                 self->close();
                             });
    }

    // Writes the bytes, then half-closes and closes whatever the write result was, so a refused
    // client can read the reply before the connection ends.
    void send_and_close(std::string bytes)
    {
        auto self = shared_from_this();
        auto data = std::make_shared<std::string>(std::move(bytes));
        asio::async_write(client, asio::buffer(*data), [self, data](const std::error_code &, size_t) {
            self->client.shutdown(tcp::socket::shutdown_send, self->ignored);
            self->close();
        });
    }

    tcp::socket client;
    tcp::socket upstream;
    tcp::resolver resolver;
    asio::steady_timer deadline;
    relay_server::kind listener_kind;
    std::shared_ptr<relay_server::shared_state> state;
    std::string peer;
    std::string destination;
    // Receives errors from calls whose failure changes nothing, such as closing or setting
    // no_delay.
    std::error_code ignored;

    protocol proto = protocol::unknown;
    // Set once the SOCKS greeting is answered, so that later bytes are parsed as the request.
    bool greeted = false;
    bool socks_connect = false;
    bool relaying = false;
    bool closed = false;
    // Each flag marks one direction as finished. The session closes when both are set.
    bool up_done = false;
    bool down_done = false;
    long long upward_remaining = -1; // client bytes still owed upstream; -1 for no limit

    std::string head; // handshake bytes so far, bounded by the parsers' limits
    std::string to_client;
    std::string to_upstream;
    // Handshake bytes are read 4096 at a time into this buffer, then appended to head.
    std::array<char, 4096> chunk {};
    std::array<char, relay_buffer_size> up_buffer {};
    std::array<char, relay_buffer_size> down_buffer {};
};

} // namespace

relay_server::relay_server(asio::io_context &context, traffic_meter &meter, options opts,
                           std::function<std::string()> route_note)
    : io(context)
    , state(std::make_shared<shared_state>(shared_state { meter, opts, std::move(route_note), 0, {} }))
{
}

relay_server::~relay_server()
{
    // Destroying the server closes its listeners and every session that is still open.
    close();
}

int relay_server::listen(kind k, int port)
{
    // Labels are indexed by the numeric value of the kind, so their order must match kind's
    // declaration order.
    static const char *labels[] = { "HTTP proxy", "SOCKS proxy", "Mixed(http+socks) proxy" };
    const char *label = labels[static_cast<int>(k)];
    auto acceptor = std::make_unique<tcp::acceptor>(io);
    // Binds to IPv4 loopback only. Port 0 lets the system choose a free port, which is how
    // --any-port works.
    const tcp::endpoint ep(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    std::error_code ec;
    acceptor->open(ep.protocol(), ec);
    if (!ec)
        acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor->bind(ep, ec);
    if (!ec)
        acceptor->listen(asio::socket_base::max_listen_connections, ec);
    // Any failing step is logged with the intended endpoint, and no listener is kept.
    if (ec) {
        core_log::error(std::string("Start ") + label + " server error: listen tcp " + endpoint_text(ep)
                        + ": " + ec.message());
        return 0;
    }
    const int actual = acceptor->local_endpoint().port();
    core_log::info(std::string(label) + " listening at: " + endpoint_text(acceptor->local_endpoint()));
    // Listeners are only appended, never removed, so the index passed to accept_next stays valid.
    listeners.push_back({ k, std::move(acceptor), std::make_unique<asio::steady_timer>(io) });
    accept_next(listeners.size() - 1);
    return actual;
}

void relay_server::accept_next(size_t index)
{
    listener &l = listeners[index];
    l.acceptor->async_accept([this, index, st = state](const std::error_code &ec, tcp::socket socket) {
        // An aborted accept or a closed acceptor means close() has run, and the accept loop ends.
        if (ec == asio::error::operation_aborted || !listeners[index].acceptor->is_open())
            return;
        if (ec) {
            // Out of descriptors and the like: pause instead of spinning on the error.
            core_log::warning(std::string("[TCP] accept error: ") + ec.message());
            // The listener's own timer pauses accepting for 100 ms before trying again.
            listeners[index].retry->expires_after(std::chrono::milliseconds(100));
            listeners[index].retry->async_wait([this, index](const std::error_code &ec2) {
                if (!ec2)
                    accept_next(index);
            });
            return;
        }
        // At the session cap, the new socket is closed at once without any reply.
        if (st->sessions >= st->opts.max_sessions) {
            core_log::warning("[TCP] too many connections, refusing one");
            std::error_code ignored;
            socket.close(ignored);
        } else {
            // Expired weak references are pruned only when the set grows past twice the live count
            // plus 64. With 10 live sessions, pruning starts at 85 entries.
            if (st->open.size() > 2 * st->sessions + 64) {
                for (auto it = st->open.begin(); it != st->open.end();)
                    it = it->expired() ? st->open.erase(it) : std::next(it);
            }
            auto s = std::make_shared<session>(std::move(socket), listeners[index].k, st);
            st->open.insert(s);
            s->start();
        }
        // The next accept is started whether this connection was taken or refused.
        accept_next(index);
    });
}

void relay_server::close()
{
    std::error_code ignored;
    for (auto &l : listeners) {
        l.acceptor->close(ignored);
        l.retry->cancel();
    }
    for (const auto &weak : state->open) {
        // References to sessions that already ended lock to null and are skipped. Only sessions
        // are ever inserted, so the cast is exact.
        if (auto s = std::static_pointer_cast<session>(weak.lock()))
            s->close();
    }
    // Closed sessions end once their aborted handlers return, and the cleared set drops the stale
    // references.
    state->open.clear();
}
