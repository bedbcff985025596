#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

// Stands between the client and the sandbox service on loopback and passes every request through,
// until a fault is set: then each request whose path starts with the given prefix gets the fault
// instead (a canned reply, no reply at all, or a closed connection), and "down" closes the port.
// Setting a fault ends the connections already passed through, so a kept-alive connection cannot
// slip past it.
class fault_relay : public QObject {
    Q_OBJECT
public:
    enum fault_kind { pass, reply, hang, close_at_once };

    explicit fault_relay(QObject *parent = nullptr);
    ~fault_relay() override;

    // Listens on a free loopback port (or the given one) and relays to the service's port.
    bool start(quint16 upstream_port, quint16 own_port = 0);
    // Stops listening and drops every connection: the service looks down.
    void go_down();
    quint16 port() const { return own_port_; }
    QString base_url() const; // "http://127.0.0.1:PORT/"

    void set_fault(fault_kind kind, const QByteArray &path_prefix = "/", int status = 200,
                   const QByteArray &body = QByteArray(),
                   const QByteArray &content_type = "application/json");
    void clear_fault() { set_fault(pass); }

    // Requests that met the fault so far.
    int faulted = 0;

private:
    struct link {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray head; // bytes read before the decision
        bool decided = false;
    };

    void on_new_connection();
    void on_client_data(link *l);
    void drop(link *l);
    void drop_all();

    QTcpServer server;
    quint16 upstream_ = 0;
    quint16 own_port_ = 0;
    fault_kind kind_ = pass;
    QByteArray prefix_;
    int status_ = 200;
    QByteArray body_;
    QByteArray content_type_;
    QList<link *> links;
};
