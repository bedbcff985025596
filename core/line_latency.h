#pragma once

#include "core/controller_endpoint.h"
#include "model/ssr_profile.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>

// Measures how fast each line answers. While the core runs, the core's own delay test goes
// through the line (GET /proxies/<name>/delay); otherwise the time to open a TCP connection to the
// line's server stands in. A few tests run at once, each bounded in time, and results are kept for
// a while so that reopening the line dialog does not test everything again. GUI thread only.
class line_latency : public QObject {
    Q_OBJECT
public:
    static constexpr int max_parallel = 8;
    static constexpr int default_timeout_ms = 3000;
    static constexpr qint64 keep_ms = 5 * 60 * 1000;
    // result(): no fresh measurement, or the line did not answer in time (or failed).
    static constexpr int not_measured = -1;
    static constexpr int failed = 0;

    explicit line_latency(QObject *parent = nullptr);
    // The program's tester; it follows the core manager's state to choose how to measure.
    static line_latency *instance();

    // Queues the lines without a fresh result, or all of them when again is true. A line already
    // queued or under test is not queued twice.
    void measure(const QList<std::shared_ptr<ssr_profile>> &lines, bool again = false);
    // Milliseconds (> 0), failed, or not_measured when there is no result younger than keep_ms.
    int result(int node_id) const;

    // A set endpoint measures through the core's delay test, an empty one by TCP connect time. A
    // change drops the results taken the other way, and tests under way are taken again.
    void set_controller(const controller_endpoint &endpoint);
    // The target of the core's delay test.
    void set_test_url(const QString &url) { test_url = url; }
    void set_timeout_ms(int ms) { timeout_ms = ms; }
    // Milliseconds since some fixed point; tests move it to age results.
    void set_clock(std::function<qint64()> now) { clock = std::move(now); }

    int running() const { return in_flight; }
    int peak_running() const { return peak; }

signals:
    // A result arrived for the line (see result()).
    void measured(int node_id, int delay);

private:
    struct job {
        int node_id;
        QString name; // the core knows the line by its remarks
        QString server;
        quint16 port;
        int generation = 0; // of the controller it started under
    };

    void start_next();
    void run_by_core(const job &j);
    void run_by_connect(const job &j);
    void finish(const job &j, int delay);
    void follow_core();

    struct stored {
        int delay;
        qint64 at;
    };
    QHash<int, stored> results;
    QHash<int, bool> pending; // queued or under test
    std::deque<job> queue;
    controller_endpoint controller;
    QString test_url = QStringLiteral("http://www.gstatic.com/generate_204");
    int timeout_ms = default_timeout_ms;
    int in_flight = 0;
    int generation = 0; // counts controller changes
    int peak = 0;
    QNetworkAccessManager access;
    QElapsedTimer since_start;
    std::function<qint64()> clock;
};
