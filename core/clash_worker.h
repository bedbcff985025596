#pragma once

#include <QObject>

// Runs the system proxy calls on a thread of its own, so the GUI thread never waits on them.
// Reached only through queued signals; answers the same way.
class clash_worker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void set_sys_proxy_finished();
    void clear_sys_proxy_finished();

public slots:
    void set_sys_proxy();
    void clear_sys_proxy();
};
