/*
 * Turns remaining time, remaining traffic, elapsed connection time and a membership level into the
 * acceleration page's labels, looking levels up in membership_levels.
 */
#include "ui/vidoz_display.h"

#include "model/membership_levels.h"

namespace vidoz_display {

namespace {

constexpr qint64 ms_per_minute = 60000;
constexpr qint64 ms_per_hour = 3600000;
constexpr qint64 ms_per_day = 86400000;

} // namespace

remaining_time remaining_time_text(qint64 remaining_ms)
{
    remaining_time result;
    // Set before the zero check, so it is false for any non-positive remainder.
    result.a_day_or_more = remaining_ms >= ms_per_day;
    const QString used_up = QStringLiteral("加速时长已用完");
    if (remaining_ms <= 0) {
        result.text = used_up;
        return result;
    }
    const qint64 days = remaining_ms / ms_per_day;
    // Hours and minutes are remainders within the day and the hour: 90061000 ms gives 1 day, 1
    // hour and 1 minute.
    const qint64 hours = remaining_ms / ms_per_hour - days * 24;
    const qint64 minutes = remaining_ms / ms_per_minute - (remaining_ms / ms_per_hour) * 60;
    QString parts;
    if (days > 0)
        parts += QString::number(days) + QStringLiteral("天");
    if (hours > 0)
        parts += QString::number(hours) + QStringLiteral("时");
    if (minutes > 0)
        parts += QString::number(minutes) + QStringLiteral("分");
    // Under one minute every part is zero, so the used-up text shows while timer_runs is still set
    // true.
    result.text = parts.isEmpty() ? used_up : QStringLiteral("剩余加速时长: ") + parts;
    result.timer_runs = true;
    return result;
}

QString remaining_traffic_text(qint64 remaining_bytes)
{
    // Single precision on purpose: the label shows 6 significant digits, and the 100 GB limit is
    // compared on the same rounded value the user sees.
    const float megabytes = static_cast<float>(static_cast<double>(remaining_bytes) / 1048576.0);
    // 107374182400 bytes is 102400 MB, exactly 100 GB, so it reads as unlimited.
    if (megabytes / 1024.0F >= 100.0F)
        return QStringLiteral("无限流量");
    return QStringLiteral("剩余流量: ") + QString::number(static_cast<double>(megabytes), 'g', 6)
        + QStringLiteral("MB");
}

QString connection_clock_text(qint64 elapsed_ms)
{
    // A clock set back while connected would give a negative span; it reads as zero instead.
    const qint64 seconds = elapsed_ms > 0 ? elapsed_ms / 1000 : 0;
    // 90061000 ms reads "25:01:01": only minutes and seconds wrap at 60.
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString line_class_text(int vip_level, bool membership_running)
{
    const membership_level *row = membership_levels::find(vip_level);
    // An unknown level takes the row of membership_levels::first_level instead.
    if (!row)
        row = membership_levels::find(membership_levels::first_level);
    return membership_running ? row->line_class_name : row->expired_text;
}

bool is_known_level(int vip_level)
{
    return membership_levels::find(vip_level) != nullptr;
}

} // namespace vidoz_display
