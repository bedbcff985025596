/*
 * A small HTTP server on a loopback port for tests. Replies are registered per path. Each incoming
 * request is buffered until its head and body are complete, then parsed, appended to requests,
 * answered from the reply table or with a 404 JSON body, and finally signalled with
 * request_received. Each socket has its own buffer, kept until the socket disconnects. A reply
 * marked hang is recorded but gets no answer, so the client is left waiting.
 */
#include "support/api_http_responder.h"

#include <QHostAddress>
#include <QTcpSocket>

api_http_responder::api_http_responder(QObject *parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &api_http_responder::on_new_connection);
}

bool api_http_responder::start()
{
    // Port 0 lets the system choose a free port, so port() and base_url() are only meaningful
    // after start() succeeds.
    return server.listen(QHostAddress::LocalHost, 0);
}

quint16 api_http_responder::port() const
{
    return server.serverPort();
}

QString api_http_responder::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port());
}

void api_http_responder::set_reply(const QByteArray &path, const api_canned_reply &reply)
{
    replies.insert(path, reply);
}

void api_http_responder::set_reply(const QByteArray &path, int status, const QByteArray &body)
{
    api_canned_reply reply;
    reply.status = status;
    reply.body = body;
    set_reply(path, reply);
}

void api_http_responder::on_new_connection()
{
    // Drains every pending connection, because one newConnection signal can stand for several.
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        // Parenting frees any socket that never disconnects together with the responder.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { on_ready_read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void api_http_responder::on_ready_read(QTcpSocket *socket)
{
    // Data can arrive in pieces, so it accumulates per socket, and nothing is parsed until the
    // blank line ending the head has arrived.
    QByteArray &buffer = buffers[socket];
    buffer += socket->readAll();
    const int head_end = buffer.indexOf("\r\n\r\n");
    if (head_end < 0)
        return;

    api_recorded_request request;
    const QList<QByteArray> lines = buffer.left(head_end).split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    request.target = start.value(1);
    // A request without Content-Length is taken as having no body. Header names are lowercased, so
    // the Content-Length match ignores case.
    int content_length = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.insert(name, value);
        if (name == "content-length")
            content_length = value.toInt();
    }
    // Waits for the whole body. For example, with the head ending at offset 40 and Content-Length
    // 10, at least 54 bytes are needed, the 4 being the blank line.
    if (buffer.size() < head_end + 4 + content_length)
        return;
    request.body = buffer.mid(head_end + 4, content_length);
    buffer.clear();

    // The query string is dropped and leading doubled slashes are collapsed, so //api/x?y=1 is
    // looked up as /api/x.
    QByteArray path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                          : request.target.indexOf('?'));
    while (path.startsWith("//"))
        path.remove(0, 1);
    request.path = path;
    // The request is recorded before the answer and the signal, so a test woken by
    // request_received finds it in requests.
    requests.append(request);
    answer(socket, request);
    emit request_received();
}

void api_http_responder::answer(QTcpSocket *socket, const api_recorded_request &request)
{
    const auto found = replies.constFind(request.path);
    api_canned_reply reply;
    if (found != replies.cend()) {
        reply = *found;
    } else {
        reply.status = 404;
        reply.body = "{\"code\":0,\"msg\":\"no such path\"}";
    }
    if (reply.hang)
        return;

    // Every reply uses the reason phrase Status whatever its code, and sends Connection: close
    // before disconnecting. Extra headers from the canned reply follow the fixed ones.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    out += "Content-Type: application/json; charset=utf-8\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n";
    for (const auto &header : qAsConst(reply.headers))
        out += header.first + ": " + header.second + "\r\n";
    out += "\r\n" + reply.body;
    socket->write(out);
    socket->disconnectFromHost();
}
