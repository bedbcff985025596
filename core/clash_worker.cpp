#include "core/clash_worker.h"

#include "platform/program_processes.h"
#include "platform/proxy_server_text.h"
#include "platform/sys_proxy.h"
#include "storage/core_pid_record.h"

namespace {
// Long enough for a core to close its listeners and store its selections.
constexpr int left_over_grace_ms = 2000;
} // namespace

void clash_worker::set_sys_proxy(int port, int socks_port)
{
    platform::apply_sys_proxy("127.0.0.1", port, socks_port);
    emit set_sys_proxy_finished();
}

void clash_worker::record_core_start(qint64 pid, quint64 pid_ticket, int port, int socks_port)
{
    // One flush of the settings file for both; the port record below then finds its port there.
    save_started_core(pid, pid_ticket, platform::choose_proxy_endpoint("127.0.0.1", port, socks_port).port);
    platform::record_sys_proxy("127.0.0.1", port, socks_port);
}

void clash_worker::prepare_sys_proxy()
{
    platform::warm_up_sys_proxy();
}

void clash_worker::clear_sys_proxy()
{
    platform::reset_sys_proxy();
    emit clear_sys_proxy_finished();
}

void clash_worker::end_left_over_cores(const QString &program)
{
    QList<qint64> ended;
    QList<qint64> still_running;
    for (const platform::ended_process &left :
         platform::end_own_processes(program.toStdString(), left_over_grace_ms)) {
        if (left.outcome == platform::ended_process::still_running)
            still_running << left.pid;
        else
            ended << left.pid;
    }
    emit left_over_cores_ended(ended, still_running);
}
