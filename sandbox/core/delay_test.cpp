/*
 * Measures the time of one HTTP HEAD request, optionally sent through a local relay port used as
 * its HTTP proxy. Only plain http URLs are accepted, and a target whose host is off loopback is
 * replaced by fallback_url. The result is timeout, measured with at least 1 ms, or the default
 * delay_result on any other failure.
 */
#include "sandbox/core/delay_test.h"

#include "sandbox/common/sandbox_startup.h"
#include "sandbox/core/core_log.h"

#include <algorithm>
#include <chrono>
#include <httplib.h>

namespace {

// "http://HOST[:PORT][/PATH]" split into the origin and the path; false for anything else.
bool split_url(const std::string &url, std::string *origin, std::string *host, std::string *path)
{
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    const size_t slash = url.find('/', scheme.size());
    *origin = url.substr(0, slash);
    *path = slash == std::string::npos ? "/" : url.substr(slash);
    std::string authority = origin->substr(scheme.size());
    if (authority.empty())
        return false;
    if (authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        *host = authority.substr(1, close - 1);
    } else {
        *host = authority.substr(0, authority.find(':'));
    }
    return !host->empty();
}

} // namespace

delay_result run_delay_test(const std::string &url, const std::string &fallback_url, int timeout_ms,
                            int relay_port)
{
    delay_result out;
    std::string origin, host, path;
    if (!split_url(url, &origin, &host, &path)) {
        core_log::warning("delay test: unsupported URL " + url);
        return out;
    }
    if (!sandbox_startup::is_loopback_host(host)) {
        core_log::debug("delay test: " + host + " is off loopback; measuring the local relay instead");
        // The fallback is parsed the same way, but its host is not checked for loopback.
        if (!split_url(fallback_url, &origin, &host, &path))
            return out;
    }
    httplib::Client client(origin);
    const auto budget = std::chrono::milliseconds(timeout_ms);
    client.set_connection_timeout(budget);
    client.set_read_timeout(budget);
    client.set_write_timeout(budget);
    // A fresh connection for each test keeps connection setup inside the measured time.
    client.set_keep_alive(false);
    if (relay_port > 0)
        client.set_proxy("127.0.0.1", relay_port);
    const auto start = std::chrono::steady_clock::now();
    const httplib::Result res = client.Head(path);
    const auto elapsed
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Reaching the budget counts as a timeout even when a reply did arrive.
    if (elapsed >= budget || (!res && res.error() == httplib::Error::ConnectionTimeout)) {
        out.result = delay_result::outcome::timeout;
        return out;
    }
    // The relay answers 502 when it cannot reach the target: the line failed, it was not measured.
    if (!res || (relay_port > 0 && res->status == 502))
        return out;
    out.result = delay_result::outcome::measured;
    // A reply within the first millisecond still counts as measured: 0 reads as "no result".
    out.delay_ms = std::max(1, static_cast<int>(elapsed.count()));
    return out;
}
