#include "base/program_log.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <cstdio>

namespace {

struct pending_log {
    QMutex buffer_lock; // guards `pending` and the swap; writers take only this one
    QMutex taker_lock; // one taker at a time; always taken before buffer_lock
    QStringList pending;
    QStringList spare;
};

pending_log &log_state()
{
    static pending_log state;
    return state;
}

} // namespace

void write_log(int level, const QString &category, const QString &message)
{
    const QString line = QLatin1Char('[') + category + QStringLiteral("]: ") + message;
    if (level == LOG_DEBUG)
        return;

    write_console_line(line);

    pending_log &state = log_state();
    QMutexLocker lock(&state.buffer_lock);
    state.pending.append(line + QStringLiteral("\r\n"));
}

void write_console_line(const QString &line)
{
    // One write per line, so lines of concurrent writers never interleave on standard output.
    const QByteArray utf8 = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stdout);
    std::fflush(stdout);
}

QString take_pending_log()
{
    pending_log &state = log_state();
    QMutexLocker taker(&state.taker_lock);
    {
        QMutexLocker buffer(&state.buffer_lock);
        state.pending.swap(state.spare);
    }
    const QString text = state.spare.join(QString());
    state.spare.clear();
    return text;
}
