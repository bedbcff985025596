#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

// A tiny HTTP/1.1 responder on a free loopback port: records every request and answers each
// path with a canned reply. Enough for exercising a client's wire format and error handling.
struct api_recorded_request {
    QByteArray method;
    QByteArray target; // as sent, query included
    QByteArray path; // target without the query, leading slashes collapsed to one
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

struct api_canned_reply {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool hang = false; // never answer: the client's time-out has to end the request
};

class api_http_responder : public QObject {
    Q_OBJECT
public:
    explicit api_http_responder(QObject *parent = nullptr);

    bool start();
    quint16 port() const;
    QString base_url() const; // "http://127.0.0.1:PORT/"

    // Paths as api_recorded_request::path shows them, e.g. "/app/userInfo".
    void set_reply(const QByteArray &path, const api_canned_reply &reply);
    void set_reply(const QByteArray &path, int status, const QByteArray &body);

    QList<api_recorded_request> requests;

signals:
    void request_received();

private:
    void on_new_connection();
    void on_ready_read(class QTcpSocket *socket);
    void answer(QTcpSocket *socket, const api_recorded_request &request);

    QTcpServer server;
    QHash<QByteArray, api_canned_reply> replies;
    QHash<QTcpSocket *, QByteArray> buffers;
};
