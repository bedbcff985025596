/*
 * Serves HTTP/1.1 on loopback for tests. Each accepted socket buffers its bytes until a whole
 * request is in. The request is then parsed and appended to requests, and answer picks a reply:
 * the one set for its path, else the next queued reply, else the default. send writes the reply
 * and closes the connection. The connection counters follow accepts and disconnects and feed
 * most_open.
 */
#include "support/http_fake.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

http_fake::http_fake(QObject *parent)
    : QObject(parent)
{
    default_reply.status = 404;
    default_reply.body = "{\"code\":0,\"msg\":\"no such path\"}";
    connect(&server, &QTcpServer::newConnection, this, &http_fake::on_new_connection);
}

bool http_fake::start()
{
    return server.listen(QHostAddress::LocalHost, 0);
}

quint16 http_fake::port() const
{
    return server.serverPort();
}

QString http_fake::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port());
}

QByteArray http_fake::address() const
{
    return "127.0.0.1:" + QByteArray::number(port());
}

void http_fake::set_reply(const QByteArray &path, const http_fake_reply &reply)
{
    replies.insert(path, reply);
}

void http_fake::set_reply(const QByteArray &path, int status, const QByteArray &body)
{
    http_fake_reply reply;
    reply.status = status;
    reply.body = body;
    set_reply(path, reply);
}

void http_fake::queue_reply(int status, const QByteArray &body)
{
    http_fake_reply reply;
    reply.status = status;
    reply.body = body;
    queue_reply(reply);
}

void http_fake::queue_unanswered()
{
    http_fake_reply reply;
    reply.hang = true;
    queued.append(reply);
}

void http_fake::set_default_reply(int status, const QByteArray &body)
{
    // Starts from a fresh reply, so headers, hang and delay_ms left by an earlier default are
    // dropped.
    default_reply = http_fake_reply();
    default_reply.status = status;
    default_reply.body = body;
}

void http_fake::on_new_connection()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        socket->setParent(this);
        // Counted on accept and uncounted on disconnect, so most_open sees parallel requests: two
        // clients connected at once give 2.
        most_open_connections = std::max(most_open_connections, ++open_connections);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { on_ready_read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --open_connections;
            buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void http_fake::on_ready_read(QTcpSocket *socket)
{
    // A request may arrive over several reads, so the bytes pile up per socket until the blank
    // line that ends the head is there.
    QByteArray &buffer = buffers[socket];
    buffer += socket->readAll();
    const int head_end = buffer.indexOf("\r\n\r\n");
    if (head_end < 0)
        return;

    http_fake_request request;
    const QList<QByteArray> lines = buffer.left(head_end).split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    request.target = start.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    // A missing Content-Length counts as 0. With a Content-Length of 12, the request is complete
    // only once 12 bytes follow the 4-byte CRLFCRLF.
    const int content_length = request.headers.value("content-length", "0").toInt();
    if (buffer.size() < head_end + 4 + content_length)
        return;
    request.body = buffer.mid(head_end + 4, content_length);
    buffer.clear();

    const int query = request.target.indexOf('?');
    QByteArray path = query < 0 ? request.target : request.target.left(query);
    // A target of "//app/userInfo?x=1" is recorded with the path "/app/userInfo".
    while (path.startsWith("//"))
        path.remove(0, 1);
    request.path = path;
    requests.append(request);
    answer(socket, request);
    emit request_received();
}

void http_fake::answer(QTcpSocket *socket, const http_fake_request &request)
{
    // Path replies stay in place for every later request, while a queued reply is taken out and
    // used once.
    const auto found = replies.constFind(request.path);
    const http_fake_reply reply = found != replies.cend() ? *found
        : !queued.isEmpty()                               ? queued.takeFirst()
                                                          : default_reply;
    // A hung socket stays open, with its buffer, until the client gives up and disconnects.
    if (reply.hang)
        return;
    if (reply.delay_ms > 0) {
        // The socket is the timer's context, so if the socket is deleted after a disconnect, the
        // delayed send does not run.
        QTimer::singleShot(reply.delay_ms, socket, [socket, reply] { send(socket, reply); });
        return;
    }
    send(socket, reply);
}

void http_fake::send(QTcpSocket *socket, const http_fake_reply &reply)
{
    // Connection: close together with disconnectFromHost, which writes the pending bytes before
    // closing, ends the exchange with the connection. A 204 gets no content headers.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\nConnection: close\r\n";
    if (reply.status != 204) {
        out += "Content-Type: application/json; charset=utf-8\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    }
    for (const auto &header : qAsConst(reply.headers))
        out += header.first + ": " + header.second + "\r\n";
    out += "\r\n" + reply.body;
    socket->write(out);
    socket->disconnectFromHost();
}
