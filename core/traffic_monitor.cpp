/*
 * Keeps a live upload and download speed from the running core's "/traffic" stream, which sends
 * one JSON line per sample. follow_core() opens the stream when the manager reports PROXY_RUNNING
 * and closes it on any other state. Each stream break, refused answer or silence drops the reply,
 * reports zero speed and schedules a reconnect with a doubling pause while an endpoint is still
 * set. close() clears the endpoint, which stops every retry.
 */
#include "core/traffic_monitor.h"

#include "core/clash_manager.h"
#include "core/clash_types.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

namespace {

// A line longer than this is not the core's; the stream is treated as broken.
constexpr int max_line_bytes = 4096;

} // namespace

traffic_monitor::traffic_monitor(QObject *parent)
    : QObject(parent)
    , retry_timer(new QTimer(this))
    , silence_timer(new QTimer(this))
{
    access.setParent(this);
    access.setProxy(QNetworkProxy::NoProxy);
    retry_timer->setSingleShot(true);
    connect(retry_timer, &QTimer::timeout, this, &traffic_monitor::connect_stream);
    silence_timer->setSingleShot(true);
    // The core writes a line every second; five quiet seconds mean a stuck stream.
    silence_timer->setInterval(5000);
    // A stuck stream is handled like one that ended: dropped, then retried.
    connect(silence_timer, &QTimer::timeout, this, [this] {
        drop_stream();
        stream_ended();
    });
}

traffic_monitor *traffic_monitor::instance()
{
    // Created once and parented to the manager, so the first call also creates the manager.
    static traffic_monitor *monitor = [] {
        auto *created = new traffic_monitor(clash_manager::instance());
        created->follow_core();
        return created;
    }();
    return monitor;
}

void traffic_monitor::follow_core()
{
    connect(clash_manager::instance(), &clash_manager::proxy_state_updated, this, [this](int state) {
        core_running = state == PROXY_RUNNING;
        if (!core_running) {
            close();
            return;
        }
        // Opened once the state has reached every receiver: the page shows the connection first.
        QTimer::singleShot(0, this, [this] {
            if (core_running)
                open(controller_endpoint::of_core());
        });
    });
}

void traffic_monitor::set_retry_ms(int first, int bound)
{
    first_retry_ms = next_retry_ms = first;
    max_retry_ms = bound;
}

void traffic_monitor::set_silence_ms(int ms)
{
    silence_timer->setInterval(ms);
}

void traffic_monitor::open(const controller_endpoint &target)
{
    // Any earlier stream goes first; an empty endpoint leaves the monitor closed.
    close();
    endpoint = target;
    if (!endpoint.is_set())
        return;
    next_retry_ms = first_retry_ms;
    connect_stream();
}

void traffic_monitor::close()
{
    endpoint = {};
    retry_timer->stop();
    drop_stream();
    set_speed(0, 0);
}

void traffic_monitor::drop_stream()
{
    silence_timer->stop();
    pending.clear();
    if (!reply)
        return;
    // The member is cleared and this object disconnected before abort(), so an abort that reports
    // finished cannot call stream_ended() again.
    QNetworkReply *old = reply;
    reply = nullptr;
    old->disconnect(this);
    old->abort();
    old->deleteLater();
}

void traffic_monitor::connect_stream()
{
    // A retry that fires while a stream is open does not start a second one.
    if (!endpoint.is_set() || reply)
        return;
    reply = access.get(endpoint.request(QStringLiteral("/traffic")));
    connect(reply, &QNetworkReply::readyRead, this, &traffic_monitor::read_lines);
    connect(reply, &QNetworkReply::finished, this, [this] {
        drop_stream();
        stream_ended();
    });
    silence_timer->start();
}

void traffic_monitor::read_lines()
{
    if (!reply)
        return;
    // Any answer other than 200 counts as a broken stream and is retried.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        drop_stream();
        stream_ended();
        return;
    }
    pending += reply->readAll();
    int end;
    // A partial line stays in pending until its newline arrives in a later read.
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end).trimmed();
        pending.remove(0, end + 1);
        const QJsonObject sample = QJsonDocument::fromJson(line).object();
        // Lines that are not samples with both "up" and "down" are skipped.
        if (!sample.contains(QStringLiteral("up")) || !sample.contains(QStringLiteral("down")))
            continue;
        ++sample_count;
        // A working stream resets the pause after the next break.
        next_retry_ms = first_retry_ms;
        silence_timer->start();
        set_speed(static_cast<qint64>(sample.value(QStringLiteral("up")).toDouble()),
                  static_cast<qint64>(sample.value(QStringLiteral("down")).toDouble()));
    }
    // A remainder with no newline past 4096 bytes is not a core sample.
    if (pending.size() > max_line_bytes) {
        drop_stream();
        stream_ended();
    }
}

void traffic_monitor::stream_ended()
{
    set_speed(0, 0);
    // After close() no retry is scheduled.
    if (!endpoint.is_set())
        return;
    ++retry_count;
    retry_timer->start(next_retry_ms);
    // With a first pause of 500 and a bound of 4000, pauses run 500, 1000, 2000, 4000, 4000.
    next_retry_ms = std::min(next_retry_ms * 2, max_retry_ms);
}

void traffic_monitor::set_speed(qint64 up, qint64 down)
{
    up = std::max<qint64>(0, up);
    down = std::max<qint64>(0, down);
    // Negative values are clamped to zero, and the signal fires only on a change.
    if (up == last_up && down == last_down)
        return;
    last_up = up;
    last_down = down;
    emit speed_updated(up, down);
}
