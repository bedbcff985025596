/*
 * Keeps the running core's process id, and on start the system proxy port, in the settings file.
 * Each write goes through a settings object of its own for the same file, under one mutex. Tickets
 * order the writes: take_core_pid_ticket hands out increasing numbers, and write_records keeps the
 * stored id unless the ticket is at least the last one written.
 */
#include "storage/core_pid_record.h"

#include "base/program_log.h"
#include "storage/app_settings.h"
#include "storage/sys_proxy_port_record.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSettings>

#include <atomic>

namespace {

const QString key = QStringLiteral("clash_pid");

QMutex record_lock;
// Atomic so that tickets can be taken without the lock. The first ticket is 1.
std::atomic<quint64> last_ticket { 0 };
// Guarded by record_lock.
quint64 written_ticket = 0;
bool failure_logged = false;

} // namespace

quint64 take_core_pid_ticket()
{
    return ++last_ticket;
}

namespace {

// Under record_lock. A write decided before the last one written leaves the id alone.
bool write_records(qint64 pid, quint64 ticket, int proxy_port)
{
    // Equal tickets still write. Example: ticket 3 is written, then ticket 2 arrives; 2 < 3 keeps
    // the id from ticket 3, but a port above 0 is still written.
    const bool pid_current = ticket >= written_ticket;
    if (!pid_current && proxy_port <= 0)
        return true;
    // A separate object on the same file writes straight through, so the record is flushed here
    // and not at the shared object's next save.
    QSettings settings(app_settings()->fileName(), QSettings::IniFormat);
    if (pid_current) {
        // The ticket advances before the sync result is known, so even a failed write blocks older
        // tickets.
        written_ticket = ticket;
        settings.setValue(key, pid);
    }
    if (proxy_port > 0)
        settings.setValue(sys_proxy_port_key(), proxy_port);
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

} // namespace

bool save_core_pid(qint64 pid, quint64 ticket)
{
    QMutexLocker lock(&record_lock);
    // -1 leaves the proxy port record as it is.
    return write_records(pid, ticket, -1);
}

bool save_started_core(qint64 pid, quint64 ticket, int proxy_port)
{
    QMutexLocker lock(&record_lock);
    return write_records(pid, ticket, proxy_port);
}

qint64 load_core_pid()
{
    QMutexLocker lock(&record_lock);
    const QSettings settings(app_settings()->fileName(), QSettings::IniFormat);
    // A missing key reads as 0, meaning no core.
    return qint64(settings.value(key, 0).toULongLong());
}
