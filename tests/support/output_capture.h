#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// What this process writes, caught for tests that check that no secret reaches an output.

// Standard output into a file while it lives (the program log echoes there), then the captured
// text replayed, so that nothing, test messages included, is hidden from the test log.
class stdout_capture {
public:
    explicit stdout_capture(const QString &path);
    ~stdout_capture();
    stdout_capture(const stdout_capture &) = delete;
    stdout_capture &operator=(const stdout_capture &) = delete;

    bool is_active() const { return active; }
    // Ends the capture at once and returns what was caught (the same text on later calls).
    QByteArray stop();

private:
    QString file_path;
    int saved_fd = -1;
    bool active = false;
    QByteArray text;
};

// Every message of the Qt debug stream while it lives, each passed on to the handler before it.
// One at a time.
class debug_stream_capture {
public:
    debug_stream_capture();
    ~debug_stream_capture();
    debug_stream_capture(const debug_stream_capture &) = delete;
    debug_stream_capture &operator=(const debug_stream_capture &) = delete;

    QStringList lines() const;
    QString text() const { return lines().join(QLatin1Char('\n')); }
    void clear();
};
