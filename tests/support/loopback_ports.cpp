#include "support/loopback_ports.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

namespace {

// The lowest port the kernel hands out for port-0 binds (Linux's default when it cannot be read;
// Windows starts higher still).
quint16 first_automatic_port()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const int low = range.readAll().simplified().split(' ').value(0).toInt();
        if (low > 20000 && low <= 65535)
            return quint16(low);
    }
    return 32768;
}

bool can_listen(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

} // namespace

closed_loopback_port::closed_loopback_port()
{
    socket.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress);
}

quint16 reserved_loopback_ports::take()
{
    constexpr quint16 lowest = 20000;
    const quint16 end = first_automatic_port();
    const QString folder = QDir::temp().filePath(QStringLiteral("tervan-test-ports"));
    if (!QDir().mkpath(folder))
        return 0;
    const int span = end - lowest;
    const int start = QRandomGenerator::global()->bounded(span);
    for (int i = 0; i < span; ++i) {
        const quint16 port = quint16(lowest + (start + i) % span);
        auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(QString::number(port) + ".lock"));
        // A lock left by a test that died is taken over: its process is gone.
        if (!lock->tryLock(0))
            continue;
        if (!can_listen(port))
            continue;
        locks.push_back(std::move(lock));
        return port;
    }
    return 0;
}
