#pragma once

#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// Traffic through a proxy core's HTTP port, for tests of what the core counts: a far end that takes
// the bytes, and a tunnel to it. Loopback only.

// The far end of a download: a loopback server that reads and drops whatever reaches it.
class byte_sink : public QObject {
public:
    byte_sink();
    bool start();
    quint16 port() const { return server.serverPort(); }

private:
    QTcpServer server;
};

// Opens a tunnel (CONNECT) through the HTTP proxy on the loopback port to the loopback target and
// waits, at most timeout_ms, for the proxy's 200; bytes written to the socket then go through the
// proxy. False when the proxy cannot be reached or refuses.
bool open_proxy_tunnel(QTcpSocket &socket, quint16 proxy_port, quint16 target_port, int timeout_ms = 5000);
