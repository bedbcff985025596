#include "core/line_latency.h"

#include "core/clash_manager.h"
#include "core/clash_types.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

line_latency::line_latency(QObject *parent)
    : QObject(parent)
{
    access.setParent(this);
    // The controller is on loopback; the lines are reached directly, never through a system proxy
    // (which may be the core itself).
    access.setProxy(QNetworkProxy::NoProxy);
    since_start.start();
    clock = [this] { return since_start.elapsed(); };
}

line_latency *line_latency::instance()
{
    static line_latency *tester = [] {
        auto *created = new line_latency(clash_manager::instance());
        created->follow_core();
        return created;
    }();
    return tester;
}

void line_latency::follow_core()
{
    connect(clash_manager::instance(), &clash_manager::proxy_state_updated, this, [this](int state) {
        set_controller(state == PROXY_RUNNING ? controller_endpoint::of_core() : controller_endpoint {});
    });
}

void line_latency::set_controller(const controller_endpoint &endpoint)
{
    if (endpoint.address == controller.address && endpoint.secret == controller.secret)
        return;
    controller = endpoint;
    // Results taken the other way (or from another core) measure something else; they are not mixed.
    results.clear();
    ++generation;
}

void line_latency::measure(const QList<std::shared_ptr<ssr_profile>> &lines, bool again)
{
    for (const std::shared_ptr<ssr_profile> &line : lines) {
        if (!line || pending.contains(line->node_id))
            continue;
        if (!again && result(line->node_id) != not_measured)
            continue;
        bool port_ok = false;
        const uint port = line->port.toUInt(&port_ok);
        pending.insert(line->node_id, true);
        queue.push_back({ line->node_id, line->remarks, line->server,
                          static_cast<quint16>(port_ok && port <= 65535 ? port : 0) });
    }
    start_next();
}

int line_latency::result(int node_id) const
{
    const auto it = results.constFind(node_id);
    if (it == results.constEnd() || clock() - it->at >= keep_ms)
        return not_measured;
    return it->delay;
}

void line_latency::start_next()
{
    while (in_flight < max_parallel && !queue.empty()) {
        job next = queue.front();
        next.generation = generation;
        queue.pop_front();
        ++in_flight;
        peak = std::max(peak, in_flight);
        if (controller.is_set())
            run_by_core(next);
        else
            run_by_connect(next);
    }
}

void line_latency::run_by_core(const job &j)
{
    // Encoded on its own: a "/", "?" or "#" in a line's name belongs to the name.
    QNetworkRequest req = controller.request(
        QStringLiteral("/proxies/") + QString::fromLatin1(QUrl::toPercentEncoding(j.name))
            + QStringLiteral("/delay"),
        { { QStringLiteral("timeout"), QString::number(timeout_ms) }, { QStringLiteral("url"), test_url } });
    // The core answers within its own time-out; a little more covers a core that hangs.
    req.setTransferTimeout(timeout_ms + 1000);
    QNetworkReply *reply = access.get(req);
    connect(reply, &QNetworkReply::finished, this, [this, reply, j] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const int delay
            = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("delay")).toInt();
        finish(j, status == 200 && delay > 0 ? delay : failed);
    });
}

void line_latency::run_by_connect(const job &j)
{
    if (j.port == 0 || j.server.isEmpty()) {
        // Queued signals keep the order of results the same as for real tests.
        QTimer::singleShot(0, this, [this, j] { finish(j, failed); });
        return;
    }
    auto *socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    auto *limit = new QTimer(socket);
    limit->setSingleShot(true);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    auto done = [this, socket, j, started](bool ok) {
        if (socket->property("done").toBool())
            return;
        socket->setProperty("done", true);
        const int delay = ok ? std::max<qint64>(1, started->elapsed()) : failed;
        socket->abort();
        socket->deleteLater();
        finish(j, delay);
    };
    connect(socket, &QTcpSocket::connected, this, [done] { done(true); });
    // Queued: a refusal may be reported inside connectToHost (loopback under Wine), and a result must
    // never appear before measure() has returned.
    connect(
        socket, &QAbstractSocket::errorOccurred, socket, [done] { done(false); }, Qt::QueuedConnection);
    connect(limit, &QTimer::timeout, this, [done] { done(false); });
    limit->start(timeout_ms);
    socket->connectToHost(j.server, j.port);
}

void line_latency::finish(const job &j, int delay)
{
    --in_flight;
    if (j.generation != generation) {
        // Started the other way: its figure would be mixed with the new ones, so it runs again.
        queue.push_front(j);
        start_next();
        return;
    }
    pending.remove(j.node_id);
    results.insert(j.node_id, { delay, clock() });
    emit measured(j.node_id, delay);
    start_next();
}
