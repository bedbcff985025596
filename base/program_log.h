#pragma once

#include <QString>

// The program's own log: lines go to standard output at once and wait in memory until the
// log window collects them. Safe to call from any thread.

constexpr int LOG_INFO = 0;
constexpr int LOG_DEBUG = 1; // dropped at once: neither printed nor queued

void write_log(int level, const QString &category, const QString &message);

// All lines written since the previous call, in writing order, each ending in "\r\n".
QString take_pending_log();
