#pragma once

#include <QLockFile>
#include <QTcpSocket>

#include <memory>
#include <vector>

// Loopback ports for the few places where a test cannot let a program bind port 0.

// A port that refuses every connection while this object lives: a socket is bound to it but never
// listens, so nothing else can take the port in the meantime.
class closed_loopback_port {
public:
    closed_loopback_port();
    quint16 port() const { return socket.localPort(); } // 0 when no port could be bound

private:
    QTcpSocket socket;
};

// Ports named in a configuration that the client starts the core with: the client writes the
// core's listeners into that file (0 there switches a listener off), so their numbers have to be
// known before the core runs. They are taken below the system's range for port-0 binds, which every
// other listener of the tests uses, and each is reserved by a lock file for as long as this object
// lives, so a test running in parallel never picks the same one.
class reserved_loopback_ports {
public:
    reserved_loopback_ports() = default;
    reserved_loopback_ports(const reserved_loopback_ports &) = delete;
    reserved_loopback_ports &operator=(const reserved_loopback_ports &) = delete;

    // A port free at this moment and reserved from now on; 0 when none was found.
    quint16 take();

private:
    std::vector<std::unique_ptr<QLockFile>> locks;
};
