#pragma once

#include "core/controller_endpoint.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

class QTimer;

// Reads the core's /traffic stream (one {"up":N,"down":N} line per second, bytes in that second)
// while the core runs. A stream that breaks or falls silent is opened again after a pause that
// doubles up to a bound; all of it runs in the event loop, so the GUI never waits for the core.
class traffic_monitor : public QObject {
    Q_OBJECT
public:
    explicit traffic_monitor(QObject *parent = nullptr);
    // The program's monitor: open while the core manager reports the core running.
    static traffic_monitor *instance();

    void open(const controller_endpoint &endpoint);
    // Ends the stream and any retry; the speed drops to zero.
    void close();
    bool is_open() const { return endpoint.is_set(); }
    bool is_streaming() const { return reply != nullptr; }

    qint64 up() const { return last_up; }
    qint64 down() const { return last_down; }

    // First pause after a break and its bound; tests shorten them.
    void set_retry_ms(int first, int bound);
    // A stream without a line for this long counts as broken.
    void set_silence_ms(int ms);
    int retries() const { return retry_count; }
    // Lines read from all streams so far.
    int samples() const { return sample_count; }

signals:
    void speed_updated(qint64 up, qint64 down);

private:
    void connect_stream();
    void read_lines();
    void stream_ended();
    void drop_stream();
    void follow_core();
    void set_speed(qint64 up, qint64 down);

    controller_endpoint endpoint;
    QNetworkAccessManager access;
    QPointer<QNetworkReply> reply;
    QByteArray pending;
    QTimer *retry_timer;
    QTimer *silence_timer;
    int first_retry_ms = 1000;
    int max_retry_ms = 30000;
    int next_retry_ms = 1000;
    int retry_count = 0;
    int sample_count = 0;
    // The last connection state of the core manager, once following it.
    bool core_running = false;
    qint64 last_up = 0;
    qint64 last_down = 0;
};
