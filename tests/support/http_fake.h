#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// One request as it arrived on the wire.
struct http_fake_request {
    QByteArray method;
    QByteArray target; // as sent, query included
    QByteArray path; // target without the query, leading slashes collapsed to one
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

struct http_fake_reply {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool hang = false; // never answer: the client's time-out has to end the request
    int delay_ms = 0; // answer this long after the request arrived, as a slow server would
};

// A small HTTP/1.1 server on a free loopback port that records every request and answers it
// with, in this order: the reply set for its path, the next queued reply, the default reply.
// Each connection carries one request. Enough for a client's wire format and error handling.
class http_fake : public QObject {
    Q_OBJECT
public:
    explicit http_fake(QObject *parent = nullptr);

    bool start();
    quint16 port() const;
    QString base_url() const; // "http://127.0.0.1:PORT/"
    QByteArray address() const; // "127.0.0.1:PORT"

    // Paths as http_fake_request::path shows them, e.g. "/app/userInfo".
    void set_reply(const QByteArray &path, const http_fake_reply &reply);
    void set_reply(const QByteArray &path, int status, const QByteArray &body);
    void queue_reply(int status, const QByteArray &body);
    void queue_reply(const http_fake_reply &reply) { queued.append(reply); }
    // The next request without a reply of its own is never answered, like a server that hangs.
    void queue_unanswered();
    // Without it: 404 with a JSON refusal.
    void set_default_reply(const http_fake_reply &reply) { default_reply = reply; }
    void set_default_reply(int status, const QByteArray &body);

    QList<http_fake_request> requests;
    // The most connections that were open at the same time so far.
    int most_open() const { return most_open_connections; }

signals:
    void request_received();

private:
    void on_new_connection();
    void on_ready_read(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const http_fake_request &request);
    static void send(QTcpSocket *socket, const http_fake_reply &reply);

    QTcpServer server;
    QHash<QByteArray, http_fake_reply> replies;
    QList<http_fake_reply> queued;
    http_fake_reply default_reply;
    QHash<QTcpSocket *, QByteArray> buffers;
    int open_connections = 0;
    int most_open_connections = 0;
};
