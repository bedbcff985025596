/*
 * Catches process output for tests in two ways. stdout_capture swaps the stdout file descriptor
 * for a file, then restores it and replays the text. debug_stream_capture installs a message
 * handler that gathers every Qt message into one state object shared by all instances.
 */
#include "support/output_capture.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

stdout_capture::stdout_capture(const QString &path)
    : file_path(path)
{
    // Flushing first keeps text that was buffered before the capture out of the file.
    std::fflush(stdout);
    saved_fd = ::dup(::fileno(stdout));
    std::FILE *target = std::fopen(QFile::encodeName(path).constData(), "w");
    if (saved_fd >= 0 && target)
        active = ::dup2(::fileno(target), ::fileno(stdout)) >= 0;
    // After dup2 the stdout descriptor holds the file open, so the FILE can be closed here.
    if (target)
        std::fclose(target);
    if (!active && saved_fd >= 0) {
        ::close(saved_fd);
        saved_fd = -1;
    }
}

stdout_capture::~stdout_capture()
{
    stop();
}

QByteArray stdout_capture::stop()
{
    if (!active)
        return text;
    // Flushing before the restore sends stdio text still in the buffer into the file, where it is
    // read back.
    std::fflush(stdout);
    ::dup2(saved_fd, ::fileno(stdout));
    ::close(saved_fd);
    saved_fd = -1;
    active = false;
    QFile file(file_path);
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    // Replays the caught text on the real stdout so that it still shows in the test log.
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
    return text;
}

namespace {

struct debug_capture_state {
    QMutex lock; // the client writes debug lines from its worker threads too
    QStringList lines;
    QtMessageHandler previous = nullptr;
};

debug_capture_state &debug_state()
{
    static debug_capture_state state;
    return state;
}

void collect_message(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    debug_capture_state &state = debug_state();
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker locker(&state.lock);
        // The lock is held only to record the line, and it is released before the previous handler
        // runs.
        state.lines << message;
        previous = state.previous;
    }
    if (previous)
        previous(type, context, message);
}

} // namespace

debug_stream_capture::debug_stream_capture()
{
    debug_capture_state &state = debug_state();
    QMutexLocker locker(&state.lock);
    state.lines.clear();
    state.previous = qInstallMessageHandler(collect_message);
}

debug_stream_capture::~debug_stream_capture()
{
    debug_capture_state &state = debug_state();
    qInstallMessageHandler(state.previous);
    QMutexLocker locker(&state.lock);
    state.previous = nullptr;
}

QStringList debug_stream_capture::lines() const
{
    debug_capture_state &state = debug_state();
    QMutexLocker locker(&state.lock);
    return state.lines;
}

void debug_stream_capture::clear()
{
    debug_capture_state &state = debug_state();
    QMutexLocker locker(&state.lock);
    state.lines.clear();
}
