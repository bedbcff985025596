/*
 * Turns the service's command-line arguments into its settings. Each option is checked and written
 * into service_options, and an unknown option, a missing value or an out-of-range number stops
 * parsing with a message. Both addresses are held to IPv4 loopback names. After every argument has
 * been read, an unset database path falls back to a file under the user's writable data location,
 * the same path the usage text shows.
 */
#include "sandbox/service/service_options.h"

#include "sandbox/common/sandbox_startup.h"

#include <QDir>
#include <QStandardPaths>

namespace service_options_parser {

namespace {

// Only a whole decimal number from minimum to 65535 passes, so with minimum 0 a port of 0 is
// accepted. The output is written only on success, so a bad value leaves the earlier one in place.
bool parse_port(const QString &text, int minimum, int *port)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < minimum || v > 65535)
        return false;
    *port = v;
    return true;
}

// The sandbox is a local stand-in: it must never be reachable from another machine.
bool parse_address(const QString &text, int minimum_port, QString *host, int *port, QString *error)
{
    std::string h;
    std::string reason;
    if (!sandbox_startup::parse_address(text.toStdString(), minimum_port, &h, port, &reason)) {
        *error = QString::fromStdString(reason);
        return false;
    }
    // '::1' is refused along with every non-loopback host, so only the IPv4 loopback names named
    // in the error text get through.
    if (!sandbox_startup::is_loopback_host(h) || h == "::1") {
        *error = QStringLiteral("refusing %1: only loopback addresses (127.0.0.0/8, localhost) are allowed")
                     .arg(QString::fromStdString(h));
        return false;
    }
    *host = h == "localhost" ? QStringLiteral("127.0.0.1") : QString::fromStdString(h);
    return true;
}

} // namespace

QString default_db_path()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("tervan-sandbox/service.db"));
}

QString usage()
{
    return QStringLiteral(
               "Usage: tervan-sandbox-service [options]\n"
               "Local stand-in for the Tervan加速 web API and subscription server (loopback only).\n\n"
               "  --listen HOST:PORT        address to serve on (default 127.0.0.1:18880; port 0 picks a "
               "free one)\n"
               "  --db PATH                 SQLite database (default %1)\n"
               "  --core-port N             HTTP proxy port written into the served core configuration "
               "(default 7890)\n"
               "  --core-socks-port N       SOCKS port written into the core configuration (default 7891)\n"
               "  --core-controller H:P     external controller written into the core configuration (default "
               "127.0.0.1:9090)\n"
               "  --session-seconds N       lifetime of a login session (default 604800, 7 days)\n"
               "  --code-seconds N          lifetime of an SMS or e-mail code (default 600)\n"
               "  --delay-ms N              hold every answer back N ms, a slow service for time-out tests "
               "(default 0)\n"
               "  --help                    show this text\n")
        .arg(default_db_path());
}

bool parse(const QStringList &args, service_options *options, QString *error)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // --help only sets the flag and parsing goes on, so a bad option after it still makes the
        // parse fail.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            options->help = true;
            continue;
        }
        static const QStringList with_value {
            QStringLiteral("--listen"),          QStringLiteral("--db"),
            QStringLiteral("--core-port"),       QStringLiteral("--core-socks-port"),
            QStringLiteral("--core-controller"), QStringLiteral("--session-seconds"),
            QStringLiteral("--code-seconds"),    QStringLiteral("--delay-ms")
        };
        // Every other option takes exactly one value, and this list decides which options exist,
        // so a new option has to be added here and to the chain below.
        if (!with_value.contains(arg)) {
            *error = QStringLiteral("unknown option \"%1\"").arg(arg);
            return false;
        }
        if (i + 1 >= args.size()) {
            *error = QStringLiteral("%1 needs a value").arg(arg);
            return false;
        }
        // The next argument is consumed as the value whatever it looks like: "--db --listen" takes
        // "--listen" as the path.
        const QString value = args[++i];
        if (arg == QLatin1String("--listen")) {
            // A minimum of 0 lets the listening port be 0 so a free one is picked; the core
            // controller below needs at least 1.
            if (!parse_address(value, 0, &options->server.host, &options->server.port, error))
                return false;
        } else if (arg == QLatin1String("--db")) {
            if (value.isEmpty()) {
                *error = QStringLiteral("--db needs a path");
                return false;
            }
            options->db_path = value;
        } else if (arg == QLatin1String("--core-port")) {
            if (!parse_port(value, 0, &options->server.core.port)) {
                *error = QStringLiteral("bad --core-port \"%1\"").arg(value);
                return false;
            }
        } else if (arg == QLatin1String("--core-socks-port")) {
            if (!parse_port(value, 0, &options->server.core.socks_port)) {
                *error = QStringLiteral("bad --core-socks-port \"%1\"").arg(value);
                return false;
            }
        } else if (arg == QLatin1String("--core-controller")) {
            QString host;
            int port = 0;
            if (!parse_address(value, 1, &host, &port, error))
                return false;
            options->server.core.controller = host + QLatin1Char(':') + QString::number(port);
        } else if (arg == QLatin1String("--delay-ms")) {
            long long ms = 0;
            // The delay may be 0 to 600000 ms, at most ten minutes.
            if (!sandbox_startup::parse_number(value.toStdString(), 0, 600000, &ms)) {
                *error = QStringLiteral("bad --delay-ms \"%1\"").arg(value);
                return false;
            }
            options->server.delay_ms = int(ms);
        } else {
            // Only --session-seconds and --code-seconds reach this branch. Both must lie between 1
            // second and ten years of 365 days, 315360000 seconds.
            bool ok = false;
            const qint64 seconds = value.toLongLong(&ok);
            if (!ok || seconds < 1 || seconds > 10LL * 365 * 86400) {
                *error = QStringLiteral("bad %1 \"%2\"").arg(arg, value);
                return false;
            }
            (arg == QLatin1String("--session-seconds") ? options->server.session_seconds
                                                       : options->server.code_seconds)
                = seconds;
        }
    }
    // The default is applied after the loop, so an explicit --db anywhere in the arguments wins.
    if (options->db_path.isEmpty())
        options->db_path = default_db_path();
    return true;
}

} // namespace service_options_parser
