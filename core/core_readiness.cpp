#include "core/core_readiness.h"

#include "core/clash_ext_api.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace {
// A core usually serves within a few tens of milliseconds: polled often at first, so that the
// connection is not held up by a whole interval, then gently for a slow start.
constexpr int quick_poll_interval_ms = 2;
constexpr int quick_poll_span_ms = 500;
constexpr int poll_interval_ms = 100;
// Longer than any status line the controller sends.
constexpr int max_status_line = 4096;
} // namespace

core_readiness::core_readiness(clash_ext_api *client, QObject *parent)
    : QObject(parent)
    , api(client)
{
    poll_timer.setSingleShot(true);
    connect(&poll_timer, &QTimer::timeout, this, &core_readiness::poll);
}

void core_readiness::start(int proxy_port)
{
    cancel();
    port = proxy_port;
    active = true;
    controller_ok = false;
    port_ok = port <= 0;
    since.start();
    poll();
}

void core_readiness::cancel()
{
    active = false;
    poll_timer.stop();
    if (controller_probe)
        end_controller_probe(controller_probe, false);
    // An aborted socket signals nothing more, so it would never release itself: a probe pointer
    // left set would keep every later start from probing the port at all.
    if (port_probe) {
        port_probe->abort();
        port_probe->deleteLater();
    }
    controller_probe = nullptr;
    port_probe = nullptr;
}

void core_readiness::controller_listening()
{
    if (!active)
        return;
    // A probe still in flight was sent before the controller listened and may be waiting on a
    // refused connection; a fresh one goes to the listening controller.
    if (!controller_ok) {
        if (controller_probe)
            end_controller_probe(controller_probe, false);
        probe_controller();
    }
    if (!port_ok && !port_probe)
        probe_port();
}

void core_readiness::poll()
{
    if (!active)
        return;
    if (since.elapsed() > bound_ms) {
        cancel();
        emit failed(!controller_ok ? QStringLiteral("controller ") + api->controller_addr()
                            + QStringLiteral(" did not answer with our secret")
                                   : QStringLiteral("proxy port ") + QString::number(port)
                            + QStringLiteral(" does not accept connections"));
        return;
    }
    if (!controller_ok && !controller_probe)
        probe_controller();
    if (!port_ok && !port_probe)
        probe_port();
    poll_timer.start(since.elapsed() < quick_poll_span_ms ? quick_poll_interval_ms : poll_interval_ms);
}

void core_readiness::probe_controller()
{
    // One request on a socket of our own rather than through the access manager, whose requests
    // cross to its own thread and back: the answer is seen as soon as it arrives, and a refused
    // connection (the core not listening yet) is known at once.
    const QUrl target = api->url(QStringLiteral("/version"));
    auto *socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    controller_probe = socket;
    auto answer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::connected, this,
            [this, socket] { socket->write(api->request_bytes(QStringLiteral("/version"))); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, answer] {
        *answer += socket->readAll();
        const int line_end = answer->indexOf("\r\n");
        if (line_end < 0) {
            if (answer->size() > max_status_line)
                end_controller_probe(socket, false);
            return;
        }
        // "HTTP/1.1 200 OK". Only our own core knows the secret: anything else on the port
        // answers 401 or nothing.
        const QList<QByteArray> parts = answer->left(line_end).split(' ');
        end_controller_probe(socket,
                             parts.size() >= 2 && parts[0].startsWith("HTTP/1.") && parts[1] == "200");
    });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, socket] { end_controller_probe(socket, false); });
    socket->connectToHost(target.host(), quint16(target.port(80)));
}

void core_readiness::end_controller_probe(QTcpSocket *socket, bool answered)
{
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
    if (controller_probe == socket)
        controller_probe = nullptr;
    if (active && answered)
        controller_ok = true;
    finish_if_ready();
}

void core_readiness::probe_port()
{
    auto *socket = new QTcpSocket(this);
    port_probe = socket;
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        if (active)
            port_ok = true;
        socket->abort();
        socket->deleteLater();
        finish_if_ready();
    });
    connect(socket, &QTcpSocket::errorOccurred, socket, [socket] { socket->deleteLater(); });
    socket->connectToHost(QHostAddress::LocalHost, quint16(port));
}

void core_readiness::finish_if_ready()
{
    if (!active || !controller_ok || !port_ok)
        return;
    cancel();
    emit ready();
}
