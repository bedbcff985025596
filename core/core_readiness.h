#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QTcpSocket;
class clash_ext_api;

// Decides when a started core serves: its controller answers a request that carries our secret,
// and its proxy port accepts connections. Polled briefly, within a bound; GUI thread only.
class core_readiness : public QObject {
    Q_OBJECT
public:
    core_readiness(clash_ext_api *api, QObject *parent);

    // Starts polling; proxy_port 0 means the core has no proxy port to wait for.
    void start(int proxy_port);
    void cancel();
    // The core said its controller listens: probed at once rather than at the next poll.
    void controller_listening();
    bool is_active() const { return active; }
    // How long a core may take to serve (10 s); tests shorten it.
    void set_bound_ms(int ms) { bound_ms = ms; }

signals:
    void ready();
    // Says which part did not come up, naming its address.
    void failed(const QString &reason);

private:
    void poll();
    void probe_controller();
    void end_controller_probe(QTcpSocket *socket, bool answered);
    void probe_port();
    void finish_if_ready();

    clash_ext_api *api;
    QTimer poll_timer;
    QElapsedTimer since;
    QPointer<QTcpSocket> controller_probe;
    QPointer<QTcpSocket> port_probe;
    int port = 0;
    int bound_ms = 10000;
    bool active = false;
    bool controller_ok = false;
    bool port_ok = false;
};
