#pragma once

#include <QString>

// How the live speed reads under the connection clock.
namespace speed_text {

// "0 B/s", "512 B/s", "1.5 KB/s", "12.3 MB/s" (1 KB = 1024 B).
QString rate(qint64 bytes_per_second);
// "↑ <up>  ↓ <down>".
QString up_down(qint64 up, qint64 down);

} // namespace speed_text
