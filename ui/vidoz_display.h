#pragma once

#include <QString>

// Texts of the acceleration page computed from the account's numbers. Kept apart from the widget
// so each boundary can be checked on its own.
namespace vidoz_display {

struct remaining_time {
    QString text;
    bool a_day_or_more = false; // the page shows the text in blue, else in red
    bool timer_runs = false; // whether the 5 s refresh keeps going
};

// "剩余加速时长: 1天5分" and the like; "加速时长已用完" below one minute.
remaining_time remaining_time_text(qint64 remaining_ms);

// "剩余流量: 208.5MB", or "无限流量" from 100 GB on; a negative remainder shows as negative MB.
QString remaining_traffic_text(qint64 remaining_bytes);

// Elapsed connection time as "hh:mm:ss"; hours go on counting past a day ("25:03:10").
QString connection_clock_text(qint64 elapsed_ms);

// The line class label: the level's line class name while the membership runs, its expiry text
// after. A level without a row in the table reads like the free level.
QString line_class_text(int vip_level, bool membership_running);

// Whether a level may connect at all: only the four levels of the table.
bool is_known_level(int vip_level);

} // namespace vidoz_display
