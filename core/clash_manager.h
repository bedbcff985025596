#pragma once

#include "core/clash_types.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QString>

#include <memory>

class QNetworkReply;
class QThread;
class QTimer;
class clash_config;
class clash_ext_api;
class clash_worker;
class core_readiness;
namespace YAML {
class Node;
}

// Owns the proxy core: its configuration file, its child process, the id recorded under
// "clash_pid", the REST calls that switch mode and line, and the system proxy worker thread.
// One per process; the first instance() call must come from the GUI thread.
class clash_manager : public QObject {
    Q_OBJECT
public:
    static clash_manager *instance();
    ~clash_manager() override;

    // Checks the downloaded configuration (size, a mapping with proxies), writes it to
    // "config.yaml" with the controller bound to loopback under a secret of ours, and reads the
    // ports and mode from it. False, with the file untouched, for a refused text.
    bool update_clash_cfg(const QByteArray &bytes);
    bool save_clash_cfg_file(const QByteArray &bytes);

    void start_process();
    void stop_process(bool immediately);
    bool req_switch_mode(MODE_TYPE m);
    bool req_switch_proxy();

    // For a program the system ends right now (a Windows session end), where nothing queued runs
    // any more: the core is killed without waiting for it and its record cleared. Clearing the system
    // proxy is the caller's part.
    void end_now();

    // Ends the core recorded under "clash_pid" when that process is verifiably our core program,
    // then clears the key and makes the system proxy direct.
    void kill_stale_core();

    QJsonObject core_configs() const { return _core_configs; }
    QJsonObject curr_proxy() const { return _curr_proxy; }
    QString controller_addr() const;
    // The secret the core started last wants on its controller; empty before the first start.
    QString controller_secret() const { return running_secret; }
    MODE_TYPE mode() const { return _mode; }
    // "port" and "socks-port" of core_configs (0 when missing).
    int core_port() const;
    int core_socks_port() const;

    // No core runs and no system proxy clear is pending: the program may end now.
    bool is_settled() const;
    // Whether instance() has been called, without creating the manager.
    static bool exists();

    QString core_dir() const { return _core_dir; }
    QString core_program() const;
    QString config_file() const;
    // Points the manager at another core folder; tests use it, the program keeps the folder
    // beside its executable.
    void set_core_dir(const QString &dir);
    // How long a stop waits for the core to end after asking it to, before killing it (30 s);
    // tests shorten it.
    void set_stop_timeout(int ms);
    // How long a started core may take to serve before the start counts as failed (10 s); tests
    // shorten it.
    void set_ready_timeout(int ms);
    int stop_timeout() const;

    static QString mode_name(int m);
    QString group_name() const;

signals:
    void curr_proxy_updated();
    void configs_updated();
    void mode_update();
    void proxy_state_updated(int state);
    void start_sys_proxy(int port, int socks_port);
    void clear_sys_proxy();
    // Asks the worker to end left-over cores of ours before a start.
    void end_left_over_cores(const QString &program);
    // Asks the worker to record a started core's id (under its ticket, see core_pid_record.h) and
    // the port the system proxy will be set to.
    void record_core_start(qint64 pid, quint64 pid_ticket, int port, int socks_port);
    // Asks the worker to make the system proxy setting ready to be written, without changing it.
    void prepare_sys_proxy();
    // is_settled() became true: the core ended and the worker cleared the system proxy.
    void settled();

public slots:
    void process_started();
    void process_changed(QProcess::ProcessState state);
    void process_finished(int exitCode, QProcess::ExitStatus exitStatus);
    void process_output();
    void proxies_reply(QNetworkReply *reply);
    void proxies_one_reply(QNetworkReply *reply);
    void proxy_switch_reply(QNetworkReply *reply);
    void configs_reply(QNetworkReply *reply);
    void mode_switch_reply(QNetworkReply *reply);
    void start_sys_proxy_finished();
    void clear_sys_proxy_finished();

private:
    clash_manager();
    Q_DISABLE_COPY(clash_manager)

    void ensure_started();
    void save_clash_pid(qint64 pid);
    bool is_running() const;
    void process_error(QProcess::ProcessError error);
    void left_over_cores_ended(const QList<qint64> &ended, const QList<qint64> &still_running);
    void kill_after_bound();
    // Makes this start's configuration ready; core_ports_free() then checks its ports.
    bool prepare_start();
    // Writes the file the next start will use, with a secret of its own, while nobody waits on it.
    void prepare_next_start();
    void remember_next_start_file(int controller_port, bool port_picked, const QString &secret);
    // Whether the configuration file is still the one written for the next start (same path, size
    // and time, its controller port still free when we picked it), so a start can take it as it is.
    bool next_start_file_ready() const;
    bool core_ports_free() const;
    void core_ready();
    void core_not_ready(const QString &reason);
    void end_core();
    void read_keys(const YAML::Node &parsed, bool keep_ports);
    void request_clear();
    void emit_if_settled();
    // Hands the reply to a reply slot once it is finished, then releases it.
    void on_reply(QNetworkReply *reply, void (clash_manager::*slot)(QNetworkReply *));

    QProcess *process = nullptr;
    // The line switch and configs check of the current start; stopped when the core ends, so a
    // quick stop and start never lets the previous start's timers act on the new core early.
    QTimer *switch_timer = nullptr;
    QTimer *configs_timer = nullptr;
    // Kills a core that did not end within the bound after it was asked to.
    QTimer *kill_timer = nullptr;
    clash_ext_api *api = nullptr;
    // A start waits for the worker to end left-over cores; a stop meanwhile cancels it, and
    // stopped_reported says whether that stop already reported PROXY_STOPPED (an immediate one).
    bool start_pending = false;
    bool start_cancelled = false;
    bool stopped_reported = false;
    // prepare_start()'s outcome for the pending start, and the ports it read.
    bool start_prepared = false;
    int start_controller_port = 0;
    int start_mixed_port = 0;
    // System proxy clears sent to the worker and not yet answered.
    int pending_clears = 0;
    // The current stop already had the worker clear the system proxy (an immediate stop).
    bool cleared_for_stop = false;
    std::unique_ptr<clash_config> config;
    // The configuration file written from `config` with a secret no core has been started with:
    // a start takes it without reading, checking or writing the file again. Empty secret: none.
    struct next_start_file {
        QString path;
        qint64 size = -1;
        qint64 modified_ms = -1;
        int controller_port = 0;
        // The port was picked by us as free (the configuration names none): checked again at start.
        bool port_picked = false;
        QString secret;
    } next_start;
    core_readiness *readiness = nullptr;
    // The secret of the running core's controller; never written to the log.
    QString running_secret;
    QJsonObject _curr_proxy;
    QJsonObject _core_configs;
    QString last_proxy_name;
    // The end of the core's last output, for a line split across two reads.
    QByteArray output_tail;
    MODE_TYPE _mode = MODE_RULE;
    QThread *worker_thread = nullptr;
    clash_worker *worker = nullptr;
    QString _core_dir;
    // Mode requests sent since the last start without the core reporting the requested mode;
    // bounds the GET/PATCH exchange with a core that never takes the mode.
    int mode_enforcements = 0;
};
