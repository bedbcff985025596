#pragma once

#include <QString>

// The program's own log: lines go to standard output at once and wait in memory until the
// log window collects them. Safe to call from any thread.

constexpr int LOG_INFO = 0;
constexpr int LOG_DEBUG = 1; // dropped at once: neither printed nor queued

void write_log(int level, const QString &category, const QString &message);

// One line to standard output only, not to the log window: the program log's own echo, for the
// few console lines that belong on the console alone.
void write_console_line(const QString &line);

// All lines written since the previous call, in writing order, each ending in "\r\n".
QString take_pending_log();
