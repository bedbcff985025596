/*
 * Serves the control API over HTTP: JSON routes that report and change the tunnel mode and log
 * level, list proxies and groups, switch a group's member, run delay tests and stream traffic
 * counts. Requests pass through a guarded_server whose screen checks the bearer secret on the head
 * before any worker runs, and whose refusal callback shapes the guard's own errors as JSON.
 * start() checks and binds the address, records its own URL and runs serve() on a thread; stop()
 * asks the runtime to stop, shuts the server down and joins that thread.
 */
#include "sandbox/core/controller.h"

#include "sandbox/common/guarded_server.h"
#include "sandbox/common/sandbox_startup.h"
#include "sandbox/core/core_log.h"
#include "sandbox/core/delay_test.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <httplib.h>
#include <memory>
#include <thread>

namespace {

// Answered by GET /version, which the delay route also passes on through own_url.
constexpr const char *core_version = "v1.0.0-tervan-sandbox";
// Not the bare "application/json": the HTTP library would gzip that for clients that accept it,
// and a compressed /traffic stream would hold its lines back in the compressor.
constexpr const char *json_type = "application/json; charset=utf-8";

// Half of the 16 workers: the ninth concurrent /traffic request gets 503, so other routes keep at
// least eight workers.
constexpr int max_traffic_streams = 8;

// Every JSON reply is compact and ends in a newline.
void reply_json(httplib::Response &res, int status, const QJsonObject &body)
{
    res.status = status;
    res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString() + "\n", json_type);
}

void reply_error(httplib::Response &res, int status, const char *message)
{
    reply_json(res, status, QJsonObject { { QStringLiteral("message"), QString::fromUtf8(message) } });
}

// A 204 with no body.
void reply_no_content(httplib::Response &res)
{
    res.status = 204;
}

// Constant time in the length of the expected text, so the secret cannot be guessed byte by byte.
bool same_secret(const std::string &given, const std::string &expected)
{
    // A length mismatch starts diff at 1, so a correct prefix still fails: ab against abc is
    // refused. Given bytes past the expected length are never read, and missing ones compare
    // against zero.
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
    return diff == 0;
}

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

// Every entry reports alive with an empty history; only groups, which have members, get the all
// and now fields.
QJsonObject proxy_json(const proxy_registry::entry &e)
{
    QJsonObject obj { { QStringLiteral("name"), qs(e.name) },
                      { QStringLiteral("type"), qs(e.type) },
                      { QStringLiteral("udp"), e.udp },
                      { QStringLiteral("alive"), true },
                      { QStringLiteral("history"), QJsonArray() } };
    if (!e.members.empty()) {
        QJsonArray all;
        for (const auto &m : e.members)
            all.append(qs(m));
        obj.insert(QStringLiteral("all"), all);
        obj.insert(QStringLiteral("now"), qs(e.now));
    }
    return obj;
}

// A body the real core's decoder would refuse, or an object.
bool parse_body(const std::string &body, QJsonObject *out)
{
    // Malformed JSON or a top-level array or scalar yields false and leaves out untouched.
    QJsonParseError err {};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *out = doc.object();
    return true;
}

// Each request holds a worker while it runs and /traffic streams run until the client leaves,
// so the streams get a bounded share of a fixed pool; heads wait outside the pool.
guard_limits controller_limits()
{
    // Only workers and body size are set here; the other limits keep their guard_limits defaults.
    guard_limits limits;
    limits.workers = 16;
    limits.max_body_bytes = 64 * 1024;
    return limits;
}

} // namespace

controller::controller(core_runtime &rt, proxy_registry &reg, traffic_meter &m, std::string s)
    : runtime(rt)
    , registry(reg)
    , meter(m)
    , secret(std::move(s))
    , server(std::make_unique<guarded_server>(controller_limits()))
{
    // 401 and 408 get their own messages; every other status the guard or the screen produces is
    // reported as Body invalid.
    server->refusal = [](int status) {
        const char *message = status == 401 ? "Unauthorized"
            : status == 408                 ? "Request timeout"
                                            : "Body invalid";
        return std::make_pair(std::string(json_type), std::string(R"({"message":")") + message + "\"}\n");
    };
    add_routes();
}

