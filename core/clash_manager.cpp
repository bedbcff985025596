#include "core/clash_manager.h"

#include "base/program_log.h"
#include "core/clash_config.h"
#include "core/clash_ext_api.h"
#include "core/clash_worker.h"
#include "core/core_readiness.h"
#include "model/app_data.h"
#include "platform/program_processes.h"
#include "platform/sys_proxy.h"
#include "storage/core_pid_record.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <yaml-cpp/yaml.h>

namespace {

const QString category = QStringLiteral("CLASH");

#ifdef Q_OS_WIN
const QString core_program_name = QStringLiteral("clash-windows-amd64.exe");
#else
const QString core_program_name = QStringLiteral("clash-linux-amd64");
#endif

constexpr int max_mode_enforcements = 3;

void log_line(const QString &message)
{
    write_log(LOG_INFO, category, message);
}

void log_platform_line(const std::string &line)
{
    write_log(LOG_INFO, category, QString::fromStdString(line));
}

QString reply_error_text(const char *label, QNetworkReply *reply)
{
    return QString::fromLatin1(label) + QStringLiteral(" err no ") + QString::number(int(reply->error()))
        + QStringLiteral(", err msg: ") + reply->errorString();
}

// The core's settings as they may appear in the log: "authentication" holds the local proxy's
// "user:password" pairs, so only the user names are kept.
QString loggable_configs(QJsonObject configs)
{
    const QString key = QStringLiteral("authentication");
    if (configs.contains(key)) {
        QJsonArray masked;
        for (const QJsonValue &entry : configs.value(key).toArray())
            masked.append(
                QString(entry.toString().section(QLatin1Char(':'), 0, 0) + QStringLiteral(":******")));
        configs.insert(key, masked);
    }
    return QString::fromUtf8(QJsonDocument(configs).toJson(QJsonDocument::Indented)).trimmed();
}

int free_loopback_port()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool loopback_port_free(int port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, quint16(port));
}

} // namespace

clash_manager::clash_manager()
    : _core_dir(QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("clash")))
{
    // The worker's answer about left-over cores crosses threads as a queued signal.
    qRegisterMetaType<QList<qint64>>("QList<qint64>");
}

clash_manager::~clash_manager() = default;

namespace {
// Made and read on the GUI thread only.
clash_manager *the_manager = nullptr;
} // namespace

clash_manager *clash_manager::instance()
{
    if (!the_manager)
        the_manager = new clash_manager;
    the_manager->ensure_started();
    return the_manager;
}

bool clash_manager::exists()
{
    return the_manager != nullptr;
}

