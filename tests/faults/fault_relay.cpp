/*
 * Relays loopback TCP between clients and an upstream port, with faults injected by path prefix.
 * Each accepted socket becomes a link whose bytes collect in head until parse_head finds a
 * complete request head, or the whole body when a fault applies. A link that passes gets its own
 * upstream socket, and bytes are then copied both ways. A faulted link gets nothing, an abort, or
 * a canned reply. drop tears a link down, and drop_all runs on set_fault, go_down and destruction.
 */
#include "faults/fault_relay.h"

#include <QTcpSocket>

namespace {

// The request's path and declared body length, once its head is complete.
bool parse_head(const QByteArray &data, QByteArray *path, int *head_size, int *body_size)
{
    // head_size counts the blank-line terminator: a terminator found at offset 20 gives 24.
    const int end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    *head_size = end + 4;
    // Lines are split on '\n' and keep their '\r', which trimmed() removes.
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
    *path = request_line.value(1);
    *body_size = 0;
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        // Header names are compared without regard to case; if the header appears more than once,
        // the last one wins; a value that is not a number gives 0.
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            *body_size = line.mid(colon + 1).trimmed().toInt();
    }
    return true;
}

const char *reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 403:
        return "Forbidden";
    case 500:
        return "Internal Server Error";
    default:
        // Any status not listed gets the generic reason "Status".
        return "Status";
    }
}

} // namespace

fault_relay::fault_relay(QObject *parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &fault_relay::on_new_connection);
}

fault_relay::~fault_relay()
{
    drop_all();
}

bool fault_relay::start(quint16 upstream_port, quint16 own_port)
{
    upstream_ = upstream_port;
    if (!server.listen(QHostAddress::LocalHost, own_port))
        return false;
    // Read back from the server because own_port 0 asks for a free port.
    own_port_ = server.serverPort();
    return true;
}

void fault_relay::go_down()
{
    server.close();
    drop_all();
}

QString fault_relay::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(own_port_);
}

void fault_relay::set_fault(fault_kind kind, const QByteArray &path_prefix, int status,
                            const QByteArray &body, const QByteArray &content_type)
{
    kind_ = kind;
    prefix_ = path_prefix;
    status_ = status;
    body_ = body;
    content_type_ = content_type;
    // Links decided under the old fault are ended, so the next request on any connection is judged
    // again.
    drop_all();
}

void fault_relay::on_new_connection()
{
    // Drains every pending connection, since one signal may stand for several.
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        auto *l = new link;
        l->client = socket;
        links << l;
        connect(socket, &QTcpSocket::readyRead, this, [this, l] { on_client_data(l); });
        connect(socket, &QTcpSocket::disconnected, this, [this, l] { drop(l); });
    }
}

void fault_relay::on_client_data(link *l)
{
    if (!l->client)
        return;
    // A faulted link has no upstream, so later bytes only pile up in head and are never sent.
    if (l->decided) {
        if (l->upstream)
            l->upstream->write(l->client->readAll());
        else
            l->head += l->client->readAll();
        return;
    }
    l->head += l->client->readAll();
    QByteArray path;
    int head_size = 0;
    int body_size = 0;
    if (!parse_head(l->head, &path, &head_size, &body_size))
        return;
    const bool hit = kind_ != pass && path.startsWith(prefix_);
    // With a head of 100 bytes and Content-Length 20, it waits until 120 bytes are in.
    if (hit && l->head.size() < head_size + body_size)
        return; // the whole request first, so the canned reply is read as the answer to it
    l->decided = true;
    if (!hit) {
        auto *upstream = new QTcpSocket(this);
        l->upstream = upstream;
        connect(upstream, &QTcpSocket::connected, this, [l] {
            if (l->upstream)
                l->upstream->write(l->head);
            // Everything read before the connect, body included, goes upstream once the connect
            // completes.
            l->head.clear();
        });
        connect(upstream, &QTcpSocket::readyRead, this, [l] {
            if (l->client && l->upstream)
                l->client->write(l->upstream->readAll());
        });
        connect(upstream, &QTcpSocket::disconnected, this, [this, l] { drop(l); });
        connect(upstream, &QAbstractSocket::errorOccurred, this, [this, l] { drop(l); });
        upstream->connectToHost(QHostAddress::LocalHost, upstream_);
        return;
    }
    ++faulted;
    switch (kind_) {
    // Nothing is sent; the client waits until it gives up or the link is dropped.
    case hang:
        break;
    case close_at_once:
        l->client->abort();
        break;
    default: {
        // Content-Length comes from the body, and Connection: close tells the client not to reuse
        // the connection.
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(status_) + ' ' + reason(status_)
            + "\r\nContent-Type: " + content_type_ + "\r\nContent-Length: " + QByteArray::number(body_.size())
            + "\r\nConnection: close\r\n\r\n" + body_;
        l->client->write(answer);
        l->client->disconnectFromHost();
        break;
    }
    }
}

void fault_relay::drop(link *l)
{
    // A link already removed is left alone, so the several signals that may call drop for one link
    // act only once.
    if (!links.removeOne(l))
        return;
    if (l->client) {
        // Disconnecting first keeps this object's lambdas from running while the sockets are
        // aborted.
        l->client->disconnect(this);
        l->client->abort();
        l->client->deleteLater();
    }
    if (l->upstream) {
        l->upstream->disconnect(this);
        l->upstream->abort();
        l->upstream->deleteLater();
    }
    delete l;
}

void fault_relay::drop_all()
{
    // Each drop removes the first link, so the loop ends once the list is empty.
    while (!links.isEmpty())
        drop(links.first());
}
