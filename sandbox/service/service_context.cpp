/*
 * Builds the service's base URL from the configured host and the port recorded at bind time, and
 * finds the signed-in user by scanning every Cookie header for the session cookie and asking the
 * store to check its token against the current time.
 */
#include "sandbox/service/service_context.h"

#include "sandbox/service/service_store.h"

#include <QDateTime>
#include <QStringList>

#include <httplib.h>

service_context::service_context(service_store &data, const service_settings &options)
    : store(data)
    , settings(options)
{
}

QString service_context::base_url() const
{
    return QStringLiteral("http://%1:%2").arg(settings.host).arg(port.load());
}

std::optional<int> service_context::session_user(const httplib::Request &req) const
{
    const size_t count = req.get_header_value_count("Cookie");
    for (size_t i = 0; i < count; ++i) {
        const QString header = QString::fromStdString(req.get_header_value("Cookie", i));
        for (const QString &part : header.split(QLatin1Char(';'))) {
            const int eq = part.indexOf(QLatin1Char('='));
            // Parts without '=' or with another cookie name are skipped, and the first token the
            // store accepts wins, so a stale duplicate cookie does not hide a valid one.
            if (eq < 0 || part.left(eq).trimmed() != QLatin1String(session_cookie_name()))
                continue;
            if (auto user = store.session_user(part.mid(eq + 1).trimmed(), now_secs()))
                return user;
        }
    }
    return std::nullopt;
}

const char *service_context::session_cookie_name()
{
    return "tervan_session";
}

qint64 service_context::now_secs()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString service_context::local_time_text(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}