void clash_manager::ensure_started()
{
    if (!process) {
        platform::set_sys_proxy_log(&log_platform_line);
        process = new QProcess(this);
        connect(process, &QProcess::started, this, &clash_manager::process_started);
        connect(process, &QProcess::finished, this, &clash_manager::process_finished);
        connect(process, &QProcess::readyReadStandardOutput, this, &clash_manager::process_output);
        connect(process, &QProcess::errorOccurred, this, &clash_manager::process_error);
        // The core's error lines are worth as much as its normal ones.
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setReadChannel(QProcess::StandardOutput);
        switch_timer = new QTimer(this);
        switch_timer->setSingleShot(true);
        switch_timer->setTimerType(Qt::PreciseTimer);
        switch_timer->setInterval(1000);
        connect(switch_timer, &QTimer::timeout, this, &clash_manager::req_switch_proxy);
        configs_timer = new QTimer(this);
        configs_timer->setSingleShot(true);
        configs_timer->setTimerType(Qt::PreciseTimer);
        configs_timer->setInterval(1500);
        connect(configs_timer, &QTimer::timeout, this, [this] {
            if (is_running())
                on_reply(api->configs(), &clash_manager::configs_reply);
        });
        kill_timer = new QTimer(this);
        kill_timer->setSingleShot(true);
        kill_timer->setTimerType(Qt::PreciseTimer);
        kill_timer->setInterval(30000);
        connect(kill_timer, &QTimer::timeout, this, &clash_manager::kill_after_bound);
        api = new clash_ext_api(this);
        readiness = new core_readiness(api, this);
        connect(readiness, &core_readiness::ready, this, &clash_manager::core_ready);
        connect(readiness, &core_readiness::failed, this, &clash_manager::core_not_ready);
        kill_stale_core();
    }
    if (!worker_thread) {
        worker_thread = new QThread;
        worker = new clash_worker;
        worker->moveToThread(worker_thread);
        connect(this, &clash_manager::start_sys_proxy, worker, &clash_worker::set_sys_proxy);
        connect(worker, &clash_worker::set_sys_proxy_finished, this,
                &clash_manager::start_sys_proxy_finished);
        connect(this, &clash_manager::clear_sys_proxy, worker, &clash_worker::clear_sys_proxy);
        connect(this, &clash_manager::record_core_start, worker, &clash_worker::record_core_start);
        connect(this, &clash_manager::prepare_sys_proxy, worker, &clash_worker::prepare_sys_proxy);
        connect(worker, &clash_worker::clear_sys_proxy_finished, this,
                &clash_manager::clear_sys_proxy_finished);
        connect(this, &clash_manager::end_left_over_cores, worker, &clash_worker::end_left_over_cores);
        connect(worker, &clash_worker::left_over_cores_ended, this, &clash_manager::left_over_cores_ended);
        worker_thread->start(QThread::InheritPriority);
    }
}

QString clash_manager::controller_addr() const
{
    return api->controller_addr();
}

int clash_manager::core_port() const
{
    return _core_configs.value(QStringLiteral("port")).toInt();
}

int clash_manager::core_socks_port() const
{
    return _core_configs.value(QStringLiteral("socks-port")).toInt();
}

void clash_manager::set_stop_timeout(int ms)
{
    kill_timer->setInterval(ms);
}

void clash_manager::set_ready_timeout(int ms)
{
    readiness->set_bound_ms(ms);
}

int clash_manager::stop_timeout() const
{
    return kill_timer->interval();
}

bool clash_manager::is_settled() const
{
    return process->state() == QProcess::NotRunning && pending_clears == 0 && !start_pending;
}

void clash_manager::emit_if_settled()
{
    if (is_settled())
        emit settled();
}

void clash_manager::on_reply(QNetworkReply *reply, void (clash_manager::*slot)(QNetworkReply *))
{
    connect(reply, &QNetworkReply::finished, this, [this, reply, slot] {
        (this->*slot)(reply);
        reply->deleteLater();
    });
}

QString clash_manager::core_program() const
{
    return _core_dir + QLatin1Char('/') + core_program_name;
}

QString clash_manager::config_file() const
{
    return _core_dir + QStringLiteral("/config.yaml");
}

void clash_manager::set_core_dir(const QString &dir)
{
    _core_dir = QDir::cleanPath(QDir(dir).absolutePath());
}

QString clash_manager::mode_name(int m)
{
    switch (m) {
    case MODE_RULE:
        return QStringLiteral("Rule");
    case MODE_GLOBAL:
        return QStringLiteral("Global");
    case MODE_DIRECT:
        return QStringLiteral("Direct");
    default:
        return QStringLiteral("rule");
    }
}

QString clash_manager::group_name() const
{
    return _mode == MODE_GLOBAL ? QStringLiteral("GLOBAL") : QStringLiteral("Proxy");
}

bool clash_manager::is_running() const
{
    return process && process->state() == QProcess::Running;
}

