/*
 * Public face of the single-instance logic: construction runs the arbitration before returning, so
 * the process is already primary, secondary or ended, and every query and the send path delegate
 * to the private object.
 */
#include "app/SingleApplication.h"

#include "app/SingleApplicationPrivate.h"

#include <QLocalSocket>

SingleApplication::SingleApplication(int &argc, char *argv[], bool secondariesAllowed,
                                     InstanceOptions options, int timeoutMs)
    : QApplication(argc, argv)
    , d_ptr(new SingleApplicationPrivate(this, options))
{
    d_ptr->arbitrate(secondariesAllowed, timeoutMs);
}

SingleApplication::~SingleApplication()
{
    delete d_ptr;
}

bool SingleApplication::isPrimary() const
{
    return d_ptr->isPrimary();
}

bool SingleApplication::isSecondaryInstance() const
{
    return !d_ptr->isPrimary();
}

quint32 SingleApplication::instanceId() const
{
    return d_ptr->instanceNumber;
}

QString SingleApplication::instanceKey() const
{
    return d_ptr->instanceKey;
}

bool SingleApplication::sendToPrimary(const QByteArray &message, int timeoutMs)
{
    if (d_ptr->isPrimary())
        return false;
    // Reuses a socket that is already connected; otherwise it connects now and sends a reconnect
    // handshake ahead of the raw message bytes.
    if (!d_ptr->connectPrimary(timeoutMs, KindReconnect))
        return false;
    d_ptr->socket->write(message);
    const bool written = d_ptr->socket->waitForBytesWritten(timeoutMs);
    d_ptr->socket->flush();
    return written;
}
