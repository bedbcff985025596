#pragma once

#include <QSettings>

// The per-user INI settings file shared by the whole process, created on first use with the
// organisation and application names the application object carries at that moment.
QSettings *app_settings();

// Writes the pending changes now. When the file cannot be written (read-only, a full disk) the
// values stay in memory for this run, the file keeps what it had, and the log says what was not
// saved; false then.
bool save_app_settings(const QString &what);
