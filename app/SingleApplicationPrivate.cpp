/*
 * Arbitrates which process of a key is primary and carries the other processes' messages to it.
 * Under the block's lock, arbitrate() waits for a consistent block and replaces a stale primary.
 * It then becomes primary (a record plus a local server) or secondary (the next number from the
 * count), or it hands off to the primary and exits. The primary reads each peer in stages: an
 * 8-byte length header, a checked handshake body, then raw messages.
 */
#include "app/SingleApplicationPrivate.h"

#include "base/program_log.h"
#include "platform/process.h"
#include "platform/user_name.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QThread>
#include <QtEndian>

#include <cstdlib>

namespace {

constexpr int blockSize = sizeof(InstanceBlock);
// How long the block may keep failing its checksum, across waits, before it is reset as one left
// by a dead writer.
constexpr qint64 inconsistentLimitMs = 5000;

// The arbitration's failure messages go to the Qt streams at their fixed levels (critical, warning,
// debug); everything else this part reports (a stale primary taken over, refused peers, a server that
// cannot listen) goes to the program log.
void log_line(const QString &message)
{
    write_log(LOG_INFO, QStringLiteral("APP"), QStringLiteral("SingleApplication: ") + message);
}

} // namespace

SingleApplicationPrivate::SingleApplicationPrivate(SingleApplication *q,
                                                   SingleApplication::InstanceOptions instanceOptions)
    : q_ptr(q)
    , options(instanceOptions)
{
}

// Releases this process's share under the lock. A secondary leaves the count as it is, so later
// secondaries never reuse its number.
SingleApplicationPrivate::~SingleApplicationPrivate()
{
    if (socket) {
        socket->close();
        delete socket;
        socket = nullptr;
    }
    if (!block.isAttached())
        return;
    if (!block.lock())
        log_line(QStringLiteral("Unable to lock memory block at shutdown. ") + block.errorString());
    // Only the primary has a server. Without the new checksum the next start would wait past 5 s
    // before resetting the block.
    if (server) {
        server->close();
        delete server;
        server = nullptr;
        InstanceBlock *b = data();
        b->hasPrimary = 0;
        b->primaryProcessId = -1;
        setPrimaryUserName(*b, QByteArray());
        b->checksum = blockCrc(*b);
    }
    block.unlock();
    block.detach();
}

// The version and the lowercased path are hashed unless ignored, and the user name only per user.
// Example: 32 digest bytes give 44 base64 characters ending in one '='.
QString SingleApplicationPrivate::computeInstanceKey(
    const QString &applicationName, const QString &organizationName, const QString &organizationDomain,
    const QString &applicationVersion, const QString &executablePath,
    SingleApplication::InstanceOptions keyOptions, const QString &userName)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // 17 is the length of the literal, so its terminating NUL is left out.
    hash.addData("SingleApplication", 17);
    hash.addData(applicationName.toUtf8());
    hash.addData(organizationName.toUtf8());
    hash.addData(organizationDomain.toUtf8());
    if (!keyOptions.testFlag(SingleApplication::IgnoreVersion))
        hash.addData(applicationVersion.toUtf8());
    if (!keyOptions.testFlag(SingleApplication::IgnorePath))
        hash.addData(executablePath.toLower().toUtf8());
    if (keyOptions.testFlag(SingleApplication::PerUser))
        hash.addData(userName.toUtf8());
    return QString::fromLatin1(hash.result().toBase64()).replace(QLatin1Char('/'), QLatin1Char('_'));
}

QString SingleApplicationPrivate::currentUserName()
{
    return QString::fromStdString(platform::current_user_name());
}

// Sleeps 8 to 17 ms (the upper bound is exclusive), so instances started together spread out their
// retries.
void SingleApplicationPrivate::shortRandomPause()
{
    QThread::msleep(QRandomGenerator::global()->bounded(8, 18));
}

InstanceBlock *SingleApplicationPrivate::data()
{
    return static_cast<InstanceBlock *>(block.data());
}

// Deletes the private object, whose destructor detaches the block, then exits with status 1; the
// callers rely on it never returning.
void SingleApplicationPrivate::abortStart()
{
    qCritical().noquote() << "SingleApplication: " << block.error() << block.errorString();
    delete this;
    std::exit(1);
}

