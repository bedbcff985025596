/*
 * Private state shared by the arbitration and by the primary's handling of connections, with its
 * members open to the public class. arbitrate() sets the key and the instance number. The server
 * exists only in the primary and the socket only once a connection to the primary has been tried.
 * peers maps each accepted socket to its handshake progress.
 */
#pragma once

#include "app/InstanceBlock.h"
#include "app/SingleApplication.h"

#include <QMap>
#include <QObject>
#include <QSharedMemory>
#include <QString>

class QLocalServer;
class QLocalSocket;

class SingleApplicationPrivate : public QObject {
    Q_OBJECT
public:
    SingleApplicationPrivate(SingleApplication *q, SingleApplication::InstanceOptions options);
    ~SingleApplicationPrivate() override;

    // SHA-256 over the names that tell instances apart, as standard base64 with "/" made "_".
    static QString computeInstanceKey(const QString &applicationName, const QString &organizationName,
                                      const QString &organizationDomain, const QString &applicationVersion,
                                      const QString &executablePath,
                                      SingleApplication::InstanceOptions options, const QString &userName);
    static QString currentUserName();
    static void shortRandomPause();

    // Decides primary or secondary; may end the process (abortStart, or a refused new instance).
    void arbitrate(bool secondariesAllowed, int timeoutMs);
    bool connectPrimary(int timeoutMs, ConnectionKind kind);
    // Primary status means having a server object, even when its listen failed.
    bool isPrimary() const { return server != nullptr; }

    SingleApplication *q_ptr;
    QSharedMemory block;
    QLocalSocket *socket = nullptr;
    QLocalServer *server = nullptr;
    // 0 for the primary; for a secondary, the shared count as it stood after its own increment.
    quint32 instanceNumber = 0;
    QString instanceKey;
    SingleApplication::InstanceOptions options;
    // Keyed by socket pointer; an entry is removed when its socket disconnects.
    QMap<QLocalSocket *, PeerInfo> peers;

public slots:
    void slotConnectionEstablished();
    void slotDataAvailable(QLocalSocket *peer, quint32 instanceId);
    void slotClientConnectionClosed(QLocalSocket *peer, quint32 instanceId);

private:
    InstanceBlock *data();
    void becomePrimary();
    void becomeSecondary();
    bool primaryIsStale(int timeoutMs);
    [[noreturn]] void abortStart();
    void readHeader(QLocalSocket *peer, PeerInfo &info);
    void readBody(QLocalSocket *peer, PeerInfo &info);
};