void clash_manager::kill_stale_core()
{
    const qint64 pid = load_core_pid();
    if (pid <= 0 || (process && pid == process->processId()))
        return;
    // After a core that ended by itself the id may belong to any process by now: only a process of
    // this user running our core program is ended.
    if (platform::kill_own_process(pid, core_program().toStdString())) {
        log_line(QStringLiteral("stale core ended, pid: ") + QString::number(pid));
    } else {
        log_line(QStringLiteral("recorded core pid ") + QString::number(pid)
                 + QStringLiteral(" is not our core, left alone"));
    }
    save_clash_pid(0);
    platform::reset_sys_proxy();
}

void clash_manager::save_clash_pid(qint64 pid)
{
    // Written now, not at some later save: a client that is killed must leave the id of its core
    // behind.
    save_core_pid(pid, take_core_pid_ticket());
}

bool clash_manager::update_clash_cfg(const QByteArray &bytes)
{
    // Refused before it can replace the last good file, so the next start still has one.
    auto accepted = std::make_unique<clash_config>(clash_config::accept(bytes));
    if (!accepted->is_accepted()) {
        log_line(QStringLiteral("cfg refused (") + QString::number(bytes.size()) + QStringLiteral(" bytes): ")
                 + accepted->refusal() + QStringLiteral(", previous configuration kept"));
        return false;
    }
    const int port = accepted->controller_port() > 0 ? accepted->controller_port() : free_loopback_port();
    // A running core keeps its secret in the file too; the next start makes a new one anyway.
    const QString secret
        = is_running() && !running_secret.isEmpty() ? running_secret : clash_config::make_secret();
    const QByteArray text = accepted->owned_text(port, secret);
    if (text.isEmpty()) {
        log_line(QStringLiteral("cfg refused (") + QString::number(bytes.size())
                 + QStringLiteral(" bytes): its controller cannot be set, previous configuration kept"));
        return false;
    }
    const bool saved = save_clash_cfg_file(text);
    // A running core keeps the controller it was started with; a new one applies from the next start.
    if (!is_running())
        api->set_controller(QStringLiteral("127.0.0.1:") + QString::number(port));
    read_keys(accepted->document(), is_running());
    const bool port_picked = accepted->controller_port() <= 0;
    config = std::move(accepted);
    // Without a running core the file's secret is unused: the next start takes the file as it is.
    next_start.secret.clear();
    if (saved && !is_running())
        remember_next_start_file(port, port_picked, secret);
    // A start waiting for the worker had written the previous configuration: it starts with this one.
    if (start_pending)
        start_prepared = prepare_start();

    emit configs_updated();
    return true;
}

void clash_manager::read_keys(const YAML::Node &parsed, bool keep_ports)
{
    // Each key on its own: a missing or malformed one keeps the value the manager had.
    const auto read_key = [&parsed](const char *key, auto convert) {
        try {
            const YAML::Node node = parsed[key];
            if (node.IsDefined() && convert(node))
                return;
        } catch (const YAML::Exception &) {
        }
        log_line(QStringLiteral("cfg key ") + QLatin1String(key)
                 + QStringLiteral(" missing or invalid, previous value kept"));
    };
    QJsonObject configs = _core_configs;
    const auto port_into = [&configs](const char *key) {
        return [&configs, key](const YAML::Node &node) {
            const int port = node.as<int>();
            if (port < 0 || port > 65535)
                return false;
            configs.insert(QLatin1String(key), port);
            return true;
        };
    };
    if (!keep_ports) {
        read_key("port", port_into("port"));
        read_key("socks-port", port_into("socks-port"));
    }
    read_key("mode", [&configs](const YAML::Node &node) {
        configs.insert(QStringLiteral("mode"), QString::fromStdString(node.as<std::string>()));
        return true;
    });
    _core_configs = configs;
}