void SingleApplicationPrivate::arbitrate(bool secondariesAllowed, int timeoutMs)
{
    instanceKey
        = computeInstanceKey(QCoreApplication::applicationName(), QCoreApplication::organizationName(),
                             QCoreApplication::organizationDomain(), QCoreApplication::applicationVersion(),
                             QCoreApplication::applicationFilePath(), options, currentUserName());
    shortRandomPause();

    block.setKey(instanceKey);
    // Both branches end holding the lock; a block this process created is reset before the
    // consistency check below.
    if (block.create(blockSize, QSharedMemory::ReadWrite)) {
        if (!block.lock()) {
            qCritical() << "SingleApplication: Unable to lock memory block after create.";
            abortStart();
        }
        resetBlock(*data());
    } else if (block.error() == QSharedMemory::AlreadyExists) {
        if (!block.attach(QSharedMemory::ReadWrite)) {
            qCritical() << "SingleApplication: Unable to attach to shared memory block.";
            abortStart();
        }
        if (!block.lock()) {
            qCritical() << "SingleApplication: Unable to lock memory block after attach.";
            abortStart();
        }
    } else {
        qCritical() << "SingleApplication: Unable to create block.";
        abortStart();
    }

    QElapsedTimer timer;
    timer.start();
    // The lock is released only around each pause. Example: a block failing its checksum at 0, 1.2
    // and 5.1 s is reset on the pass past 5000 ms.
    while (!blockConsistent(*data())) {
        if (timer.elapsed() > inconsistentLimitMs) {
            qWarning()
                << "SingleApplication: Shared memory block has been in an inconsistent state from more "
                   "than 5s. Assuming primary instance failure.";
            resetBlock(*data());
        }
        if (!block.unlock())
            qDebug() << "SingleApplication: Unable to unlock memory for random wait." << block.errorString();
        shortRandomPause();
        if (!block.lock()) {
            qCritical() << "SingleApplication: Unable to lock memory after random wait.";
            abortStart();
        }
    }

    // Shared memory outlives a crashed primary on Unix: a block naming a dead primary would
    // otherwise turn every later start into a secondary with nobody to talk to.
    if (data()->hasPrimary && primaryIsStale(timeoutMs)) {
        log_line(QStringLiteral("the recorded primary instance is gone; taking over."));
        resetBlock(*data());
    }

    // This still runs under the lock, so a start waiting for the lock finds this process recorded
    // and its server created.
    if (!data()->hasPrimary) {
        becomePrimary();
        if (!block.unlock())
            qDebug() << "SingleApplication: Unable to unlock memory after primary start."
                     << block.errorString();
        return;
    }
    // A secondary with NotifyOnSecondary connects and sends its handshake while still holding the
    // lock.
    if (secondariesAllowed) {
        becomeSecondary();
        if (options.testFlag(SingleApplication::NotifyOnSecondary))
            connectPrimary(timeoutMs, KindSecondary);
        if (!block.unlock())
            qDebug() << "SingleApplication: Unable to unlock memory after secondary start."
                     << block.errorString();
        return;
    }
    // After the unlock, a new-instance handshake tells the primary of this start, and the process
    // then ends with status 0.
    if (!block.unlock())
        qDebug() << "SingleApplication: Unable to unlock memory at end of execution." << block.errorString();
    connectPrimary(timeoutMs, KindNewInstance);
    delete this;
    std::exit(0);
}

// Stale when the recorded id is this process's own or no process has it; otherwise a probe
// connection decides, waiting at least 1 ms.
bool SingleApplicationPrivate::primaryIsStale(int timeoutMs)
{
    const qint64 pid = data()->primaryProcessId;
    if (pid == QCoreApplication::applicationPid() || !platform::process_exists(pid))
        return true;
    // The id may have been reused by an unrelated process: a live primary's server accepts
    // connections even before its event loop runs, so a refusal means nobody is serving the key.
    QLocalSocket probe;
    probe.connectToServer(instanceKey);
    const bool reached = probe.waitForConnected(qMax(timeoutMs, 1));
    probe.abort();
    return !reached;
}

// removeServer clears a server file that a crashed primary may have left. A failed listen is only
// logged, and the process still counts as primary because the server object exists.
void SingleApplicationPrivate::becomePrimary()
{
    InstanceBlock *b = data();
    b->hasPrimary = 1;
    b->primaryProcessId = QCoreApplication::applicationPid();
    setPrimaryUserName(*b, currentUserName().toUtf8());
    b->checksum = blockCrc(*b);
    instanceNumber = 0;

    QLocalServer::removeServer(instanceKey);
    server = new QLocalServer();
    server->setSocketOptions(options.testFlag(SingleApplication::PerUser) ? QLocalServer::UserAccessOption
                                                                          : QLocalServer::WorldAccessOption);
    if (!server->listen(instanceKey))
        log_line(QStringLiteral("Unable to listen: ") + server->errorString());
    connect(server, &QLocalServer::newConnection, this, &SingleApplicationPrivate::slotConnectionEstablished);
}

void SingleApplicationPrivate::becomeSecondary()
{
    InstanceBlock *b = data();
    b->secondaryCount += 1;
    b->checksum = blockCrc(*b);
    instanceNumber = b->secondaryCount;
}

