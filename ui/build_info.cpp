/*
 * Reads the channel, version and git description from macros in the generated build_git.h, and
 * turns the compiler's own date and time into readable text.
 */
#include "ui/build_info.h"

#include "build_git.h"

#include <QDateTime>
#include <QLocale>

namespace build_info {

QString channel()
{
    return QStringLiteral(TERVAN_CHANNEL);
}

QString version()
{
    return QStringLiteral(TERVAN_VERSION);
}

QString git_description()
{
    return QStringLiteral(TERVAN_GIT_DESCRIPTION);
}

QString format_build_time(const QString &date, const QString &time)
{
    // The padding space of a one-digit day would not match the pattern's day field.
    const QString joined = date.simplified() + time.trimmed();
    // "Nov  3 2020" becomes "Nov 3 2020" and joins "18:26:30" with no separator, matching
    // "yyyyhh". The English locale lets month names parse under any system locale.
    const QDateTime parsed
        = QLocale(QLocale::English).toDateTime(joined, QStringLiteral("MMM d yyyyhh:mm:ss"));
    return parsed.isValid() ? parsed.toString(Qt::TextDate) : QString();
}

QString build_time()
{
    return format_build_time(QStringLiteral(__DATE__), QStringLiteral(__TIME__));
}

QString about_text()
{
    return QStringLiteral("构建渠道: ") + channel() + QStringLiteral("\n版本号: ") + version()
        + QStringLiteral("\nGit: ") + git_description() + QStringLiteral("\n构建时间: ") + build_time();
}

} // namespace build_info
