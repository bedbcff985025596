/*
 * Holds the fixed table of texts and icons for each membership level and maps a level number to
 * its row.
 */
#include "model/membership_levels.h"

#include <array>

namespace membership_levels {

namespace {

// Built once on first call; rows are in level order, so a row's index is vip_level - first_level.
const std::array<membership_level, last_level> &table()
{
    static const std::array<membership_level, last_level> rows = { {
        { QStringLiteral("免费会员"), QStringLiteral("免费线路"), QStringLiteral("会员已到期"),
          QStringLiteral(":/resources/ic_home_vip_name_01.png"),
          QStringLiteral(":/resources/ic_home_vip_name_05.png") },
        { QStringLiteral("免费试用"), QStringLiteral("试用普通线路"), QStringLiteral("免费已到期"),
          QStringLiteral(":/resources/ic_home_vip_name_02.png"),
          QStringLiteral(":/resources/ic_home_vip_name_06.png") },
        { QStringLiteral("普通会员"), QStringLiteral("普通线路"), QStringLiteral("会员已到期"),
          QStringLiteral(":/resources/ic_home_vip_name_03.png"),
          QStringLiteral(":/resources/ic_home_vip_name_05.png") },
        { QStringLiteral("高级会员"), QStringLiteral("高级线路"), QStringLiteral("会员已到期"),
          QStringLiteral(":/resources/ic_home_vip_name_04.png"),
          QStringLiteral(":/resources/ic_home_vip_name_05.png") },
    } };
    return rows;
}

} // namespace

const membership_level *find(int vip_level)
{
    // Levels outside first_level..last_level give nullptr rather than indexing past the table;
    // level 3 maps to index 2.
    if (vip_level < first_level || vip_level > last_level)
        return nullptr;
    return &table()[static_cast<size_t>(vip_level - first_level)];
}

} // namespace membership_levels