bool clash_manager::prepare_start()
{
    if (!next_start_file_ready()) {
        // The last accepted configuration as the file holds it (after a restart nothing else is
        // known), written anew with a secret of its own.
        QFile file(config_file());
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.read(clash_config::max_size + 1);
        auto stored = std::make_unique<clash_config>(clash_config::accept(bytes));
        if (!stored->is_accepted()) {
            log_line(QStringLiteral("no usable core configuration (") + stored->refusal()
                     + QStringLiteral("), core not started"));
            return false;
        }
        config = std::move(stored);
        prepare_next_start();
        if (!next_start_file_ready()) {
            log_line(QStringLiteral("core configuration cannot be written, core not started"));
            return false;
        }
    }
    // Nothing but this client can steer the core through its controller: the secret is known only
    // to the file and to us, and no earlier core was started with it.
    const int controller_port = next_start.controller_port;
    api->set_controller(QStringLiteral("127.0.0.1:") + QString::number(controller_port));
    api->set_secret(next_start.secret);
    running_secret = next_start.secret;
    read_keys(config->document(), false);
    start_controller_port = controller_port;
    start_mixed_port = 0;
    try {
        start_mixed_port = config->document()["mixed-port"].as<int>(0);
    } catch (const YAML::Exception &) {
    }
    return true;
}

void clash_manager::prepare_next_start()
{
    next_start.secret.clear();
    if (!config || !config->is_accepted())
        return;
    const bool port_picked = config->controller_port() <= 0;
    const int controller_port = port_picked ? free_loopback_port() : config->controller_port();
    const QString secret = clash_config::make_secret();
    const QByteArray text = config->owned_text(controller_port, secret);
    if (!text.isEmpty() && save_clash_cfg_file(text))
        remember_next_start_file(controller_port, port_picked, secret);
}

void clash_manager::remember_next_start_file(int controller_port, bool port_picked, const QString &secret)
{
    const QFileInfo written(config_file());
    next_start.path = written.absoluteFilePath();
    next_start.size = written.size();
    next_start.modified_ms = written.lastModified().toMSecsSinceEpoch();
    next_start.controller_port = controller_port;
    next_start.port_picked = port_picked;
    next_start.secret = secret;
}

bool clash_manager::next_start_file_ready() const
{
    if (next_start.secret.isEmpty() || !config || !config->is_accepted())
        return false;
    // Another folder (tests point the manager elsewhere), or a file changed by someone else: the
    // file is read again.
    const QFileInfo now(config_file());
    if (now.absoluteFilePath() != next_start.path || now.size() != next_start.size
        || now.lastModified().toMSecsSinceEpoch() != next_start.modified_ms)
        return false;
    // A port we picked as free when the file was written may have been taken since.
    return !next_start.port_picked || loopback_port_free(next_start.controller_port);
}

bool clash_manager::core_ports_free() const
{
    // Another program on one of the core's ports would answer in its place.
    const QList<QPair<QString, int>> ports { { QStringLiteral("controller"), start_controller_port },
                                             { QStringLiteral("http"), core_port() },
                                             { QStringLiteral("socks"), core_socks_port() },
                                             { QStringLiteral("mixed"), start_mixed_port } };
    for (const auto &entry : ports) {
        if (entry.second > 0 && !loopback_port_free(entry.second)) {
            log_line(QStringLiteral("port ") + QString::number(entry.second) + QStringLiteral(" (")
                     + entry.first + QStringLiteral(") is in use by another program, core not started"));
            return false;
        }
    }
    return true;
}

