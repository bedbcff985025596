#pragma once

#include <QSettings>

// The per-user INI settings file shared by the whole process, created on first use with the
// organisation and application names the application object carries at that moment.
QSettings *app_settings();
