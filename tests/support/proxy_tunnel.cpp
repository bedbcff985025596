/*
 * Gives tests a loopback server that swallows traffic, and a blocking helper that opens an HTTP
 * CONNECT tunnel through a proxy and checks the proxy's answer.
 */
#include "support/proxy_tunnel.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>

byte_sink::byte_sink()
{
    connect(&server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *peer = server.nextPendingConnection()) {
            peer->setParent(this);
            // Reading and dropping the bytes keeps each peer's buffer from growing, however much
            // is sent.
            connect(peer, &QTcpSocket::readyRead, peer, [peer] { peer->readAll(); });
            connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
}

bool byte_sink::start()
{
    return server.listen(QHostAddress::LocalHost, 0);
}

bool open_proxy_tunnel(QTcpSocket &socket, quint16 proxy_port, quint16 target_port, int timeout_ms)
{
    // One deadline covers both the connect and the wait for the status line.
    const QDeadlineTimer deadline(timeout_ms);
    socket.connectToHost(QHostAddress::LocalHost, proxy_port);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    const QByteArray target = "127.0.0.1:" + QByteArray::number(target_port);
    socket.write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    while (!socket.canReadLine()) {
        // The wait is never given 0 ms, even when the deadline runs out between the two calls.
        if (deadline.hasExpired()
            || !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    // Only the status line is read: "HTTP/1.1 200 Connection established" passes and a 403 fails.
    return socket.readLine().contains(" 200");
}
