/*
 * Parses an address strictly, accepts only absolute http or https with a host, and passes it to
 * the set launcher or QDesktopServices.
 */
#include "ui/url_opener.h"

#include "base/program_log.h"

#include <QDesktopServices>

namespace {

url_opener::launcher &current_launcher()
{
    static url_opener::launcher launcher;
    return launcher;
}

} // namespace

bool url_opener::is_web_url(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool url_opener::open(const QString &url)
{
    // Surrounding spaces are dropped before strict parsing, so a malformed address fails the
    // validity check and is refused.
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!is_web_url(parsed)) {
        // The address itself may carry a token; the scheme says enough.
        write_log(LOG_INFO, QStringLiteral("Ky"),
                  QStringLiteral("refused to open a non-web address (scheme \"%1\")")
                      .arg(parsed.scheme().left(16)));
        return false;
    }
    const launcher &replacement = current_launcher();
    // An empty std::function tests false, so after set_launcher({}) the desktop's browser receives
    // addresses again.
    return replacement ? replacement(parsed) : QDesktopServices::openUrl(parsed);
}

void url_opener::set_launcher(launcher replacement)
{
    current_launcher() = std::move(replacement);
}