// One timer bounds the whole call. Example: timeoutMs 1000 with 300 ms already spent leaves about
// 700 ms for the next wait. A socket that is already connected returns true without a new
// handshake.
bool SingleApplicationPrivate::connectPrimary(int timeoutMs, ConnectionKind kind)
{
    QElapsedTimer timer;
    timer.start();
    if (!socket)
        socket = new QLocalSocket();
    if (socket->state() == QLocalSocket::ConnectedState)
        return true;

    for (;;) {
        shortRandomPause();
        if (socket->state() != QLocalSocket::ConnectingState)
            socket->connectToServer(instanceKey, QIODevice::ReadWrite);
        if (socket->state() == QLocalSocket::ConnectingState)
            socket->waitForConnected(static_cast<int>(qMax<qint64>(timeoutMs - timer.elapsed(), 0)));
        if (socket->state() == QLocalSocket::ConnectedState)
            break;
        if (timer.elapsed() >= timeoutMs)
            return false;
    }

    socket->write(encodeHandshake(instanceKey, kind, instanceNumber));
    const bool written
        = socket->waitForBytesWritten(static_cast<int>(qMax<qint64>(timeoutMs - timer.elapsed(), 0)));
    socket->flush();
    return written;
}

// Each peer starts at AwaitHeader, and readyRead routes it by stage, so a header or body split
// across reads resumes where it stopped.
void SingleApplicationPrivate::slotConnectionEstablished()
{
    QLocalSocket *peer = server->nextPendingConnection();
    if (!peer)
        return;
    peers.insert(peer, PeerInfo());

    connect(peer, &QLocalSocket::aboutToClose, this, [this, peer] {
        // Only an accepted peer may deliver a message: a rejected one is closed with its bytes unread.
        const auto it = peers.constFind(peer);
        if (it != peers.constEnd() && it->stage == Connected)
            slotClientConnectionClosed(peer, it->instanceNumber);
    });
    // The entry goes before the socket is deleted, and deleteLater keeps the socket valid until
    // this signal's handlers have returned.
    connect(peer, &QLocalSocket::disconnected, this, [this, peer] {
        peers.remove(peer);
        peer->deleteLater();
    });
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        const auto it = peers.find(peer);
        if (it == peers.end())
            return;
        switch (it->stage) {
        case AwaitHeader:
            readHeader(peer, *it);
            break;
        case AwaitBody:
            readBody(peer, *it);
            break;
        case Connected:
            slotDataAvailable(peer, it->instanceNumber);
            break;
        }
    });
}

// Example: header bytes 00 00 00 00 00 00 00 37 announce 55, a genuine body; above 4096 the peer
// is closed. Body bytes already buffered are read now, since no further readyRead comes for them.
void SingleApplicationPrivate::readHeader(QLocalSocket *peer, PeerInfo &info)
{
    if (peer->bytesAvailable() < handshakeHeaderSize)
        return;
    char header[handshakeHeaderSize];
    if (peer->read(header, handshakeHeaderSize) != handshakeHeaderSize)
        return;
    info.bodyLength = qFromBigEndian<quint64>(header);
    info.stage = AwaitBody;
    // A local peer could otherwise make us buffer without bound while waiting for its body.
    if (info.bodyLength > handshakeBodyLimit) {
        log_line(QStringLiteral("refused a peer announcing %1 handshake bytes.").arg(info.bodyLength));
        peer->close();
        return;
    }
    if (static_cast<quint64>(peer->bytesAvailable()) >= info.bodyLength)
        readBody(peer, info);
}

// Reads exactly the announced length. With 60 bytes buffered and bodyLength 55, the 5 bytes left
// go out as the first message. A reconnect never emits instanceStarted.
void SingleApplicationPrivate::readBody(QLocalSocket *peer, PeerInfo &info)
{
    if (static_cast<quint64>(peer->bytesAvailable()) < info.bodyLength)
        return;
    const QByteArray body = peer->read(static_cast<qint64>(info.bodyLength));
    HandshakeBody decoded;
    if (!decodeHandshakeBody(body, instanceKey, &decoded)) {
        log_line(QStringLiteral("refused a peer with a malformed handshake."));
        peer->close();
        return;
    }
    info.instanceNumber = decoded.instanceNumber;
    info.stage = Connected;
    if (decoded.kind == KindNewInstance
        || (decoded.kind == KindSecondary && options.testFlag(SingleApplication::NotifyOnSecondary)))
        emit q_ptr->instanceStarted();
    if (peer->bytesAvailable() > 0)
        slotDataAvailable(peer, info.instanceNumber);
}

// Whatever is buffered goes out as one message, so two quick writes may arrive as one.
void SingleApplicationPrivate::slotDataAvailable(QLocalSocket *peer, quint32 instanceId)
{
    emit q_ptr->receivedMessage(instanceId, peer->readAll());
}

// Delivers bytes still buffered when an accepted peer closes, as from a secondary that writes and
// exits at once.
void SingleApplicationPrivate::slotClientConnectionClosed(QLocalSocket *peer, quint32 instanceId)
{
    if (peer->bytesAvailable() > 0)
        slotDataAvailable(peer, instanceId);
}