bool clash_manager::save_clash_cfg_file(const QByteArray &bytes)
{
    QDir().mkpath(_core_dir);
    // Written to a new file that replaces the old one only when complete: a crash or a full disk
    // never leaves the core half a configuration. Owner-only, since it holds the lines' passwords
    // and the controller's secret. Not in text mode: the bytes go to the core as they came,
    // without CRLF line ends on Windows.
    QSaveFile file(config_file());
    if (!file.open(QIODevice::WriteOnly)) {
        log_line(QStringLiteral("cfg file write to local failed"));
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const qint64 written = file.write(bytes);
    log_line(QStringLiteral("cfg file updated, file size: ") + QString::number(written));
    if (written == -1 || !file.commit()) {
        log_line(QStringLiteral("cfg file write to local failed"));
        return false;
    }
    return true;
}

void clash_manager::start_process()
{
    log_line(QStringLiteral("start_process"));
    if (process->state() != QProcess::NotRunning || start_pending)
        return;
    // A core left behind by a client that was killed would hold the ports and answer instead. Ending
    // it may take seconds, so the worker does it and the start goes on when it answers; the worker
    // starts looking before the page shows the new state, which takes the GUI thread a while.
    start_pending = true;
    start_cancelled = false;
    emit end_left_over_cores(core_program());
    // Then, while the core is started, the desktop's proxy store is loaded for the setting to come.
    emit prepare_sys_proxy();
    emit proxy_state_updated(PROXY_STARTING);
    // A stop from a receiver of the state calls the start off; the worker's answer still comes.
    if (start_cancelled)
        return;
    // Usually the file written for this start is there already; only the ports, which a left-over
    // core may hold, wait for the worker's answer.
    start_prepared = prepare_start();
}

void clash_manager::left_over_cores_ended(const QList<qint64> &ended, const QList<qint64> &still_running)
{
    start_pending = false;
    for (const qint64 pid : ended)
        log_line(QStringLiteral("left-over core ended, pid: ") + QString::number(pid));
    for (const qint64 pid : still_running)
        log_line(QStringLiteral("left-over core could not be ended, pid: ") + QString::number(pid));
    if (start_cancelled) {
        start_cancelled = false;
        log_line(QStringLiteral("start cancelled by a stop, core not started"));
        if (!stopped_reported)
            emit proxy_state_updated(PROXY_STOPPED);
        emit_if_settled();
        return;
    }
    if (!start_prepared || !core_ports_free()) {
        emit proxy_state_updated(PROXY_STOPPED);
        return;
    }
    // This core has the file's secret now; the next start gets a file of its own.
    next_start.secret.clear();
    output_tail.clear();
    process->start(core_program(), { QStringLiteral("-d"), _core_dir }, QIODevice::ReadWrite);
    // The id is known once the process is forked: the worker writes it and the proxy's port (a
    // settings file flush) while the core loads and comes up, before it sets the system proxy.
    if (process->processId() > 0)
        emit record_core_start(process->processId(), take_core_pid_ticket(), core_port(), core_socks_port());
}

void clash_manager::process_started()
{
    mode_enforcements = 0;
    // Connected is reported, and the system proxy pointed at the core, only once it serves.
    readiness->start(core_port() > 0 ? core_port() : core_socks_port());
}

void clash_manager::core_ready()
{
    if (!is_running())
        return;
    switch_timer->start();
    configs_timer->start();
    emit start_sys_proxy(core_port(), core_socks_port());
}

void clash_manager::core_not_ready(const QString &reason)
{
    if (!is_running())
        return;
    // Whatever answers instead is not ours to talk to: the start fails and the core is ended.
    log_line(QStringLiteral("core not ready: ") + reason + QStringLiteral(", core stopped"));
    end_core();
}

void clash_manager::process_error(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return;
    // No started or finished signal follows; without this the state would stay "starting".
    log_line(QStringLiteral("core failed to start: ") + process->errorString());
    // The forked child's id was recorded already; nothing runs under it now.
    save_clash_pid(0);
    emit proxy_state_updated(PROXY_STOPPED);
    emit_if_settled();
}

void clash_manager::stop_process(bool immediately)
{
    log_line(QStringLiteral("stop_process, is immediately: ") + QString::number(immediately ? 1 : 0));
    if (start_pending) {
        // No core runs yet and no proxy was applied: the start is called off when the worker answers.
        if (!start_cancelled) {
            start_cancelled = true;
            stopped_reported = immediately;
            emit proxy_state_updated(PROXY_STOPPING);
            if (immediately)
                emit proxy_state_updated(PROXY_STOPPED);
        }
        return;
    }
    if (!is_running())
        return;
    emit proxy_state_updated(PROXY_STOPPING);
    // A core on its way out is not switched or asked anything any more.
    readiness->cancel();
    switch_timer->stop();
    configs_timer->stop();
    cleared_for_stop = immediately;
    if (immediately) {
        // The program is about to end: the proxy is cleared now rather than after the core has
        // gone, and the quit path waits for the worker's answer (settled()).
        request_clear();
        emit proxy_state_updated(PROXY_STOPPED);
    }
    end_core();
}

void clash_manager::end_now()
{
    readiness->cancel();
    switch_timer->stop();
    configs_timer->stop();
    kill_timer->stop();
    // A start still waiting for left-over cores to end must not start one after all.
    if (start_pending)
        start_cancelled = true;
    if (process->state() == QProcess::NotRunning)
        return;
    process->kill();
    save_clash_pid(0);
}

void clash_manager::end_core()
{
#ifdef Q_OS_WIN
    // A console program without a window cannot be asked to end on Windows.
    process->kill();
#else
    // The core ends cleanly on SIGTERM (status 0); it is killed only when it will not. The end
    // arrives in process_finished; the GUI thread never waits for it.
    process->terminate();
#endif
    kill_timer->start();
    save_clash_pid(0);
}

void clash_manager::kill_after_bound()
{
    if (process->state() == QProcess::NotRunning)
        return;
    log_line(QStringLiteral("core did not end in time, killed"));
    process->kill();
}

void clash_manager::request_clear()
{
    ++pending_clears;
    emit clear_sys_proxy();
}

void clash_manager::process_changed(QProcess::ProcessState state)
{
    switch (state) {
    case QProcess::NotRunning:
        log_line(QStringLiteral("process_changed now: NotRunning"));
        break;
    case QProcess::Starting:
        log_line(QStringLiteral("process_changed now: Starting"));
        break;
    case QProcess::Running:
        log_line(QStringLiteral("process_changed now: Running"));
        break;
    default:
        log_line(QStringLiteral("process_changed now: other ") + QString::number(int(state)));
        break;
    }
}

void clash_manager::process_finished(int exitCode, QProcess::ExitStatus exitStatus)
{
    switch_timer->stop();
    configs_timer->stop();
    kill_timer->stop();
    readiness->cancel();
    // A core that crashed or ended on its own is no longer ours to end at the next start.
    save_clash_pid(0);
    if (!cleared_for_stop)
        request_clear();
    cleared_for_stop = false;
    log_line(QStringLiteral("process_finished, exitCode: ") + QString::number(exitCode)
             + QStringLiteral("exitStatus: ") + QString::number(int(exitStatus)));
    // The file for the next connection is written now, while nobody waits for it.
    prepare_next_start();
    emit_if_settled();
}

void clash_manager::process_output()
{
    const QByteArray bytes = process->readAllStandardOutput();
    // The core names its controller's address once it listens (the line may arrive in two reads).
    const QByteArray listening("RESTful API listening at");
    if (readiness->is_active() && QByteArray(output_tail + bytes).contains(listening))
        readiness->controller_listening();
    output_tail = bytes.right(listening.size() - 1);
    QString text = QString::fromUtf8(bytes);
    if (!running_secret.isEmpty())
        text.replace(running_secret, QStringLiteral("******"));
    if (!text.trimmed().isEmpty())
        write_log(LOG_INFO, QStringLiteral("CLASH_CORE"), text.trimmed());
}

bool clash_manager::req_switch_mode(MODE_TYPE m)
{
    _mode = m;
    if (!is_running())
        return false;
    log_line(QStringLiteral("switch mode to ") + mode_name(m));
    on_reply(api->mode_switch(mode_name(m)), &clash_manager::mode_switch_reply);
    if (m == MODE_GLOBAL)
        on_reply(api->proxy_switch(QStringLiteral("GLOBAL"), QStringLiteral("Proxy")),
                 &clash_manager::proxy_switch_reply);
    return true;
}

bool clash_manager::req_switch_proxy()
{
    if (!is_running())
        return false;
    const std::shared_ptr<ssr_profile> line = app_data::instance().lines.cur_line();
    if (!line)
        return false;
    log_line(QStringLiteral("switch_proxy to ") + line->remarks);
    if (line->remarks != last_proxy_name) {
        last_proxy_name = line->remarks;
        on_reply(api->proxy_switch(group_name(), line->remarks), &clash_manager::proxy_switch_reply);
    }
    return true;
}

void clash_manager::proxies_reply(QNetworkReply *reply)
{
    Q_UNUSED(reply)
}

void clash_manager::proxies_one_reply(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        log_line(reply_error_text("proxies_one_reply", reply));
        return;
    }
    const QJsonDocument json = QJsonDocument::fromJson(reply->readAll());
    if (!json.isObject())
        return;
    _curr_proxy = json.object();
    log_line(QStringLiteral("curr proxy updated, json: ")
             + QString::fromUtf8(json.toJson(QJsonDocument::Indented)).trimmed());
    emit curr_proxy_updated();
}

