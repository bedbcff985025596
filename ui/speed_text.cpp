#include "ui/speed_text.h"

namespace speed_text {

QString rate(qint64 bytes_per_second)
{
    const qint64 b = std::max<qint64>(0, bytes_per_second);
    if (b < 1024)
        return QString::number(b) + QStringLiteral(" B/s");
    if (b < 1024 * 1024)
        return QString::number(b / 1024.0, 'f', 1) + QStringLiteral(" KB/s");
    return QString::number(b / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB/s");
}

QString up_down(qint64 up, qint64 down)
{
    return QStringLiteral("↑ ") + rate(up) + QStringLiteral("  ↓ ") + rate(down);
}

} // namespace speed_text
