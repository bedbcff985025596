#include "sandbox/common/sandbox_startup.h"
#include "sandbox/core/controller.h"
#include "sandbox/core/core_log.h"
#include "sandbox/core/relay_server.h"

#include <asio.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

// Command-line settings. exit_after_ms at -1 means no exit timer, and handshake_timeout_ms stays
// at ten seconds unless --handshake-timeout-ms replaces it.
struct options {
    std::string dir;
    bool fail_at_start = false;
    bool ignore_sigterm = false;
    bool allow_lan_controller = false;
    bool any_port = false;
    long exit_after_ms = -1;
    long handshake_timeout_ms = 10000;
};

// 32 << 20 bytes is 32 MiB, the largest config.yaml that read_file accepts.
constexpr off_t max_config_size = 32 << 20;

const char usage[]
    = "usage: clash-linux-amd64 -d DIR [--fail-at-start] [--ignore-sigterm] [--exit-after-ms N]\n"
      "                         [--handshake-timeout-ms N] [--allow-lan-controller] [--any-port]\n";

// Accepts values from 0 to 86,400,000 milliseconds, which is 24 hours. When the shared parser
// refuses the text, *out is left unchanged and false is returned.
bool parse_number(const char *text, long *out)
{
    long long value = 0;
    if (!sandbox_startup::parse_number(text, 0, 24LL * 3600 * 1000, &value))
        return false;
    *out = long(value);
    return true;
}

bool parse_args(int argc, char **argv, options *opts)
{
    // An unknown argument, a flag missing its value or a value that fails to parse makes the whole
    // command line invalid. A repeated flag keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "-d" && has_value)
            opts->dir = argv[++i];
        else if (arg == "--fail-at-start")
            opts->fail_at_start = true;
        else if (arg == "--ignore-sigterm")
            opts->ignore_sigterm = true;
        else if (arg == "--allow-lan-controller")
            opts->allow_lan_controller = true;
        else if (arg == "--any-port")
            opts->any_port = true;
        else if (arg == "--exit-after-ms" && has_value && parse_number(argv[i + 1], &opts->exit_after_ms))
            ++i;
        else if (arg == "--handshake-timeout-ms" && has_value
                 && parse_number(argv[i + 1], &opts->handshake_timeout_ms))
            ++i;
        else
            return false;
    }
    // -d is the only option that must be given.
    return !opts->dir.empty();
}

bool read_file(const std::string &path, std::string *out, std::string *error)
{
    // stat runs first, so a directory or device is refused before any open and the size limit is
    // checked without reading the file.
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0) {
        *error = "cannot read " + path + ": no such file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "cannot read " + path + ": not a regular file";
        return false;
    }
    // Real configurations are a few hundred kilobytes at most; a huge file is a mistake.
    if (st.st_size > max_config_size) {
        *error = path + " is larger than " + std::to_string(max_config_size >> 20) + " MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // When the file could not be opened, the input stream is left failed, and the failure is
    // reported here with a generic message.
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    *out = text.str();
    return true;
}

void warn_unsupported(const core_config &cfg)
{
    if (cfg.redir_port || cfg.tproxy_port)
        core_log::warning("redir-port and tproxy-port are not supported by this stand-in and stay off");
    if (cfg.allow_lan)
        core_log::warning("allow-lan is ignored: this stand-in listens on 127.0.0.1 only");
    if (!cfg.authentication.empty())
        core_log::warning("authentication is not enforced by this stand-in");
}

} // namespace

