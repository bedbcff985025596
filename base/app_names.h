#pragma once

#include <QString>

// The names the program is known by: the organisation and application under which the per-user
// settings file lives, and the product name shown in window titles and the tray.
namespace app_names {

inline QString organization()
{
    return QStringLiteral("tervan520");
}
inline QString application()
{
    return QStringLiteral("virivovazor");
}
inline QString product()
{
    return QStringLiteral("Tervan加速");
}

} // namespace app_names