controller::~controller()
{
    stop();
}

bool controller::start(const std::string &address, bool allow_lan)
{
    std::string host;
    int port = 0;
    std::string error;
    // min_port 0 admits port 0, which binds a free port that then appears in the log and in
    // own_url.
    if (!sandbox_startup::parse_address(address, 0, &host, &port, &error)) {
        core_log::error("External controller listen error: invalid address " + address);
        return false;
    }
    // An empty host, as from :PORT, means all IPv4 interfaces, which is not loopback and so needs
    // allow_lan.
    if (host.empty())
        host = "0.0.0.0";
    // A controller other machines can reach lets them switch the user's lines and read the
    // traffic; it takes an explicit switch, as a careful deployment would.
    if (!sandbox_startup::is_loopback_host(host) && !allow_lan) {
        core_log::error("External controller listen error: " + address
                        + " is not a loopback address (pass --allow-lan-controller to serve it)");
        return false;
    }
    if (host == "localhost")
        host = "127.0.0.1";
    const int bound = sandbox_startup::bind(*server, host, port, &error);
    if (bound <= 0) {
        core_log::error("External controller listen error: cannot listen on " + address);
        return false;
    }
    core_log::info("RESTful API listening at: " + sandbox_startup::address_text(host, bound));
    // Built from the bound port, so delay tests reach this controller even when port 0 was asked
    // for.
    own_url = "http://" + sandbox_startup::address_text(host, bound);
    // serve() blocks, so it runs on its own thread until stop().
    thread = std::thread([this] { server->serve(); });
    return true;
}

void controller::stop()
{
    // The runtime is asked to stop first; the server is shut down and joined only if start()
    // launched its thread, so a later call, as from the destructor, does not touch the server
    // again.
    runtime.request_stop();
    if (thread.joinable()) {
        server->shutdown();
        thread.join();
    }
}

