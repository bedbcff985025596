#include "storage/core_pid_record.h"

#include "base/program_log.h"
#include "storage/app_settings.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSettings>

#include <atomic>

namespace {

const QString key = QStringLiteral("clash_pid");

QMutex record_lock;
std::atomic<quint64> last_ticket { 0 };
// Guarded by record_lock.
quint64 written_ticket = 0;
bool failure_logged = false;

} // namespace

quint64 take_core_pid_ticket()
{
    return ++last_ticket;
}

bool save_core_pid(qint64 pid, quint64 ticket)
{
    QMutexLocker lock(&record_lock);
    if (ticket < written_ticket)
        return true;
    written_ticket = ticket;
    QSettings settings(app_settings()->fileName(), QSettings::IniFormat);
    settings.setValue(key, pid);
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    // Without the id a left-over core could not be found later: said once, not at every connect.
    if (!failure_logged) {
        failure_logged = true;
        write_log(LOG_INFO, QStringLiteral("CLASH"),
                  QStringLiteral("settings file ") + settings.fileName()
                      + QStringLiteral(" cannot be written: the core's process id is not recorded"));
    }
    return false;
}

qint64 load_core_pid()
{
    QMutexLocker lock(&record_lock);
    const QSettings settings(app_settings()->fileName(), QSettings::IniFormat);
    return qint64(settings.value(key, 0).toULongLong());
}
