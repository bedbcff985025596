#pragma once

#include <QList>
#include <QObject>
#include <QString>

// Runs the system proxy calls on a thread of its own, so the GUI thread never waits on them.
// Reached only through queued signals, which carry everything it needs; answers the same way.
class clash_worker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void set_sys_proxy_finished();
    void clear_sys_proxy_finished();
    // Ids of the left-over cores that ended, and of those that could not be ended.
    void left_over_cores_ended(const QList<qint64> &ended, const QList<qint64> &still_running);

public slots:
    // Points the system proxy at the core's HTTP port, or its SOCKS port when there is none.
    void set_sys_proxy(int port, int socks_port);
    // For a core that has just started: records its id (see core_pid_record.h) and the port
    // set_sys_proxy(port, socks_port) will set.
    void record_core_start(qint64 pid, quint64 pid_ticket, int port, int socks_port);
    // Loads the system's proxy setting store ahead, while the core starts, so that setting the
    // proxy once the core serves costs only the write. Changes nothing.
    void prepare_sys_proxy();
    void clear_sys_proxy();
    // Ends the current user's running copies of the core program (a client that was killed leaves
    // its core behind), politely first; may take seconds, which is why it runs here.
    void end_left_over_cores(const QString &program);
};
