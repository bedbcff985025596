#include "ui/speed_text.h"

namespace speed_text {

QString rate(qint64 bytes_per_second)
{
    const qint64 b = std::max<qint64>(0, bytes_per_second);
    if (b < 1024)
        return QString::number(b) + QStringLiteral(" B/s");
    // The unit is chosen after rounding to one decimal, so 1048575 B/s reads "1.0 MB/s", never
    // "1024.0 KB/s".
    const double kb = b / 1024.0;
    if (qRound64(kb * 10) < 1024 * 10)
        return QString::number(kb, 'f', 1) + QStringLiteral(" KB/s");
    return QString::number(kb / 1024.0, 'f', 1) + QStringLiteral(" MB/s");
}

QString up_down(qint64 up, qint64 down)
{
    return QStringLiteral("↑ ") + rate(up) + QStringLiteral("  ↓ ") + rate(down);
}

} // namespace speed_text