void controller::add_routes()
{
    // The secret is checked on the request head, before any body is read or a worker is taken.
    server->screen = [this](const request_head &head) {
        // Only the path is logged; the query string is cut at the first question mark.
        core_log::debug("[API] " + head.method + " " + head.target.substr(0, head.target.find('?')));
        // With no secret configured, every request passes.
        if (secret.empty())
            return 0;
        const std::string header = head.header("authorization");
        const std::string prefix = "Bearer ";
        // The prefix is case-sensitive and must be followed by exactly the secret, so a lower-case
        // bearer draws 401, which the guard answers before any body is read.
        if (header.compare(0, prefix.size(), prefix) != 0
            || !same_secret(header.substr(prefix.size()), secret))
            return 401;
        return 0;
    };

    server->Get("/", [](const httplib::Request &, httplib::Response &res) {
        reply_json(res, 200, QJsonObject { { QStringLiteral("hello"), QStringLiteral("clash") } });
    });

    server->Get("/version", [](const httplib::Request &, httplib::Response &res) {
        reply_json(res, 200,
                   QJsonObject { { QStringLiteral("version"), QString::fromLatin1(core_version) } });
    });

    // Redirect and tproxy ports are always 0, allow-lan always false and authentication empty.
    server->Get("/configs", [this](const httplib::Request &, httplib::Response &res) {
        reply_json(
            res, 200,
            QJsonObject { { QStringLiteral("port"), runtime.port },
                          { QStringLiteral("socks-port"), runtime.socks_port },
                          { QStringLiteral("redir-port"), 0 },
                          { QStringLiteral("tproxy-port"), 0 },
                          { QStringLiteral("mixed-port"), runtime.mixed_port },
                          { QStringLiteral("allow-lan"), false },
                          { QStringLiteral("bind-address"), qs(runtime.bind_address) },
                          { QStringLiteral("authentication"), QJsonArray() },
                          { QStringLiteral("mode"), QString::fromLatin1(tunnel_mode_name(runtime.mode)) },
                          { QStringLiteral("log-level"),
                            QString::fromLatin1(core_log::level_name(core_log::threshold())) },
                          { QStringLiteral("ipv6"), runtime.ipv6 } });
    });

    // Mode and log level are only checked at first and applied after every other field has passed,
    // so a refused request changes nothing.
    server->Patch("/configs", [this](const httplib::Request &req, httplib::Response &res) {
        QJsonObject body;
        if (!parse_body(req.body, &body))
            return reply_error(res, 400, "Body invalid");
        tunnel_mode mode = runtime.mode;
        if (body.contains(QStringLiteral("mode"))) {
            const QJsonValue v = body.value(QStringLiteral("mode"));
            if (!v.isString() || !parse_tunnel_mode(v.toString().toStdString(), &mode))
                return reply_error(res, 400, "Body invalid");
        }
        core_log::level level = core_log::threshold();
        if (body.contains(QStringLiteral("log-level"))) {
            const QJsonValue v = body.value(QStringLiteral("log-level"));
            if (!v.isString() || !core_log::parse_level(v.toString().toStdString(), &level))
                return reply_error(res, 400, "Body invalid");
        }
        // Listeners cannot be moved at run time here; a request to do so is refused rather
        // than answered with a success that did not happen.
        const struct {
            const char *key;
            int current;
        } ports[] = { { "port", runtime.port },
                      { "socks-port", runtime.socks_port },
                      { "mixed-port", runtime.mixed_port },
                      { "redir-port", 0 },
                      { "tproxy-port", 0 } };
        // A port field may only repeat its current value: a port equal to runtime.port passes,
        // while any other number, or redir-port other than 0, is refused; a non-number is Body
        // invalid.
        for (const auto &p : ports) {
            const QJsonValue v = body.value(QLatin1String(p.key));
            if (v.isUndefined())
                continue;
            if (!v.isDouble())
                return reply_error(res, 400, "Body invalid");
            if (v.toDouble() != p.current)
                return reply_error(res, 400, "Changing listening ports is not supported by this stand-in");
        }
        const QJsonValue lan = body.value(QStringLiteral("allow-lan"));
        if (!lan.isUndefined() && !lan.isBool())
            return reply_error(res, 400, "Body invalid");
        // allow-lan absent or false is accepted; true is refused.
        if (lan.toBool())
            return reply_error(res, 400, "allow-lan is not supported by this stand-in");
        if (mode != runtime.mode) {
            core_log::info(std::string("Mode switched to ") + tunnel_mode_name(mode));
            runtime.mode = mode;
        }
        // The level is set even when unchanged; the mode is logged only when it changes.
        core_log::set_threshold(level);
        reply_no_content(res);
    });

    server->Get("/proxies", [this](const httplib::Request &, httplib::Response &res) {
        QJsonObject proxies;
        for (const auto &e : registry.all())
            proxies.insert(qs(e.name), proxy_json(e));
        reply_json(res, 200, QJsonObject { { QStringLiteral("proxies"), proxies } });
    });

    // Before the plain proxy route, whose pattern would take "NAME/delay" as a name.
    server->Get("/proxies/(.+)/delay", [this](const httplib::Request &req, httplib::Response &res) {
        proxy_registry::entry e;
        if (!registry.find(req.matches[1].str(), &e))
            return reply_error(res, 404, "Resource not found");
        // A missing timeout parameter arrives as an empty string and so draws 400.
        long long timeout = 0;
        // The real core reads the time-out as a 16-bit number of milliseconds.
        if (!sandbox_startup::parse_number(req.get_param_value("timeout"), 1, 32767, &timeout))
            return reply_error(res, 400, "Body invalid");
        // A proxy whose name resolves to REJECT fails at once, without a test.
        if (registry.resolve(e.name) == "REJECT")
            return reply_error(res, 503, "An error occurred in the delay test");
        // The test goes through the HTTP port, or through the mixed port when that is 0 or less.
        const int relay_port = runtime.port > 0 ? runtime.port : runtime.mixed_port;
        // The client's url and this controller's /version address both go to the test, with the
        // time-out in milliseconds.
        const delay_result r = run_delay_test(req.get_param_value("url"), own_url + "/version",
                                              static_cast<int>(timeout), relay_port);
        // Only a measured outcome reaches the 200 reply with its delay_ms.
        switch (r.result) {
        case delay_result::outcome::timeout:
            return reply_error(res, 408, "Timeout");
        case delay_result::outcome::failed:
            return reply_error(res, 503, "An error occurred in the delay test");
        case delay_result::outcome::measured:
            break;
        }
        reply_json(res, 200, QJsonObject { { QStringLiteral("delay"), r.delay_ms } });
    });

    server->Get("/proxies/(.+)", [this](const httplib::Request &req, httplib::Response &res) {
        proxy_registry::entry e;
        if (!registry.find(req.matches[1].str(), &e))
            return reply_error(res, 404, "Resource not found");
        reply_json(res, 200, proxy_json(e));
    });

    // Checks in the real core's order: the group, the body, the group's type, the member.
    server->Put("/proxies/(.+)", [this](const httplib::Request &req, httplib::Response &res) {
        // The capture (.+) also matches slashes, so a group name may contain them.
        const std::string group = req.matches[1].str();
        proxy_registry::entry e;
        if (!registry.find(group, &e))
            return reply_error(res, 404, "Resource not found");
        QJsonObject body;
        if (!parse_body(req.body, &body))
            return reply_error(res, 400, "Body invalid");
        const QJsonValue name = body.value(QStringLiteral("name"));
        // An absent name is allowed here and reaches select as an empty string.
        if (!name.isUndefined() && !name.isString())
            return reply_error(res, 400, "Body invalid");
        // select decides among the three error cases; only done logs the switch and answers 204.
        switch (registry.select(group, name.toString().toStdString())) {
        case proxy_registry::select_result::unknown_group:
            return reply_error(res, 404, "Resource not found");
        case proxy_registry::select_result::not_selector:
            return reply_error(res, 400, "Must be a Selector");
        case proxy_registry::select_result::unknown_member:
            return reply_error(res, 400, "Selector update error: proxy not exist");
        case proxy_registry::select_result::done:
            break;
        }
        core_log::info("Proxy group " + group + " now uses " + name.toString().toStdString());
        reply_no_content(res);
    });

    // One line per second with the bytes of that second; each stream keeps its own previous sample.
    server->Get("/traffic", [this](const httplib::Request &, httplib::Response &res) {
        // The stream is counted before the check and the count undone on refusal, so the ninth
        // open stream is refused.
        if (++traffic_streams > max_traffic_streams) {
            --traffic_streams;
            return reply_error(res, 503, "Too many traffic streams");
        }
        struct sample {
            std::uint64_t up;
            std::uint64_t down;
            std::chrono::steady_clock::time_point next;
        };
        // Shared because the library copies the provider and calls it once per line; the first
        // sample is the counters at connect time.
        auto last = std::make_shared<sample>(
            sample { meter.up.load(), meter.down.load(), std::chrono::steady_clock::now() });
        res.set_chunked_content_provider(
            json_type,
            [this, last](size_t, httplib::DataSink &sink) {
                // Lines are timed from the start plus whole seconds, not from when the previous
                // write finished, so slow writes do not shift later lines.
                last->next += std::chrono::seconds(1);
                // When sleep_until reports false, the stream is ended cleanly instead of writing
                // another line.
                if (!runtime.sleep_until(last->next)) {
                    sink.done();
                    return true;
                }
                const std::uint64_t up = meter.up.load();
                const std::uint64_t down = meter.down.load();
                // Each counter is compared only with its own previous reading, giving the bytes of
                // the last second: up going from 5000 to 7048 reports 2048.
                const std::string line = "{\"up\":" + std::to_string(up - last->up)
                    + ",\"down\":" + std::to_string(down - last->down) + "}\n";
                last->up = up;
                last->down = down;
                // A failed write, such as a client that left, returns false and ends the stream.
                return sink.write(line.data(), line.size());
            },
            [this](bool) { --traffic_streams; });
    });
}
