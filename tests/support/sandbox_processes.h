#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// The sandbox programs started for a test. Each binds port 0 and names the port it got on its
// standard output, which is read from there: no port is guessed free beforehand, so another
// process cannot take it in between and parallel tests never collide.

// The sandbox service with a database in a temporary folder of its own.
class sandbox_service_process {
public:
    sandbox_service_process();
    ~sandbox_service_process();
    sandbox_service_process(const sandbox_service_process &) = delete;
    sandbox_service_process &operator=(const sandbox_service_process &) = delete;

    static QString program();
    // The options that make the core configuration it serves name these listeners of the core.
    static QStringList core_port_options(int http_port, int socks_port, int controller_port);

    // Starts it with "--listen 127.0.0.1:0 --db DIR/service.db" and the extra options, and waits for
    // the line naming its address. False when it does not come up.
    bool start(const QStringList &extra = {});
    QString base() const { return base_; } // "http://127.0.0.1:PORT", no trailing slash
    quint16 port() const;
    QByteArray output(); // standard output so far

    // A plain request of the test itself (the outbox, a payment page), outside the client's
    // transport and past any proxy: the body, and the status when asked; empty without an answer.
    static QByteArray fetch(const QUrl &url, const QByteArray &post_body = QByteArray(),
                            int *status = nullptr);
    // The newest code the outbox shows of the kind ("sms", "email") sent to `to`, for that purpose
    // (the request's "type") when one is given; empty when there is none.
    QString latest_code(const QString &kind, const QString &to, int purpose = -1) const;
    QProcess &process() { return process_; }
    void set_environment(const QProcessEnvironment &environment)
    {
        process_.setProcessEnvironment(environment);
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
    QByteArray output_;
    QString base_;
};

// The sandbox core in a folder given by the test. Started with --any-port, every listener the
// configuration turns on (a non-zero port) takes a free port instead, and "127.0.0.1:0" gives the
// controller one; the "… listening at: …" lines of its log name them.
class sandbox_core_process {
public:
    explicit sandbox_core_process(const QString &folder);
    ~sandbox_core_process();
    sandbox_core_process(const sandbox_core_process &) = delete;
    sandbox_core_process &operator=(const sandbox_core_process &) = delete;

    static QString program();

    bool write_config(const QByteArray &text);
    // Starts "PROGRAM -d DIR" with the extra switches.
    bool start(const QStringList &extra = {});
    // Reads standard output until the text appears, the process ends or the time is up.
    bool wait_for_output(const QByteArray &needle, int timeout_ms = 15000);
    // Starts with --any-port and waits for the controller's line.
    bool start_ready(const QStringList &extra = {});
    bool finish(int *status, int timeout_ms = 15000);
    const QByteArray &log();

    // The port a listener's log line names ("HTTP proxy", "SOCKS proxy", "Mixed(http+socks) proxy",
    // "RESTful API"), 0 when it did not start.
    quint16 listening_port(const QByteArray &label);
    quint16 http_port() { return listening_port("HTTP proxy"); }
    quint16 socks_port() { return listening_port("SOCKS proxy"); }
    quint16 mixed_port() { return listening_port("Mixed(http+socks) proxy"); }
    quint16 controller_port() { return listening_port("RESTful API"); }

    QString dir;
    QProcess proc;

private:
    QByteArray output;
};