int main(int argc, char **argv)
{
    options opts;
    // A bad command line prints the usage and exits with status 2 before any handler or log setup.
    if (!parse_args(argc, argv, &opts)) {
        std::fputs(usage, stderr);
        return 2;
    }
    // A client that closes our output pipe must not kill us mid-shutdown.
    std::signal(SIGPIPE, SIG_IGN);
    // With --ignore-sigterm, SIGTERM is ignored by the whole process and is also left out of the
    // signal set below, so only SIGINT stops the loop.
    if (opts.ignore_sigterm)
        std::signal(SIGTERM, SIG_IGN);

    asio::io_context io;
    // Handlers go in first: a client may send SIGTERM as soon as the process exists.
    int exit_status = 0;
    asio::signal_set signals(io, SIGINT);
    if (!opts.ignore_sigterm)
        signals.add(SIGTERM);
    else
        core_log::info("ignoring SIGTERM as asked by --ignore-sigterm");
    asio::steady_timer exit_timer(io);

    // Closing the listeners and open connections is left to the end of main; stopping the
    // loop is all a handler needs to do.
    auto shut_down = [&] {
        // Cancelling the signal wait and the timer makes their handlers run with an error code,
        // which they ignore. io.stop makes run return even while listeners and sessions still have
        // pending work.
        signals.cancel();
        exit_timer.cancel();
        io.stop();
    };
    signals.async_wait([&](const std::error_code &ec, int signo) {
        // A cancelled wait arrives with an error and is ignored, so shut_down is not entered a
        // second time.
        if (ec)
            return;
        core_log::info(std::string("received signal ") + (signo == SIGINT ? "SIGINT" : "SIGTERM")
                       + ", shutting down");
        shut_down();
    });
    // Zero is allowed: the timer then fires on the loop's first turn.
    if (opts.exit_after_ms >= 0) {
        exit_timer.expires_after(std::chrono::milliseconds(opts.exit_after_ms));
        exit_timer.async_wait([&](const std::error_code &ec) {
            if (ec)
                return;
            core_log::error("exiting with status 1 as asked by --exit-after-ms");
            // main returns this status only after io.run has come back.
            exit_status = 1;
            shut_down();
        });
    }

    // Fails before the configuration is read, so with this flag a missing or broken config.yaml
    // makes no difference.
    if (opts.fail_at_start) {
        core_log::fatal("failing at start as asked by --fail-at-start");
        return 1;
    }
    core_log::info("Tervan sandbox core " + std::string("v1.0.0")
                   + ": a local stand-in for the proxy core; it "
                     "cannot reach real lines and relays every connection directly");

    // The configuration file is always config.yaml inside the -d folder.
    const std::string config_path = opts.dir + "/config.yaml";
    std::string text;
    std::string error;
    if (!read_file(config_path, &text, &error)) {
        core_log::fatal("Parse config error: " + error);
        return 1;
    }
    const std::optional<core_config> cfg = parse_core_config(text, &error);
    if (!cfg) {
        core_log::fatal("Parse config error: " + config_path + ": " + error);
        return 1;
    }
    // The configured log level applies from this point on. The lines logged earlier were written
    // before it was set.
    core_log::set_threshold(cfg->log_level);
    warn_unsupported(*cfg);

    traffic_meter meter;
    core_runtime runtime;
    // runtime holds the settings the controller can see and change. mode is read with load() by
    // the route note below, which runs in relay handlers.
    runtime.mode = cfg->mode;
    runtime.ipv6 = cfg->ipv6;
    runtime.bind_address = cfg->bind_address;

    // Selections are cached in DIR/cache.json and restored before the controller can serve or
    // change them.
    proxy_registry registry(*cfg, opts.dir + "/cache.json");
    registry.restore();

    relay_server::options relay_opts;
    relay_opts.handshake_timeout = std::chrono::milliseconds(opts.handshake_timeout_ms);
    // The route note only describes what the current mode would choose. Every connection is still
    // relayed directly.
    relay_server relay(io, meter, relay_opts, [&runtime, &registry] {
        switch (runtime.mode.load()) {
        case tunnel_mode::direct:
            return std::string("mode direct");
        case tunnel_mode::global:
            // In global mode the note names the plain proxy that GLOBAL resolves to through its
            // selections.
            return "mode global would use " + registry.resolve("GLOBAL");
        case tunnel_mode::rule:
            break;
        }
        return std::string("mode rule");
    });
    // Tests start the core with --any-port: each listener the configuration turns on takes a free
    // port, named in its log line, so no test has to guess a free port that another can take first.
    const auto port_for = [&opts](int configured) { return opts.any_port ? 0 : configured; };
    // A listener opens only when its port in the configuration is non-zero. listen returns the
    // port actually bound, or 0 on failure, and runtime records that number.
    if (cfg->port)
        runtime.port = relay.listen(relay_server::kind::http, port_for(cfg->port));
    if (cfg->socks_port)
        runtime.socks_port = relay.listen(relay_server::kind::socks, port_for(cfg->socks_port));
    if (cfg->mixed_port)
        runtime.mixed_port = relay.listen(relay_server::kind::mixed, port_for(cfg->mixed_port));

    // The controller starts only when the configuration names an address for it.
    // allow_lan_controller is passed on to it unchanged.
    controller rest(runtime, registry, meter, cfg->secret);
    if (cfg->external_controller)
        rest.start(*cfg->external_controller, opts.allow_lan_controller);

    // Blocks until shut_down calls io.stop, whether from a signal or from the exit timer.
    io.run();
    // The controller is stopped before the relay closes its listeners and every open session.
    rest.stop();
    relay.close();
    core_log::info("stopped");
    return exit_status;
}
