/*
 * Starts and drives the sandbox service and the sandbox core as child processes for tests. Each
 * learns its port from its own standard output: the service's start waits for its listening line,
 * and the core's listening_port reads the core's log lines. Both keep standard output in a member
 * buffer that output() and log() top up, so earlier text stays searchable. The service side also
 * offers plain HTTP fetches and reads codes from its outbox.
 */
#include "support/sandbox_processes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>

#include <memory>

namespace {

// Used as the limit for starting a process, for the service's listening line and for each fetch.
constexpr int start_timeout_ms = 20000;

void end_process(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // terminate sends SIGTERM on Unix. If the process has not exited after 10 s it is killed and
    // waited for up to 5 s more.
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(5000);
}

} // namespace

sandbox_service_process::sandbox_service_process()
{
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Output that arrives while the event loop runs is kept here, because readAllStandardOutput
    // hands out each byte only once.
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_,
                     [this] { output_ += process_.readAllStandardOutput(); });
}

sandbox_service_process::~sandbox_service_process()
{
    end_process(process_);
}

QString sandbox_service_process::program()
{
    return QStringLiteral(TERVAN_BIN_DIR "/tervan-sandbox-service");
}

QStringList sandbox_service_process::core_port_options(int http_port, int socks_port, int controller_port)
{
    return { QStringLiteral("--core-port"),       QString::number(http_port),
             QStringLiteral("--core-socks-port"), QString::number(socks_port),
             QStringLiteral("--core-controller"), QStringLiteral("127.0.0.1:%1").arg(controller_port) };
}

bool sandbox_service_process::start(const QStringList &extra)
{
    if (!dir_.isValid())
        return false;
    process_.start(program(),
                   QStringList { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                 QStringLiteral("--db"), dir_.filePath(QStringLiteral("service.db")) }
                       + extra);
    if (!process_.waitForStarted(start_timeout_ms))
        return false;
    static const QRegularExpression ready(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)/"));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < start_timeout_ms) {
        const auto match = ready.match(QString::fromUtf8(output()));
        if (match.hasMatch()) {
            base_ = match.captured(1);
            return true;
        }
        if (process_.state() != QProcess::Running)
            return false;
        // Short waits let the loop notice an exit or the time limit between reads.
        process_.waitForReadyRead(200);
    }
    return false;
}

quint16 sandbox_service_process::port() const
{
    return quint16(QUrl(base_).port());
}

QByteArray sandbox_service_process::output()
{
    output_ += process_.readAllStandardOutput();
    return output_;
}

QByteArray sandbox_service_process::fetch(const QUrl &url, const QByteArray &post_body, int *status)
{
    QNetworkAccessManager manager;
    // NoProxy keeps the request direct even when the test environment sets a proxy.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    // A null body means GET, while an empty but non-null body is still sent as a POST.
    std::unique_ptr<QNetworkReply> reply(post_body.isNull() ? manager.get(request)
                                                            : manager.post(request, post_body));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // QSignalSpy::wait runs an event loop, which the request needs in order to progress. On
    // time-out the reply is destroyed and the result is empty.
    if (!finished.wait(start_timeout_ms))
        return QByteArray();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->readAll();
}

QString sandbox_service_process::latest_code(const QString &kind, const QString &to, int purpose) const
{
    const QJsonArray messages
        = QJsonDocument::fromJson(fetch(QUrl(base_ + QStringLiteral("/sandbox/outbox.json"))))
              .object()
              .value(QStringLiteral("messages"))
              .toArray();
    QString code;
    // Every message is checked and the last match wins, so the code returned is the one latest in
    // the array. A purpose of -1 accepts any type.
    for (const QJsonValue &each : messages) {
        const QJsonObject message = each.toObject();
        if (message.value(QStringLiteral("kind")).toString() == kind
            && message.value(QStringLiteral("to")).toString() == to
            && (purpose < 0 || message.value(QStringLiteral("type")).toInt() == purpose))
            code = message.value(QStringLiteral("code")).toString();
    }
    return code;
}

sandbox_core_process::sandbox_core_process(const QString &folder)
    : dir(folder)
{
    // Standard error goes to the test's own, which leaves standard output alone to be read as the
    // log.
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

sandbox_core_process::~sandbox_core_process()
{
    if (proc.state() != QProcess::NotRunning) {
        proc.kill();
        proc.waitForFinished(15000);
    }
}

QString sandbox_core_process::program()
{
    return QStringLiteral(TERVAN_BIN_DIR "/clash/clash-linux-amd64");
}

bool sandbox_core_process::write_config(const QByteArray &text)
{
    QFile file(dir + QStringLiteral("/config.yaml"));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

bool sandbox_core_process::start(const QStringList &extra)
{
    // Cleared so that a restart does not find the listening lines of the previous run.
    output.clear();
    proc.start(program(), QStringList { QStringLiteral("-d"), dir } + extra);
    return proc.waitForStarted(start_timeout_ms);
}

bool sandbox_core_process::wait_for_output(const QByteArray &needle, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!log().contains(needle)) {
        // Checked once more after an exit or time-out, since the last read may have brought the
        // text.
        if (proc.state() == QProcess::NotRunning || timer.elapsed() > timeout_ms)
            return log().contains(needle);
        proc.waitForReadyRead(100);
    }
    return true;
}

bool sandbox_core_process::start_ready(const QStringList &extra)
{
    return start(QStringList { QStringLiteral("--any-port") } + extra)
        && wait_for_output("RESTful API listening at:");
}

bool sandbox_core_process::finish(int *status, int timeout_ms)
{
    if (!proc.waitForFinished(timeout_ms))
        return false;
    // Drains the rest of standard output first. A crash reports -1 instead of an exit code.
    log();
    *status = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    return true;
}

const QByteArray &sandbox_core_process::log()
{
    output += proc.readAllStandardOutput();
    return output;
}

quint16 sandbox_core_process::listening_port(const QByteArray &label)
{
    const QRegularExpression line(QRegularExpression::escape(QString::fromLatin1(label))
                                  + QStringLiteral(" listening at: \\S*:(\\d+)"));
    return quint16(line.match(QString::fromUtf8(log())).captured(1).toUInt());
}