void clash_manager::proxy_switch_reply(QNetworkReply *reply)
{
    const bool failed = reply->error() != QNetworkReply::NoError;
    if (failed)
        log_line(reply_error_text("proxy_switch_reply", reply));
    const QByteArray body = reply->readAll();
    // An empty body is success (204), but not when the request never got an answer at all.
    if (!body.isEmpty() || failed) {
        log_line(QStringLiteral("curr proxy switch failed: ") + QString::fromUtf8(body).trimmed());
        // The core does not have the line, so the next request must send it again; a late failure
        // of an older name leaves a newer one alone.
        if (reply->request().attribute(QNetworkRequest::User).toString() == last_proxy_name)
            last_proxy_name.clear();
        return;
    }
    log_line(QStringLiteral("curr proxy switched"));
    if (is_running())
        on_reply(api->proxies(QStringLiteral("Proxy")), &clash_manager::proxies_one_reply);
}

void clash_manager::configs_reply(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        log_line(reply_error_text("configs_reply", reply));
        return;
    }
    const QJsonDocument json = QJsonDocument::fromJson(reply->readAll());
    if (!json.isObject())
        return;
    _core_configs = json.object();
    log_line(QStringLiteral("configs updated, json: ") + loggable_configs(_core_configs));
    const QJsonValue core_mode = _core_configs.value(QStringLiteral("mode"));
    const QString reported = core_mode.isString() ? core_mode.toString() : QStringLiteral("rule");
    if (mode_name(_mode).compare(reported, Qt::CaseInsensitive) == 0) {
        mode_enforcements = 0;
        emit configs_updated();
        return;
    }
    if (++mode_enforcements > max_mode_enforcements) {
        log_line(QStringLiteral("core keeps mode ") + reported + QStringLiteral(", mode request given up"));
        emit configs_updated();
        return;
    }
    req_switch_mode(_mode);
}

void clash_manager::mode_switch_reply(QNetworkReply *reply)
{
    const bool failed = reply->error() != QNetworkReply::NoError;
    if (failed)
        log_line(reply_error_text("mode_switch_reply", reply));
    const QByteArray body = reply->readAll();
    if (!body.isEmpty() || failed) {
        log_line(QStringLiteral("config change req failed: ") + QString::fromUtf8(body).trimmed());
        return;
    }
    log_line(QStringLiteral("config change req succ"));
    if (is_running())
        on_reply(api->configs(), &clash_manager::configs_reply);
    emit configs_updated();
}

void clash_manager::start_sys_proxy_finished()
{
    emit proxy_state_updated(PROXY_RUNNING);
}

void clash_manager::clear_sys_proxy_finished()
{
    pending_clears = std::max(0, pending_clears - 1);
    emit proxy_state_updated(PROXY_STOPPED);
    emit_if_settled();
}
