#pragma once

#include <QObject>

// Runs the system proxy calls on a thread of its own, so the GUI thread never waits on them.
// Reached only through queued signals, which carry everything it needs; answers the same way.
class clash_worker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void set_sys_proxy_finished();
    void clear_sys_proxy_finished();

public slots:
    // Points the system proxy at the core's HTTP port, or its SOCKS port when there is none.
    void set_sys_proxy(int port, int socks_port);
    void clear_sys_proxy();
};
