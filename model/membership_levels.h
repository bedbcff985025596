#pragma once

#include <QString>

// What the pages show for one membership level.
struct membership_level {
    QString name; // member level name
    QString line_class_name; // shown while the membership runs
    QString expired_text; // shown after it ended
    QString icon_running;
    QString icon_ended;
};

// The level table, 1 free, 2 trial, 3 normal, 4 senior. A vip_level or node_class from the
// service may lie outside it, so every read goes through find().
namespace membership_levels {

constexpr int first_level = 1;
constexpr int last_level = 4;

// The row of this level, or nullptr when the level has no row.
const membership_level *find(int vip_level);

} // namespace membership_levels
