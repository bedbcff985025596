/*
 * Accepts loopback connections on a port the system picks and collects each connection's bytes
 * until a whole HTTP request, head plus Content-Length body, has arrived. It then parses that
 * request into a recorded_request, appends it to requests and answers with the next queued reply.
 * Replies are used in the order requests complete, across all connections, not per connection.
 * Each answer carries Connection: close and the socket is disconnected after it. Call listen
 * before handing address() to the code under test.
 */
#pragma once
// A stand-in REST controller on loopback that records each request as it arrived on the wire
// and answers with whatever the test queued (204 when nothing was).
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>

struct recorded_request {
    QByteArray method;
    QByteArray target;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

class fake_controller : public QObject {
public:
    explicit fake_controller(QObject *parent = nullptr)
        : QObject(parent)
    {
        connect(&server, &QTcpServer::newConnection, this, &fake_controller::accept);
    }

    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    // Qt reports 0 here until listen has succeeded.
    quint16 port() const { return server.serverPort(); }
    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(port()); }

    // A status of 0 leaves that request unanswered, like a controller that hangs.
    void queue_reply(int status, const QByteArray &body) { replies.append({ status, body }); }

    // Filled in the order requests complete, so tests poll it through the event loop.
    QList<recorded_request> requests;

private:
    struct reply_t {
        int status;
        QByteArray body;
    };

    void accept()
    {
        // Loops because several connections can be pending behind one newConnection signal.
        // Parenting each socket to this object deletes the sockets together with it.
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_from(socket); });
        }
    }

    void read_from(QTcpSocket *socket)
    {
        // Bytes are kept per socket because one request may arrive over several readyRead calls;
        // operator[] creates the empty entry on the first read.
        QByteArray &buffer = buffers[socket];
        buffer += socket->readAll();
        const int head_end = buffer.indexOf("\r\n\r\n");
        if (head_end < 0)
            return;
        recorded_request request;
        // Splits on LF only; trimmed() then strips each line's CR, so "Content-Length: 25\r" gives
        // the key content-length with the value 25.
        const QList<QByteArray> lines = buffer.left(head_end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        // A head without Content-Length counts as having no body. With the head ending at index
        // 100 and a length of 25, the request is complete once the buffer holds 129 bytes; until
        // then this returns and waits for more.
        const int length = request.headers.value("content-length", "0").toInt();
        if (buffer.size() < head_end + 4 + length)
            return;
        request.body = buffer.mid(head_end + 4, length);
        buffers.remove(socket);
        requests.append(request);

        // First in, first out across every connection; with an empty queue the answer is 204 with
        // no body.
        const reply_t reply = replies.isEmpty() ? reply_t { 204, {} } : replies.takeFirst();
        if (reply.status == 0)
            return;
        // Only the status number varies; the reason phrase is always X. A 204 gets no Content-Type
        // or Content-Length.
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nConnection: close\r\n";
        if (reply.status != 204)
            answer += "Content-Type: application/json\r\nContent-Length: "
                + QByteArray::number(reply.body.size()) + "\r\n";
        answer += "\r\n" + reply.body;
        socket->write(answer);
        // Closing after the write marks the end of the answer, as the Connection header announces.
        socket->disconnectFromHost();
    }

    QTcpServer server;
    QMap<QTcpSocket *, QByteArray> buffers;
    QList<reply_t> replies;
};
